/*
 * Turns the program's contacts, members and award rosters into the records the spot engine works
 * on. Contacts pass one filter and one field-by-field conversion, whether they are converted
 * singly, as a list or in parallel. The parallel path uses buffers that are kept between runs:
 * countTaken gives the size, prepare makes room, fill converts the log, and contacts trims the
 * result and hands it out. Members become a map from call to member, which the cache rebuilds only
 * when it is given another database.
 */
#include "skimmer/input.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "util/member_number.hpp"
#include "util/task_pool.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {

namespace {

// A missing date, or an impossible one such as 30 February, gives the default Time; a good one
// gives the start of that day in UTC.
Time toTime(const std::optional<std::chrono::year_month_day>& d) {
  if (!d || !d->ok()) return Time{};
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::sys_days(*d));
}

std::vector<std::string> splitOldCalls(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = util::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) out.push_back(util::ToUpper(piece));
    // Must come before the prefix is removed: npos + 1 wraps to 0, so the loop would read the last
    // piece for ever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Pads to three digits, so 1 becomes "001" and 291 stays "291"; zero or less means no entity and
// gives an empty text.
std::string dxccText(std::int64_t dxcc) {
  if (dxcc <= 0) return {};
  std::string s = std::to_string(dxcc);
  if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
  return s;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

Member toSkimmerMember(const membership::Member& m) {
  return Member{
      .VORQNumber = m.VORQ,
      .PlainNumber = m.VORQNr,
      .Callsign = util::ToUpper(m.Call),
      .Name = m.Name,
      .SPC = m.SPC,
      .OldCalls = splitOldCalls(m.OtherCalls),
      .DXCode = m.DXCode,
      .JoinDate = toTime(m.JoinDate),
      .DDate = toTime(m.DovrDate),
      .HDate = toTime(m.HalvDate),
      .HX8Date = toTime(m.Hx8Date),
      .JDate = toTime(m.JorvDate),
      .Status = m.Status,
  };
}

// Current calls go in first and old calls only where the key is still free, so a call that one
// member gave up and another now holds leads to its present holder. If two members list the same
// old call, the first in the database keeps it.
MemberMap buildSkimmerMemberMap(const membership::MemberDB& db) {
  MemberMap out;
  out.reserve(db.Members.size() * 2);
  for (const membership::Member& m : db.Members) {
    Member sm = toSkimmerMember(m);
    // Copied out first because the member itself is moved into the map in the next statement.
    std::string key = sm.Callsign;
    out.insert_or_assign(std::move(key), std::move(sm));
  }
  for (const membership::Member& m : db.Members) {
    const std::vector<std::string> old = splitOldCalls(m.OtherCalls);
    if (old.empty()) continue;
    // The entry under an old call is the full member, so its Callsign is still the current one.
    const Member sm = toSkimmerMember(m);
    for (const std::string& call : old) out.try_emplace(call, sm);
  }
  return out;
}

SkimmerMemberCache::MapPtr SkimmerMemberCache::get(const membership::MemberDBPtr& db) const {
  if (!db) return nullptr;
  util::MutexLock lk(mu_);
  // Databases are told apart by their pointer. The map is built while the lock is held, so callers
  // arriving together wait and share one build.
  if (for_ != db || !map_) {
    map_ = std::make_shared<const MemberMap>(buildSkimmerMemberMap(*db));
    for_ = db;
    ++builds_;
  }
  return map_;
}

std::size_t SkimmerMemberCache::builds() const {
  util::MutexLock lk(mu_);
  return builds_;
}

// A contact without a member number is taken, but one whose number field holds something
// unreadable is refused as a whole.
bool engineTakes(const model::QSO& q) {
  if (!awardEngineCounts(q)) return false;
  const std::string_view logged = util::TrimSpace(std::string_view(q.VORQ));
  return logged.empty() || !util::ParseVORQNumber(logged).empty();
}

// Writes into a record that may still hold an earlier contact, so an absent time or power must
// clear its field; otherwise the old value would show through.
void convertInto(const model::QSO& q, QSO& out) {
  // Calls are case-blind (and trimmed) as everywhere else: the engine
  // takes a call as it comes, and "qx1aa" would be another station.
  out.Call = util::Normalize(q.Call.view());
  out.VORQ.assign(q.VORQ.view());
  out.VORQPre = util::ExtractVORQNumber(std::string_view(q.VORQ));
  // An extracted number with anything but digits in it is dropped, so VORQPre is either all digits
  // or empty.
  if (!allDigits(out.VORQPre)) out.VORQPre.clear();
  // Only the day goes in here; the time of day travels separately as text in TimeOn.
  out.QSODate = toTime(q.Date);
  if (q.TimeOn) out.TimeOn = model::FormatHHMMSS(q.TimeOn);
  else out.TimeOn.clear();
  if (q.TimeOff) out.TimeOff = model::FormatHHMMSS(q.TimeOff);
  else out.TimeOff.clear();
  out.Band.assign(q.Band.view());
  out.Mode.assign(q.Mode.view());
  out.State.assign(q.State.view());
  out.Country.assign(q.Country.view());
  out.DXCC = dxccText(q.DXCC);
  // The flag, not the value, says whether a power was logged, so a logged zero is still passed on.
  if (q.HasTXPower) out.TxPwr = model::FormatPower(q.TXPower);
  else out.TxPwr.clear();
  if (q.HasRXPower) out.RxPwr = model::FormatPower(q.RXPower);
  else out.RxPwr.clear();
  out.KeyType.assign(q.KeyType.view());
  out.Comment.assign(q.Comment.view());
  out.Name.assign(q.Name.view());
  out.QTH.assign(q.QTH.view());
  out.RSTRcvd.assign(q.RSTRcvd.view());
  out.RSTSent.assign(q.RSTSent.view());
  out.Freq.assign(q.Freq.view());
  out.Gridsquare.assign(q.Grid.view());
}

std::optional<QSO> qsoToSkimmer(const model::QSO& q) {
  if (!engineTakes(q)) return std::nullopt;
  QSO out;
  convertInto(q, out);
  return out;
}

std::vector<QSO> qsosToSkimmer(std::span<const model::QSO> qsos) {
  std::vector<QSO> out;
  for (const model::QSO& q : qsos) {
    if (!engineTakes(q)) continue;
    convertInto(q, out.emplace_back());
  }
  return out;
}

bool awardEngineCounts(const model::QSO& q) {
  // Upper-casing maps no letter but c and w to C and W, so the plain ASCII
  // comparison is the upper-cased one without its copy.
  return util::EqualFoldASCII(std::string_view(q.Mode), "CW") && !util::TrimSpace(std::string_view(q.Band)).empty();
}

namespace {

// Stretches of the log small enough to share out evenly among the pool's
// threads, large enough that starting one costs nothing beside its work.
std::size_t partsFor(std::size_t contacts) { return std::clamp<std::size_t>(contacts / 4096, 1, 32); }

// The end of one part is the start of the next, so the parts cover the log without gap or overlap.
// Ten contacts in three parts give 0-3, 3-6 and 6-10.
std::pair<std::size_t, std::size_t> partRange(std::size_t n, std::size_t parts, std::size_t part) {
  return {n * part / parts, n * (part + 1) / parts};
}

}  // namespace

std::size_t SkimmerContacts::countTaken(std::span<const model::QSO> qsos) {
  // Below 8192 contacts there is one part, 10,000 give two, and from 131,072 on there are 32.
  const std::size_t parts = partsFor(qsos.size());
  std::vector<std::size_t> counts(parts, 0);
  // Each part writes only its own slot of counts, so the threads need no lock.
  util::TaskPool::shared().run(parts, [&](std::size_t part) {
    const auto [from, to] = partRange(qsos.size(), parts, part);
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += engineTakes(qsos[i]) ? 1 : 0;
    counts[part] = n;
  });
  return std::accumulate(counts.begin(), counts.end(), std::size_t{0});
}

// Only ever enlarges the buffers, so that a fill of the same log afterwards finds them big enough.
void SkimmerContacts::prepare(std::size_t contacts, std::size_t taken) {
  if (taken_.size() < contacts) taken_.resize(contacts);
  if (out_.size() < taken) out_.resize(taken);
}

void SkimmerContacts::fill(std::span<const model::QSO> qsos) {
  const std::size_t parts = partsFor(qsos.size());
  // First which contacts the engine takes, so that each stretch knows where
  // its contacts go; then the conversion, each stretch into its own place.
  if (taken_.size() < qsos.size()) taken_.resize(qsos.size());
  // Counts are stored one slot further on, so the running sum turns them into starting places.
  // Counts of 3, 0 and 5 are held as 0, 3, 0, 5 and become 0, 3, 3, 8: the third part starts at 3,
  // and the last value is the total.
  std::vector<std::size_t> start(parts + 1, 0);
  util::TaskPool::shared().run(parts, [&](std::size_t part) {
    const auto [from, to] = partRange(qsos.size(), parts, part);
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) {
      const bool takes = engineTakes(qsos[i]);
      // Remembered for the second pass, which must place exactly as many contacts as were counted
      // here or the parts would overrun each other.
      taken_[i] = takes ? 1 : 0;
      n += takes ? 1 : 0;
    }
    start[part + 1] = n;
  });
  std::partial_sum(start.begin(), start.end(), start.begin());
  filled_ = start[parts];
  // Grows only when the log grew since prepare().
  if (out_.size() < filled_) out_.resize(filled_);
  util::TaskPool::shared().run(parts, [&](std::size_t part) {
    // The split must be the same as in the first pass, since start[part] was worked out for
    // exactly this stretch. Contacts therefore keep the order of the log.
    const auto [from, to] = partRange(qsos.size(), parts, part);
    std::size_t at = start[part];
    for (std::size_t i = from; i < to; ++i)
      if (taken_[i]) convertInto(qsos[i], out_[at++]);
  });
}

