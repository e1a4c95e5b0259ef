/*
 * Converts the program's members, contacts and award rosters into the skimmer's own record types.
 * Members become a map from call to member, which SkimmerMemberCache keeps until another member
 * database is passed in. Contacts are converted one by one, and those that cannot count for an
 * award are left out. Missing values turn into empty texts or default times, so readers of the
 * records need no optionals.
 */
#include "app/awards/skimmer_input.hpp"

#include <charconv>
#include <chrono>

#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

// A date that is set but not a real calendar day is treated like a missing one. A valid one
// becomes midnight at its start.
skimmer::Time toTime(const std::optional<std::chrono::year_month_day>& d) {
  if (!d || !d->ok()) return skimmer::Time{};
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::sys_days(*d));
}

// Blank pieces are dropped and the rest trimmed and put in capitals: "aa1a, ,bb2b" gives AA1A and
// BB2B.
std::vector<std::string> splitOldCalls(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = util::TrimSpace(text.substr(0, comma));
    if (!piece.empty()) out.push_back(util::ToUpper(piece));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The shortest plain decimal that reads back to the same value (5, 2.5,
// 0.0001), never with an exponent.
std::string powerText(double v) {
  // Without an exponent a double can need more than 300 characters, so the buffer has to be this
  // large.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

// Pads to three digits, so 6 becomes 006 and 291 stays. Zero and negative numbers give an empty
// text.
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

skimmer::Member toSkimmerMember(const membership::Member& m) {
  return skimmer::Member{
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

// Two passes, so that current calls go in before old ones. If two members share a current call,
// the later one in the list wins.
skimmer::MemberMap buildSkimmerMemberMap(const membership::MemberDB& db) {
  skimmer::MemberMap out;
  out.reserve(db.Members.size() * 2);
  for (const membership::Member& m : db.Members) {
    skimmer::Member sm = toSkimmerMember(m);
    // A copy, because sm itself is moved into the map by the next statement.
    std::string key = sm.Callsign;
    out.insert_or_assign(std::move(key), std::move(sm));
  }
  for (const membership::Member& m : db.Members) {
    const std::vector<std::string> old = splitOldCalls(m.OtherCalls);
    if (old.empty()) continue;
    const skimmer::Member sm = toSkimmerMember(m);
    // Leaves an existing entry alone: an old call that is now someone's current call keeps its
    // present holder, and of two members with the same old call the first stays.
    for (const std::string& call : old) out.try_emplace(call, sm);
  }
  return out;
}

SkimmerMemberCache::MapPtr SkimmerMemberCache::get(const membership::MemberDBPtr& db) const {
  if (!db) return nullptr;
  util::MutexLock lk(mu_);
  // Databases are compared by pointer, not by content, so a changed list is noticed when it
  // arrives as a new object. Building under the lock makes other callers wait for the one map
  // instead of building their own.
  if (for_ != db || !map_) {
    map_ = std::make_shared<const skimmer::MemberMap>(buildSkimmerMemberMap(*db));
    // Set after the map, so if building throws, the next call tries again.
    for_ = db;
    ++builds_;
  }
  return map_;
}

std::size_t SkimmerMemberCache::builds() const {
  util::MutexLock lk(mu_);
  return builds_;
}

std::optional<skimmer::QSO> qsoToSkimmer(const model::QSO& q) {
  if (!awardEngineCounts(q)) return std::nullopt;
  const std::string_view logged = util::TrimSpace(std::string_view(q.VORQ));
  // An empty number lets the contact through, while one that is filled in but does not parse drops
  // it.
  if (!logged.empty() && util::ParseVORQNumber(logged).empty()) return std::nullopt;
  std::string pre = util::ExtractVORQNumber(std::string_view(q.VORQ));
  // A result with anything but digits is cleared; the contact stays, with the logged number in
  // VORQ.
  if (!allDigits(pre)) pre.clear();
  // The Has flags keep a logged power of 0, written as "0", apart from an unlogged one, which is
  // empty.
  return skimmer::QSO{
      .Call = std::string(q.Call),
      .VORQ = std::string(q.VORQ),
      .VORQPre = std::move(pre),
      .QSODate = toTime(q.Date),
      .TimeOn = q.TimeOn ? model::FormatHHMMSS(q.TimeOn) : std::string(),
      .TimeOff = q.TimeOff ? model::FormatHHMMSS(q.TimeOff) : std::string(),
      .Band = std::string(q.Band),
      .Mode = std::string(q.Mode),
      .State = std::string(q.State),
      .Country = std::string(q.Country),
      .DXCC = dxccText(q.DXCC),
      .TxPwr = q.HasTXPower ? powerText(q.TXPower) : std::string(),
      .RxPwr = q.HasRXPower ? powerText(q.RXPower) : std::string(),
      .KeyType = std::string(q.KeyType),
      .Comment = std::string(q.Comment),
      .Name = std::string(q.Name),
      .QTH = std::string(q.QTH),
      .RSTRcvd = std::string(q.RSTRcvd),
      .RSTSent = std::string(q.RSTSent),
      .Freq = std::string(q.Freq),
      .Gridsquare = std::string(q.Grid),
  };
}

std::vector<skimmer::QSO> qsosToSkimmer(std::span<const model::QSO> qsos) {
  // One pass on one thread: the records are large, and on a busy machine
  // the cost is in touching fresh memory, which more threads (or a second
  // vector to join their parts) only add to.
  std::vector<skimmer::QSO> out;
  out.reserve(qsos.size());
  for (const model::QSO& q : qsos)
    if (auto s = qsoToSkimmer(q)) out.push_back(std::move(*s));
  return out;
}

// The mode matches in upper or lower case, and a band made of blanks counts as none.
bool awardEngineCounts(const model::QSO& q) {
  return util::ToUpper(std::string_view(q.Mode)) == "CW" && !util::TrimSpace(std::string_view(q.Band)).empty();
}

skimmer::Rosters rostersToSkimmer(const roster::AllRosters* rosters) {
  skimmer::Rosters out;
  if (!rosters) return out;
  // Pairs each roster name with the field it fills; RagChew goes to RC.
  const std::pair<const char*, skimmer::Rosters::Holders*> fields[] = {
      {"Dovrane", &out.Dovrane}, {"Halvert", &out.Halvert}, {"Jorvath", &out.Jorvath}, {"WAS", &out.WAS},
      {"WASD", &out.WASD},       {"WASH", &out.WASH},       {"WASJ", &out.WASJ},       {"Prefix", &out.Prefix},
      {"DXC", &out.DXC},         {"DXQ", &out.DXQ},         {"QRP1x", &out.QRP1x},     {"QRP2x", &out.QRP2x},
      {"TLV", &out.TLV},         {"RagChew", &out.RC},
  };
  for (const auto& [type, holders] : fields) {
    auto it = rosters->Rosters.find(type);
    // An absent or null roster leaves its field empty. Below, a key listed twice ends up with the
    // level of its last entry.
    if (it == rosters->Rosters.end() || !it->second) continue;
    for (const roster::Roster::Entry& e : *it->second) (*holders)[e.key] = static_cast<int>(e.award.Level);
  }
  return out;
}

}  // namespace vorq::app
