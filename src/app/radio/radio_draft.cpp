#include "app/radio/radio_draft.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/fileio.hpp"
#include "util/json.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

fs::path RadioDraftStore::path() const {
  const std::string dir = dataDir_ ? dataDir_() : std::string();
  return dir.empty() ? fs::path() : fs::path(dir) / kRadioDraftFileName;
}

namespace {

std::optional<RadioDraftKept> readKept(const fs::path& p) {
  auto bytes = util::ReadRegularFile(p, kRadioDraftMaxBytes);
  if (!bytes) return std::nullopt;
  auto kept = util::json::read<RadioDraftKept>(*bytes);
  if (!kept) return std::nullopt;
  return std::move(*kept);
}

// The number of the opening of `window`: its own when it was heard of,
// else one above every number given so far (it opened after them).
std::int64_t openingOf(const std::string& window, RadioDraftKept& kept) {
  auto& known = kept.openings;
  if (window == kept.window && !known.contains(window)) known.emplace(window, kept.opening);
  if (auto it = known.find(window); it != known.end()) return it->second;
  std::int64_t newest = kept.opening;
  for (const auto& [name, n] : known) newest = std::max(newest, n);
  while (known.size() >= RadioDraftStore::kOpeningsKept) {
    known.erase(std::ranges::min_element(known, {}, [](const auto& e) { return e.second; }));
  }
  known.emplace(window, newest + 1);
  return newest + 1;
}

}  // namespace

std::optional<RadioDraft> RadioDraftStore::load() const {
  const auto p = path();
  if (p.empty()) return std::nullopt;
  auto kept = readKept(p);
  if (!kept || !kept->form) return std::nullopt;
  return RadioDraft{kept->profileId, *kept->form};
}

util::Result<bool> RadioDraftStore::write(const RadioDraftWrite& w) {
  const auto p = path();
  if (p.empty()) return util::fail("no data folder");
  util::MutexLock lock(mu_);
  // Unreadable or missing: nothing was taken yet.
  RadioDraftKept kept = readKept(p).value_or(RadioDraftKept{});
  const std::int64_t opening = openingOf(w.window, kept);
  RadioDraftKept next{w.window, opening, w.seq, w.profileId, w.form, std::move(kept.openings)};
  std::string bytes = util::json::write(next);
  // Room for the form before the numbers of the oldest openings (long
  // window names fill the file).
  while (bytes.size() > kRadioDraftMaxBytes && next.openings.size() > 1) {
    auto oldest = next.openings.end();
    for (auto it = next.openings.begin(); it != next.openings.end(); ++it) {
      if (it->first != w.window && (oldest == next.openings.end() || it->second < oldest->second)) oldest = it;
    }
    next.openings.erase(oldest);
    bytes = util::json::write(next);
  }
  if (bytes.size() > kRadioDraftMaxBytes) {
    return util::fail(fmt::format("{}: {} bytes, at most {}", kRadioDraftTooLarge.text, bytes.size(),
                                  kRadioDraftMaxBytes),
                      &kRadioDraftTooLarge);
  }
  if (std::pair(opening, w.seq) <= std::pair(kept.opening, kept.seq)) return false;
  if (auto st = util::WriteFileAtomic(p, bytes, 0644, false); !st) return util::fail(st.error());
  return true;
}

}  // namespace vorq::app