// The reference is to the reused buffer itself, so its content holds only until the next prepare
// or fill.
const std::vector<QSO>& SkimmerContacts::contacts() {
  // Records beyond the fill are dropped here, after the log's lock.
  out_.resize(filled_);
  return out_;
}

Rosters rostersToSkimmer(const roster::AllRosters* rosters) {
  Rosters out;
  if (!rosters) return out;
  // Pairs each roster's name in the source with the field that receives it; the two differ in
  // places, as RagChew goes to RC.
  const std::pair<const char*, Rosters::Holders*> fields[] = {
      {"Dovrane", &out.Dovrane}, {"Halvert", &out.Halvert}, {"Jorvath", &out.Jorvath}, {"WAS", &out.WAS},
      {"WASD", &out.WASD},       {"WASH", &out.WASH},       {"WASJ", &out.WASJ},       {"Prefix", &out.Prefix},
      {"DXC", &out.DXC},         {"DXQ", &out.DXQ},         {"QRP1x", &out.QRP1x},     {"QRP2x", &out.QRP2x},
      {"TLV", &out.TLV},         {"RagChew", &out.RC},
  };
  for (const auto& [type, holders] : fields) {
    auto it = rosters->Rosters.find(type);
    // A roster that is missing or null leaves its field empty and the others are still read.
    if (it == rosters->Rosters.end() || !it->second) continue;
    // If a key occurs twice in a roster, the level of the later entry stands.
    for (const roster::Roster::Entry& e : *it->second) (*holders)[e.key] = static_cast<int>(e.award.Level);
  }
  return out;
}

}  // namespace vorq::skimmer
