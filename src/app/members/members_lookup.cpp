// The questions asked of the member list: the number a contact credits,
// member search, lookups by call or number as of a date, and the operator's
// own member data.
#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "app/members/members_service.hpp"
#include "config/store.hpp"
#include "membership/dates.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

using membership::Date;
using membership::Member;

// Bounds the records an incremental search returns, not the matches it counts.
constexpr std::size_t kSearchCap = 500;
constexpr std::string_view kNotLoaded = "Membership database not loaded";

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits at runs of whitespace and folds each word: "SMITH ma" gives "smith" and "ma". A blank
// query gives no words, which memberMatchesAllWords would accept for every member, so
// SearchMembers answers that case beforehand.
std::vector<std::string> lowerWords(std::string_view query) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() && isSpace(query[i])) ++i;
    std::size_t j = i;
    while (j < query.size() && !isSpace(query[j])) ++j;
    if (j > i) words.push_back(util::ToLower(query.substr(i, j - i)));
    i = j;
  }
  return words;
}

// The fields a search word is looked for in, in order.
constexpr std::string Member::*kSearchFields[] = {&Member::Call, &Member::Name, &Member::LastName, &Member::VORQNr,
                                                  &Member::VORQ, &Member::QTH,  &Member::SPC,      &Member::OtherCalls};

