#include "logstore/open_log.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "model/sort.hpp"
#include "util/parallel.hpp"

namespace vorq::logstore {

namespace {

// Frees the contacts on several threads: a large log holds hundreds of
// thousands of small allocations (made by the reader's threads), and
// freeing them one after another takes longer than reading them.
void discardContacts(std::vector<model::QSO> qsos) {
  util::ParallelBlocks(qsos.size(), 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) qsos[i] = model::QSO{};
  });
}

// Serials stay far below 2^53, so that a window's script holds them exactly.
std::uint64_t firstSerial() {
  std::random_device rd;
  const std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32 | rd()) % (std::uint64_t{1} << 44);
  return (std::uint64_t{1} << 32) + r;
}

}  // namespace

OpenLog::OpenLog(Journal& journal) : journal_(journal), nextSerial_(firstSerial()) {}

void OpenLog::NumberContacts() {
  for (model::QSO& q : log_.QSOs) {
    if (q.Serial.value == 0) q.Serial.value = nextSerial_++;
  }
}

std::uint64_t OpenLog::View::NumberContact(model::QSO& q) {
  if (q.Serial.value == 0) q.Serial.value = o_.nextSerial_++;
  return q.Serial.value;
}

std::optional<std::size_t> FindContact(const std::vector<model::QSO>& qsos, std::uint64_t serial, std::size_t hint) {
  if (serial == 0) return std::nullopt;
  if (hint < qsos.size() && qsos[hint].Serial.value == serial) return hint;
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    if (qsos[i].Serial.value == serial) return i;
  }
  return std::nullopt;
}

std::uint64_t OpenLog::View::Install(model::LogFile log) {
  discardContacts(std::exchange(o_.log_.QSOs, {}));
  o_.log_ = std::move(log);
  o_.changes_.Reset();
  return o_.gen_.fetch_add(1) + 1;
}

void OpenLog::View::SetSortOrder(std::string field, int order) {
  o_.sortField_ = std::move(field);
  o_.sortOrder_ = order;
}

std::vector<std::size_t> OpenLog::View::Resort() {
  auto m = model::SortQSOsWithIndexMap(o_.log_.QSOs, o_.sortField_, o_.sortOrder_, model::SortTieOf(o_.log_));
  o_.changes_.RemapAfterSort(m);
  o_.sortedGen_ = o_.gen_.load();
  return m;
}

void OpenLog::View::MarkOrderUnknown() { o_.sortedGen_ = kOrderUnknown; }

bool OpenLog::View::SortsBefore(const model::QSO& a, const model::QSO& b) const {
  const int c = model::CompareQSOs(o_.sortField_, a, b, model::SortTieOf(o_.log_));
  return o_.sortOrder_ == -1 ? c > 0 : c < 0;
}

// Whether the list is known to be in the order in force: checked once per
// installed log (a load or recovery may install any order), then kept up to
// date by the changes made through the view.
bool OpenLog::View::KnownSorted() {
  const auto gen = o_.gen_.load();
  if (o_.sortedGen_ == gen) return true;
  const auto& qsos = o_.log_.QSOs;
  for (std::size_t i = 1; i < qsos.size(); ++i) {
    if (SortsBefore(qsos[i], qsos[i - 1])) return false;
  }
  o_.sortedGen_ = gen;
  return true;
}

std::vector<std::size_t> OpenLog::View::ResortOne(std::size_t i) {
  if (!KnownSorted()) return Resort();
  auto& qsos = o_.log_.QSOs;
  model::QSO x = std::move(qsos[i]);
  qsos.erase(qsos.begin() + static_cast<std::ptrdiff_t>(i));
  auto lo = std::lower_bound(qsos.begin(), qsos.end(), x,
                             [&](const model::QSO& e, const model::QSO& v) { return SortsBefore(e, v); });
  auto hi = std::upper_bound(lo, qsos.end(), x,
                             [&](const model::QSO& v, const model::QSO& e) { return SortsBefore(v, e); });
  const std::size_t pos = std::clamp(i, static_cast<std::size_t>(lo - qsos.begin()),
                                     static_cast<std::size_t>(hi - qsos.begin()));
  qsos.insert(qsos.begin() + static_cast<std::ptrdiff_t>(pos), std::move(x));
  std::vector<std::size_t> m(qsos.size());
  for (std::size_t j = 0; j < m.size(); ++j) {
    if (j == i) continue;
    const std::size_t r = j < i ? j : j - 1;
    m[j] = r < pos ? r : r + 1;
  }
  m[i] = pos;
  o_.changes_.RemapAfterSort(m);
  return m;
}

}  // namespace vorq::logstore