bool isASCII(std::string_view s) {
  for (char c : s) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and would pass as
    // ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the field, lower-cased as util::ToLower does, holds the
// lower-case word. The search runs for every member at every keystroke, so
// an ASCII field (nearly all) is folded as it is compared, without a copy.
bool containsLower(std::string_view field, std::string_view word) {
  // Folding outside ASCII works on whole characters, not single bytes, so such a field needs the
  // folded copy.
  if (!isASCII(field)) return util::ToLower(field).find(word) != std::string::npos;
  if (word.size() > field.size()) return false;
  for (std::size_t at = 0; at + word.size() <= field.size(); ++at) {
    std::size_t k = 0;
    while (k < word.size() && lowerASCII(field[at + k]) == word[k]) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

// Like containsLower, folds the field only; the word must arrive in lower case or nothing matches.
bool equalsLower(std::string_view field, std::string_view word) {
  if (!isASCII(field)) return util::ToLower(field) == word;
  // Lengths can be compared first because ASCII folding maps one byte to one byte.
  if (field.size() != word.size()) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (lowerASCII(field[i]) != word[i]) return false;
  }
  return true;
}

// True when the normalised call is the member's call or one of its "/"
// segments is.
bool reachesByOwnCall(const std::string& call, const Member& m) {
  // The whole call is tried first because a listed call may itself hold a slash: "QX2ABC/SK"
  // equals none of its own segments.
  if (call == m.Call) return true;
  std::string_view rest = call;
  while (true) {
    const auto slash = rest.find('/');
    // When no slash is left, substr(0, npos) takes the whole rest, so the last segment is compared
    // before the loop gives up. "DL/QX1AA/P" tries DL, then matches QX1AA.
    if (rest.substr(0, slash) == m.Call) return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

// ---- records ----

MemberInfo memberToMemberInfo(const Member& m) {
  MemberInfo i;
  i.vorq = m.VORQ;
  i.vorqNr = m.VORQNr;
  i.call = m.Call;
  i.name = m.Name;
  i.lastName = m.LastName;
  i.qth = m.QTH;
  i.spc = m.SPC;
  i.otherCalls = m.OtherCalls;
  i.dxCode = m.DXCode;
  i.dxEntity = m.DXEntity;
  i.joinDate = membership::FormatYMD(m.JoinDate);
  i.dovrDate = membership::FormatYMD(m.DovrDate);
  i.halvDate = membership::FormatYMD(m.HalvDate);
  i.hx8Date = membership::FormatYMD(m.Hx8Date);
  i.jorvDate = membership::FormatYMD(m.JorvDate);
  i.level = std::string(m.GetLevel());
  i.isSK = m.IsSK();
  return i;
}

// Checks from J down to D, so the highest level reached by the date wins. With D on 2015-05-01 and
// H on 2018-02-01, 2016-01-01 gives "D" and 2018-02-01 gives "H". Unset dates are skipped; a date
// before all of them gives an empty suffix.
std::string getVORQSuffix(const Member& m, Date date) {
  // "Not before": a contact on the day the level was reached counts.
  if (m.JorvDate && date >= *m.JorvDate) return "J";
  if (m.HalvDate && date >= *m.HalvDate) return "H";
  if (m.DovrDate && date >= *m.DovrDate) return "D";
  return {};
}

// A date replaces the listed level and number with those held that day, the number rebuilt as
// plain number plus suffix: "100" and "H" make "100H". The level dates stay as listed, even those
// later than the date.
MemberInfo memberInfoAsOf(const Member& m, std::optional<Date> date) {
  MemberInfo i = memberToMemberInfo(m);
  if (date) {
    i.level = getVORQSuffix(m, *date);
    i.vorq = m.VORQNr + i.level;
  }
  return i;
}

// Each word may sit in a different field, so "smith ma" can match a last name and an SPC. The
// first word found nowhere ends the test.
bool memberMatchesAllWords(const Member& m, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    bool found = false;
    for (auto field : kSearchFields) {
      if (containsLower(m.*field, w)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Compares whole trimmed entries, not parts: "qx4old" matches the second entry of "QX3OLD,QX4OLD",
// while "qx4" matches none. The word must already be lower case.
bool otherCallsExactMatch(std::string_view otherCalls, std::string_view word) {
  while (!otherCalls.empty()) {
    const auto comma = otherCalls.find(',');
    if (equalsLower(util::TrimSpace(otherCalls.substr(0, comma)), word)) return true;
    if (comma == std::string_view::npos) break;
    otherCalls.remove_prefix(comma + 1);
  }
  return false;
}

bool memberExactMatchAnyField(const Member& m, const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::string& w = words.front();
  for (auto field : kSearchFields) {
    // OtherCalls holds several calls in one string, so it is left to otherCallsExactMatch below,
    // which takes it apart.
    if (field != &Member::OtherCalls && equalsLower(m.*field, w)) return true;
  }
  return equalsLower(m.GetLevel(), w) || otherCallsExactMatch(m.OtherCalls, w);
}

// ---- the number a contact credits ----

std::string MemberService::getVORQFromQSO(const model::QSO& q) const { return vorqFromQSOIn(GetMemberDB().get(), q); }

// A logged number is credited only when the call supports it and is never replaced by another
// member's. With nothing logged, the call alone must lead to one member. The result is the plain
// number without its suffix.
std::string MemberService::vorqFromQSOIn(const membership::MemberDB* db, const model::QSO& q) const {
  const std::string_view logged = util::TrimSpace(q.VORQ);
  const std::string_view call = util::TrimSpace(q.Call);
  if (!logged.empty()) {
    std::string n = util::ParseVORQNumber(logged);
    // Something was logged but it holds no number, as with "NONE". The call is not consulted in
    // its place.
    if (n.empty()) return {};
    // Without a list, or without a call to check it against, the logged
    // number is taken on trust.
    if (!db || call.empty()) return n;
    // The number can settle a call that several members list: QX3OLD with 200 credits 200, though
    // the call alone credits nobody.
    if (db->LookupCallWithVORQ(call, n)) return n;
    if (const Member* past = db->LookupCallPast(call); past && past->VORQNr == n) return n;
    return {};
  }
  if (!db || call.empty()) return {};
  if (const Member* m = db->LookupCallUnique(call)) return m->VORQNr;
  // LookupCallUnique gives null for an unknown call and for a shared one alike. This test keeps a
  // shared call from reaching the past lookup and being credited to one of its holders.
  if (!db->AmbiguousOthers.contains(util::Normalize(call))) {
    if (const Member* past = db->LookupCallPast(call)) return past->VORQNr;
  }
  return {};
}

std::string MemberService::getVORQForCallSegment(std::string_view call, std::string_view number) const {
  // The pointer object from GetMemberDB lives until this statement ends, so the raw pointer stays
  // valid throughout the call.
  return vorqForCallSegmentIn(GetMemberDB().get(), call, number);
}

// Confirms the pair as vorqFromQSOIn confirms a logged number, with two differences: without a
// list nothing is credited, and the number comes back exactly as passed, not parsed or trimmed.
std::string MemberService::vorqForCallSegmentIn(const membership::MemberDB* db, std::string_view call,
                                                std::string_view number) const {
  if (!db) return {};
  if (db->LookupCallWithVORQ(call, number)) return std::string(number);
  if (const Member* past = db->LookupCallPast(call); past && past->VORQNr == util::TrimSpace(number)) {
    return std::string(number);
  }
  return {};
}

// ---- search ----

MemberSearchResult MemberService::SearchMembers(std::string_view query, bool exact, std::size_t limit) const {
  MemberSearchResult r;
  const auto db = GetMemberDB();
  if (!db) {
    r.message = kNotLoaded;
    return r;
  }
  r.success = true;
  // A blank query succeeds with no members and a total of 0; only a missing list counts as
  // failure.
  if (util::TrimSpace(query).empty()) {
    r.message = "Query is empty";
    return r;
  }
  const std::vector<std::string> words = lowerWords(query);
  // An exact search answers every match unless the caller asks for fewer;
  // an incremental one never more than the cap.
  std::size_t most = exact ? SIZE_MAX : kSearchCap;
  // A limit of 0 means none was given. Otherwise the smaller bound wins: an incremental limit of
  // 600 still stops at 500, an exact one of 900 stands.
  if (limit > 0) most = std::min(most, limit);
  for (const Member& m : db->Members) {
    if (m.IsInactive()) continue;
    if (!(exact ? memberExactMatchAnyField(m, words) : memberMatchesAllWords(m, words))) continue;
    // Counted before the bound applies, and the scan runs on to the end, so 700 matches under a
    // cap of 500 give 500 records and a total of 700.
    ++r.total;
    if (r.members.size() < most) {
      r.members.push_back(memberToMemberInfo(m));
    } else {
      // Only a match that finds no room sets this; a result that fits exactly is not capped.
      r.capped = true;
    }
  }
  r.message = fmt::format("Found {} members", r.total);
  return r;
}

// ---- lookups ----

MemberLookupResult MemberService::LookupMemberByCallAsOf(std::string_view call, std::optional<Date> date) const {
  MemberLookupResult r;
  const auto db = GetMemberDB();
  if (!db) {
    r.message = kNotLoaded;
    return r;
  }
  constexpr std::string_view kNotFound = "Callsign not found in membership database";
  if (const Member* m = db->LookupCall(call)) {
    // An inactive member ends the lookup here, so the call reaches neither the released-call step
    // nor the partial matches.
    if (m->IsInactive()) {
      r.message = kNotFound;
      return r;
    }
    r.success = true;
    r.member = memberInfoAsOf(*m, date);
    // LookupCall also finds members through their other calls. Comparing against the member's own
    // call tells the cases apart: "DL/QX1AA/P" is the member's own, "QX4OLD" a past one.
    if (reachesByOwnCall(util::Normalize(call), *m)) {
      r.message = "Member found";
    } else {
      r.message = "Past/alternate call found";
      r.isPastCall = true;
    }
    return r;
  }
  if (const Member* past = db->LookupCallPast(call)) {
    // The member is filled in but success stays false, so callers must test both; memberNumberFor
    // does, and gives no number for a released call.
    r.message = "Silent Key released call";
    r.member = memberInfoAsOf(*past, date);
    r.isSKReleased = true;
    return r;
  }
  // Needs at least three characters as typed: "QX1" is tried, "Q2" is not.
  if (call.size() > 2) {
    r.matches = db->PartialMatchCall(call);
    if (!r.matches.empty()) {
      r.message = "Partial matches found";
      return r;
    }
  }
  r.message = kNotFound;
  return r;
}

MemberLookupResult MemberService::LookupMemberByVORQAsOf(std::string_view text, std::optional<Date> date) const {
  MemberLookupResult r;
  const auto db = GetMemberDB();
  if (!db) {
    r.message = kNotLoaded;
    return r;
  }
  const Member* m = db->LookupVORQ(text);
  // An inactive member gets the same answer as an unknown number.
  if (m == nullptr || m->IsInactive()) {
    r.message = "VORQ number not found in membership database";
    return r;
  }
  r.success = true;
  r.message = "Member found";
  r.member = memberInfoAsOf(*m, date);
  return r;
}

// ---- member numbers for the core and the log ----

std::string MemberService::memberNumberFor(const std::string& call) const {
  // Gives the number as listed, suffix included ("100D"), whereas uniqueMemberNumberForCall below
  // gives the plain "100".
  const MemberLookupResult r = LookupMemberByCallAsOf(call, std::nullopt);
  return r.success && r.member ? r.member->vorq : std::string();
}

// No list, an unknown call and a call shared by several members all give nullopt.
std::optional<std::string> MemberService::uniqueMemberNumberForCall(const std::string& call) const {
  const auto db = GetMemberDB();
  if (!db) return std::nullopt;
  const Member* m = db->LookupCallUnique(call);
  if (m == nullptr) return std::nullopt;
  return m->VORQNr;
}

// ---- the operator ----

OperatorInfoResult MemberService::GetOperatorInfo() const {
  const auto cfg = env_.settings.LoadConfig();
  OperatorInfoResult r;
  std::string call = util::Normalize(cfg->apMyCallsign);
  if (call.empty()) call = util::Normalize(cfg->myCallsign);
  if (call.empty()) {
    r.message = "No callsign configured. Set 'My Station Callsign' in Settings.";
    return r;
  }
  r.success = true;
  r.message = "Operator info loaded from settings";
  // Stands unless the list supplies a numeric code further down.
  r.dxcc = 291;
  r.callsign = call;
  r.firstName = cfg->apMyFirstName;
  r.lastName = cfg->apMyLastName;
  r.vorqNr = cfg->apMyVORQ;
  r.qth = cfg->apMyQTH;
  r.spc = cfg->apMySPC;
  r.joinedDate = membership::memberDateYMD(cfg->apMbrDate);
  r.dovraneDate = membership::memberDateYMD(cfg->apDovrDate);
  r.hx8Date = membership::memberDateYMD(cfg->apHX8Date);

  const auto db = GetMemberDB();
  const Member* m = db ? db->LookupCall(call) : nullptr;
  if (m == nullptr) return r;
  r.message = "Operator info loaded from membership database";
  // The settings win where they say something; the list fills the rest.
  auto fill = [](std::string& field, const std::string& from) {
    if (field.empty()) field = from;
  };
  fill(r.firstName, m->Name);
  fill(r.lastName, m->LastName);
  fill(r.vorqNr, m->VORQ);
  fill(r.qth, m->QTH);
  fill(r.spc, m->SPC);
  r.dxCode = m->DXCode;
  std::int64_t code = 0;
  const char* end = m->DXCode.data() + m->DXCode.size();
  // The whole text must be digits, hence the check that p reached the end. "0291" reads as 291,
  // while "N/A" leaves the earlier value.
  if (auto [p, ec] = std::from_chars(m->DXCode.data(), end, code); ec == std::errc() && p == end) r.dxcc = code;
  // The list's dates are the club's record: they replace the settings'.
  r.joinedDate = membership::FormatYMD(m->JoinDate);
  // Assigned directly and not through fill, so a date the list lacks clears the one from the
  // settings.
  r.dovraneDate = membership::FormatYMD(m->DovrDate);
  r.halvertDate = membership::FormatYMD(m->HalvDate);
  r.hx8Date = membership::FormatYMD(m->Hx8Date);
  r.jorvathDate = membership::FormatYMD(m->JorvDate);
  return r;
}

}  // namespace vorq::app
