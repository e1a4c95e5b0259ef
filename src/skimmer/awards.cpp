/*
 * Matches logged contacts to club members and marks the award rules each contact meets. Two
 * indexes are built from the member map, members by plain number and plain numbers by call, and
 * processors read them through shared pointers. For each contact, ProcessQSOs collects the numbers
 * its call may stand for, chooses one, looks up the member, fills a record and then qualifies it,
 * in that order. Long logs are cut into consecutive parts that run side by side. Only the
 * home-entity credit depends on earlier contacts, so each part tracks it alone and a final merge
 * in list order settles it.
 */
#include "skimmer/awards.hpp"

#include <algorithm>
#include <charconv>

#include <boost/unordered/unordered_flat_set.hpp>

#include "awards/levels.hpp"
#include "awards/rules.hpp"
#include "util/band.hpp"
#include "util/mutex.hpp"
#include "util/number.hpp"
#include "util/spc.hpp"
#include "util/task_pool.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

using namespace std::chrono;

// Gives midnight UTC at the start of the date, so with a >= test a contact at 00:00:00 on that day
// already counts. Inside the function its own name hides the chrono type, hence the qualified
// std::chrono::day.
constexpr Time day(int y, unsigned m, unsigned d) {
  return Time{sys_days{year{y} / month{m} / std::chrono::day{d}}.time_since_epoch()};
}

// The first days each dated rule counts.
constexpr Time kHalvertStart = day(2007, 3, 1);
constexpr Time kJorvathStart = day(2013, 8, 1);
constexpr Time kWASDStart = day(2011, 6, 12);
constexpr Time kWASHStart = day(2016, 2, 1);
constexpr Time kWASJStart = day(2016, 2, 1);
constexpr Time kTLVStart = day(2018, 11, 10);
constexpr Time kPrefixStart = day(2013, 1, 1);
constexpr Time kDXQStart = day(2009, 6, 14);
constexpr Time kDXCStart = day(2009, 12, 19);
constexpr Time kRagChewStart = day(2013, 7, 1);

// Membership of a fixed table by one look-up: every contact asks three of
// them, and walking fifty entries each time adds up over a long log.
template <std::size_t N>
boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> tableSet(
    const std::array<std::string_view, N>& table) {
  // The set holds views, not copies of the text, so the characters behind the table must outlive
  // it.
  return {table.begin(), table.end()};
}

// The look-up is case-sensitive; fillProcessedQSO upper-cases the state first. The set is built on
// the first call, and C++ initialises a local static once even when several parts arrive together.
bool isWASState(std::string_view s) {
  static const auto states = tableSet(awards::USStates);
  return states.contains(s);
}
bool isUSStateOrTerritory(std::string_view s) {
  static const auto states = tableSet(util::kUSStates);
  return states.contains(s);
}
bool isCanadianProvince(std::string_view s) {
  static const auto provinces = tableSet(util::kCanadianProvinces);
  return provinces.contains(s);
}

// True when `t` is set and on or after every given floor.
bool onOrAfter(Time t, std::initializer_list<Time> floors) {
  // Only the contact's time is tested for being set. An unset floor is the epoch, which any later
  // contact passes, so callers test optional award dates with isSet themselves.
  if (!isSet(t)) return false;
  return std::all_of(floors.begin(), floors.end(), [t](Time f) { return t >= f; });
}

std::optional<Time> aspenStartOf(std::string_view entity) {
  const std::optional<awards::Date> start = awards::aspenEntityStart(entity);
  if (!start) return std::nullopt;
  return Time{sys_days{*start}.time_since_epoch()};
}

// Power in watts for the QRP rule: an unreadable text counts as 0.
double power(std::string_view s) { return util::ParseDecimal(util::TrimSpace(s)).value_or(0); }
// 0 is excluded, so a missing or unreadable power earns nothing; exactly 5 watts still counts.
bool isQRP(double w) { return w > 0 && w <= 5; }

// Seconds since midnight of "HHMMSS" or "HHMM" (longer texts use their
// first six or four characters); none when unreadable or out of range.
std::optional<int> clockSeconds(std::string_view s) {
  // Five characters fall into the four-character case: the fifth is ignored and the seconds stay
  // 0.
  std::size_t n = s.size() >= 6 ? 6 : s.size() >= 4 ? 4 : 0;
  if (n == 0) return std::nullopt;
  int parts[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; i += 2) {
    char a = s[i], b = s[i + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    parts[i / 2] = (a - '0') * 10 + (b - '0');
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  // For example "2350" gives 23 * 3600 + 50 * 60 = 85800.
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

}  // namespace

std::string normalizeDXCC(std::string_view code) {
  if (code.empty() || !util::IsDigits(code)) return std::string(code);
  std::string out(code);
  if (out.size() < 3) out.insert(0, 3 - out.size(), '0');
  return out;
}

int bandNumber(std::string_view band) {
  std::string b = util::ToLower(band);
  if (b.size() < 2 || b.back() != 'm') return 0;
  std::string_view digits(b.data(), b.size() - 1);
  // "70cm" leaves "70c" and "1.25m" leaves "1.25"; neither is all digits, so both give 0.
  if (!util::IsDigits(digits)) return 0;
  int n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number too large for int is reported through ec and also gives 0.
  return ec == std::errc{} ? n : 0;
}

std::string skimmerPrefix(std::string_view part) {
  // Only the third character decides: "QA1ABC" gives "QA1", "Q1ABC" gives "Q1", and "QAB1X" gives
  // "QA" although a digit follows later.
  if (part.size() >= 3 && part[2] >= '0' && part[2] <= '9') return std::string(part.substr(0, 3));
  if (part.size() >= 2) return std::string(part.substr(0, 2));
  return {};
}

int calculateDuration(std::string_view timeOn, std::string_view timeOff) {
  auto on = clockSeconds(timeOn), off = clockSeconds(timeOff);
  if (!on || !off) return 0;
  int secs = *off - *on;
  // From "2350" to "0020" the difference is 1200 - 85800 = -84600; adding 86400 leaves 1800
  // seconds, or 30 minutes. Equal times give 0, not a full day.
  if (secs < 0) secs += 24 * 3600;
  return secs / 60;
}

std::string normalizeSkimmerTLVKeyType(std::string_view keyType) {
  std::string k = util::ToUpper(util::TrimSpace(keyType));
  if (k == "B" || k == "BUG") return "BUG";
  if (k == "S" || k == "SK") return "SK";
  if (k == "SS") return "SS";
  return {};
}

namespace {

using ByNumber = std::unordered_map<std::string, Member>;
using ByCall = std::unordered_map<std::string, std::vector<std::string>>;

// The indexes of one member map: members by plain number, plain numbers by call.
struct MemberIndex {
  ByNumber byNumber;
  ByCall byCall;
};

// Each number is listed once per call, because choose accepts a call alone only when it has
// exactly one candidate. A member whose old call repeats the current one must not look ambiguous.
void addUnder(ByCall& db, const std::string& call, const std::string& plain) {
  auto& list = db[call];
  if (std::find(list.begin(), list.end(), plain) == list.end()) list.push_back(plain);
}

void indexCall(ByCall& db, std::string_view call, const std::string& plain) {
  std::string c = util::ToUpper(util::TrimSpace(call));
  if (c.empty()) return;
  addUnder(db, c, plain);
  // A silent key's or former member's call written QA1ZZ/SK is also found as QA1ZZ.
  if (auto slash = c.find('/'); slash != std::string::npos) {
    // Everything after the first slash is compared, so "QE1ZZ/P" and "QE1ZZ/P/SK" are indexed
    // whole only.
    std::string_view after = std::string_view(c).substr(slash + 1);
    if (after == "SK" || after == "EX") addUnder(db, c.substr(0, slash), plain);
  }
}

std::shared_ptr<const MemberIndex> buildIndex(const MemberMap& members) {
  auto x = std::make_shared<MemberIndex>();
  x->byNumber.reserve(members.size());
  // The member map repeats a member under each of its calls; try_emplace keeps one copy per plain
  // number. Members are copied, so the index does not need the source map afterwards.
  for (const auto& [k, m] : members) x->byNumber.try_emplace(m.PlainNumber, m);
  std::vector<const Member*> sorted;
  sorted.reserve(x->byNumber.size());
  // These pointers stay valid because byNumber gets no further insertions and unordered_map does
  // not move its elements.
  for (const auto& [plain, m] : x->byNumber) sorted.push_back(&m);
  // Hash order is unspecified; sorting makes the order of numbers under a shared call repeatable.
  // The order is that of text, so "10" comes before "2".
  std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->PlainNumber < b->PlainNumber; });
  x->byCall.reserve(sorted.size() * 2);
  for (const Member* m : sorted) {
    indexCall(x->byCall, m->Callsign, m->PlainNumber);
    for (const auto& old : m->OldCalls) indexCall(x->byCall, old, m->PlainNumber);
  }
  return x;
}

// The indexes of the last shared member map. The map is held weakly, so a
// later map can never be taken for it; the indexes are held until another
// map is asked for.
class IndexCache {
 public:
  std::shared_ptr<const MemberIndex> get(const std::shared_ptr<const MemberMap>& members) {
    {
      util::MutexLock lk(mu_);
      // When neither owner sorts before the other, both pointers share one control block.
      // Ownership is compared rather than addresses, since a new map could reuse the address of a
      // freed one.
      if (index_ && !of_.owner_before(members) && !members.owner_before(of_) && !of_.expired()) return index_;
    }
    // Built outside the lock: a reader of the cached map never waits for it.
    auto built = buildIndex(*members);
    // Two callers that miss together may each build an index; each returns its own, and the last
    // to lock leaves its own in the cache.
    util::MutexLock lk(mu_);
    of_ = members;
    index_ = built;
    return built;
  }

 private:
  util::Mutex mu_;
  std::weak_ptr<const MemberMap> of_ GUARDED_BY(mu_);
  std::shared_ptr<const MemberIndex> index_ GUARDED_BY(mu_);
};

AwardProcessor processorOver(std::shared_ptr<const MemberIndex> x, const Member& my) {
  AwardProcessor p;
  // The aliasing constructor points at one field but owns the whole MemberIndex, so a processor
  // keeps its indexes alive after the cache has moved on to another map.
  p.memberDB = SharedMap<ByNumber>(std::shared_ptr<const ByNumber>(x, &x->byNumber));
  p.callsignDB = SharedMap<ByCall>(std::shared_ptr<const ByCall>(x, &x->byCall));
  p.myMember = my;
  p.myMemberNr = my.PlainNumber;
  p.myJoinDate = my.JoinDate;
  p.myDDate = my.DDate;
  p.myHDate = my.HDate;
  p.myHX8Date = my.HX8Date;
  p.myJDate = my.JDate;
  p.myDXCode = my.DXCode;
  return p;
}

}  // namespace

std::expected<AwardProcessor, util::Error> AwardProcessor::New(const MemberMap& members, std::string_view key) {
  // The key must match exactly, including case. It is checked before the indexes are built, so an
  // unknown operator costs no build.
  auto me = members.find(std::string(key));
  if (me == members.end()) return util::fail("member " + std::string(key) + " not found");
  return processorOver(buildIndex(members), me->second);
}

std::expected<AwardProcessor, util::Error> AwardProcessor::New(const std::shared_ptr<const MemberMap>& members,
                                                               std::string_view key) {
  static IndexCache cache;
  // A null pointer is treated as an empty map and so ends in the "not found" error.
  if (!members) return New(MemberMap{}, key);
  auto me = members->find(std::string(key));
  if (me == members->end()) return util::fail("member " + std::string(key) + " not found");
  return processorOver(cache.get(members), me->second);
}

// The returned views point into the strings of callsignDB, so they must not outlive that index.
AwardProcessor::Candidates AwardProcessor::candidatesOf(const std::string& upper) const {
  Candidates out;
  auto it = callsignDB.find(upper);
  // A hit on the whole call wins and its parts are not looked at. A call without '/' has no parts
  // to try, so a miss ends here too.
  if (it != callsignDB.end() || upper.find('/') == std::string::npos) {
    if (it != callsignDB.end()) out.assign(it->second.begin(), it->second.end());
    return out;
  }
  // A call with '/' that is not indexed whole stands for the members of its parts.
  std::string_view rest = upper;
  while (true) {
    auto slash = rest.find('/');
    // "QB3/QA1ZZ/P" is tried as "QB3", "QA1ZZ" and "P". Leading or doubled slashes give empty
    // parts, which are skipped below.
    std::string part(rest.substr(0, slash));
    if (auto found = part.empty() ? callsignDB.end() : callsignDB.find(part); found != callsignDB.end())
      for (const auto& n : found->second)
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::pair<std::string, bool> AwardProcessor::choose(const Candidates& candidates, std::string_view given) const {
  if (util::EqualFoldASCII(given, "NONE")) return {std::string(given), false};
  // Without a logged number only a lone candidate is accepted, and this is the one case that
  // returns true. None or several give an empty number.
  if (given.empty()) {
    if (candidates.size() == 1) return {std::string(candidates.front()), true};
    return {};
  }
  if (std::find(candidates.begin(), candidates.end(), given) != candidates.end()) return {std::string(given), false};
  // Candidates that do not include the logged number contradict it, in either mode. Only when the
  // call is wholly unknown and matching is not strict may the number stand alone, and then it must
  // belong to a member.
  if (strict || !candidates.empty()) return {};
  if (memberDB.contains(std::string(given))) return {std::string(given), false};
  return {};
}

std::pair<std::string, bool> AwardProcessor::GetVORQFromCall(std::string_view call, std::string_view given) const {
  // Answers before any index look-up; choose repeats the test for ProcessQSOs, which brings its
  // own candidates.
  if (util::EqualFoldASCII(given, "NONE")) return {std::string(given), false};
  return choose(candidatesOf(util::ToUpper(call)), given);
}

ProcessedQSO AwardProcessor::createProcessedQSO(const Member& m, const QSO& q) const {
  ProcessedQSO p;
  fillProcessedQSO(p, m, q);
  return p;
}

void AwardProcessor::fillProcessedQSO(ProcessedQSO& p, const Member& m, const QSO& q) const {
  p.Call = q.Call;
  p.CallPri = m.Callsign;
  p.QSODate = q.QSODate;
  p.TimeOn = q.TimeOn;
  p.TimeOff = q.TimeOff;
  p.Band = q.Band;
  p.BandNr = bandNumber(q.Band);
  p.Mode = q.Mode;
  p.State = util::ToUpper(q.State.empty() ? m.SPC : q.State);
  // DC is folded into MD before the country and state tests below, so such a contact counts for
  // WAS as MD.
  if (p.State == "DC") p.State = "MD";
  // The country follows from the state alone. The logged country is not read, and a state in
  // neither table leaves the field empty.
  if (isUSStateOrTerritory(p.State))
    p.Country = "USA";
  else if (isCanadianProvince(p.State))
    p.Country = "Canada";
  // "000" in the log is treated like a missing code and gives way to the member's own, which is
  // then padded: "1" becomes "001".
  p.DXCC = q.DXCC.empty() || q.DXCC == "000" ? m.DXCode : q.DXCC;
  if (!p.DXCC.empty() && p.DXCC.size() < 3) p.DXCC.insert(0, 3 - p.DXCC.size(), '0');
  p.VORQNr = m.PlainNumber;
  p.VORQ = m.VORQNumber;
  p.TxPwr = q.TxPwr;
  p.RxPwr = q.RxPwr;
  p.KeyType = q.KeyType;
  p.Name = q.Name.empty() ? m.Name : q.Name;
  p.QTH = q.QTH;
  p.Comment = q.Comment;
  p.RSTRcvd = q.RSTRcvd;
  p.RSTSent = q.RSTSent;
  p.Freq = q.Freq;
  p.Gridsquare = q.Gridsquare;
}

// Passes no candidates, so each call part is looked up afresh. The home credit carries over in
// dxcHomeUsed from one call to the next until ProcessQSOs resets it.
void AwardProcessor::applyAwardQualifications(ProcessedQSO& p, const Member& m, const QSO& q) {
  qualify(p, m, q, nullptr, dxcHomeUsed);
}

// Expects a fresh record already filled by fillProcessedQSO: it reads State, DXCC and QSODate from
// it, and most marks are only ever set, not cleared. Apart from the record it writes only
// homeUsed, which lets parts run it side by side.
void AwardProcessor::qualify(ProcessedQSO& p, const Member& m, const QSO& q, const Candidates* callCandidates,
                             bool& homeUsed) const {
  const Time t = p.QSODate;
  if (isWASState(p.State)) {
    p.WasQSO = true;
    // The contact must reach the later of the rule's start and the member's own date.
    p.WasDQSO = isSet(m.DDate) && onOrAfter(t, {kWASDStart, m.DDate});
    p.WasHQSO = isSet(m.HDate) && onOrAfter(t, {kWASHStart, m.HDate});
    p.WasJQSO = isSet(m.JDate) && onOrAfter(t, {kWASJStart, m.JDate});
  }
  if (awards::ValidAspenBand(util::NormalizeBand(q.Band))) {
    auto match = awards::ResolveAspenEntity(q.Call, p.State);
    if (match.found) {
      // An entity without a start date earns no credit.
      auto start = aspenStartOf(match.entity);
      if (start && onOrAfter(t, {*start})) p.AspenEntity = std::string(match.entity);
    }
  }
  p.HalvAwardQSO = isSet(myDDate) && isSet(m.DDate) && onOrAfter(t, {myDDate, m.DDate, kHalvertStart});
  // The two sides are measured by different dates: HX8Date for the operator, HDate for the member.
  p.JorvAwardQSO = isSet(myHX8Date) && isSet(m.HDate) && onOrAfter(t, {kJorvathStart, myHX8Date, m.HDate});
  if (!p.DXCC.empty() && p.DXCC != "000") {
    // Entity codes are compared in their padded form: the member list writes
    // "1" where the log writes "001".
    const bool home = normalizeDXCC(p.DXCC) == normalizeDXCC(myDXCode);
    // A home contact before this start leaves homeUsed alone, so the single credit stays open for
    // a later one.
    if (onOrAfter(t, {kDXCStart})) {
      if (!home) {
        p.DXCQSO = true;
        p.DXCode = p.DXCC;
      } else if (!homeUsed) {
        p.DXCQSO = true;
        p.DXCode = p.DXCC;
        homeUsed = true;
      }
    }
    // The home entity earns no DXQ mark at all. This rule starts half a year before DXC, so a
    // contact abroad in between gets DXQ only.
    if (!home && onOrAfter(t, {kDXQStart})) p.DXQQSO = true;
  }
  if (onOrAfter(t, {kPrefixStart})) {
    std::string_view rest = q.Call;
    while (true) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty()) {
        // A call without '/' is its only part: its candidates are known.
        auto [nr, fromCall] = callCandidates && part.size() == q.Call.size()
                                  ? choose(*callCandidates, m.PlainNumber)
                                  : GetVORQFromCall(part, m.PlainNumber);
        // The first part that resolves wins. For "QY9/QA1ZZ" with member 4, non-strict matching
        // accepts the unindexed "QY9" on the number alone, while strict matching moves on to
        // "QA1ZZ".
        if (!nr.empty()) {
          p.PfxCall = std::string(part);
          p.Pfx = skimmerPrefix(part);
          // PfxPts receives the matched member number as text, not a score.
          p.PfxPts = nr;
          break;
        }
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  if (isQRP(power(q.TxPwr))) {
    p.QRPx1QSO = true;
    // Two-way QRP is tested only once the operator's own power qualifies, so it implies the
    // one-way mark.
    p.QRPx2QSO = isQRP(power(q.RxPwr));
  }
  if (onOrAfter(t, {kRagChewStart}) && !q.TimeOn.empty() && !q.TimeOff.empty()) {
    int mins = calculateDuration(q.TimeOn, q.TimeOff);
    // Minutes are already rounded down: 1799 seconds give 29 and miss the limit. RagChewMins stays
    // 0 unless the rule is met.
    if (mins >= 30) {
      p.RagChewQSO = true;
      p.RagChewMins = mins;
    }
  }
  p.TLVQSO = onOrAfter(t, {kTLVStart}) && !normalizeSkimmerTLVKeyType(q.KeyType).empty();
}

// Returns a reference to processedQSOs, so the next run changes what the caller sees through it.
const QSOList& AwardProcessor::ProcessQSOs(const std::vector<QSO>& qsos) {
  // The parts are fixed by the list's length, not by the machine, and each
  // contact is processed alone except for the home entity, which only the
  // first contact in list order may credit: each part credits its own
  // first, and the parts after the first one that did take it back.
  struct Part {
    QSOList::Builder made;
    ProcessedQSO* home = nullptr;  // the contact that credited the home entity
  };
  const std::size_t n = qsos.size();
  // Below 8192 contacts one part is used; 40960 give 10, and 131072 or more give 32. An empty list
  // still gets one part with nothing in it.
  const std::size_t parts = processParts ? processParts : std::clamp<std::size_t>(n / 4096, 1, 32);
  std::vector<Part> done(parts);
  auto processPart = [&](std::size_t k) {
    Part& part = done[k];
    // Neighbouring parts share a bound, so no contact is lost or done twice: 40 contacts in 7
    // parts split at 0, 5, 11, 17, 22, 28, 34 and 40. With more parts than contacts some are
    // empty.
    const std::size_t from = n * k / parts, to = n * (k + 1) / parts;
    // Each record is made where it stays: the records are large.
    part.made.reserve(to - from);
    bool homeUsed = false;
    for (std::size_t i = from; i < to; ++i) {
      const QSO& q = qsos[i];
      if (isSet(myJoinDate) && q.QSODate < myJoinDate) continue;
      if (util::EqualFoldASCII(q.VORQ, "NONE")) continue;
      // Kept for the whole step, since qualify reuses it for the prefix rule instead of looking
      // the call up again.
      const Candidates candidates = candidatesOf(util::ToUpper(q.Call));
      auto [nr, fromCall] = choose(candidates, q.VORQPre);
      if (nr.empty()) continue;
      auto it = memberDB.find(nr);
      if (it == memberDB.end()) continue;
      const Member& m = it->second;
      // An unset join date is the epoch and so excludes no later contact. A contact at the very
      // moment of joining is kept.
      if (q.QSODate < m.JoinDate) continue;
      // Compares member numbers, so the operator is also recognised under an earlier call.
      if (m.PlainNumber == myMemberNr) continue;
      ProcessedQSO& p = part.made.add();
      fillProcessedQSO(p, m, q);
      const bool before = homeUsed;
      qualify(p, m, q, &candidates, homeUsed);
      // homeUsed turns true at most once in a part, so this is the part's first credited home
      // contact. The pointer is used again in the merge below.
      if (homeUsed != before) part.home = &p;
    }
  };
  if (parts == 1)
    processPart(0);
  else
    util::TaskPool::shared().run(parts, processPart);

  QSOList out;
  std::size_t total = 0;
  for (const Part& part : done) total += part.made.size();
  out.reserve(total);
  dxcHomeUsed = false;
  for (Part& part : done) {
    // An earlier part already holds the home credit, so this one is withdrawn. It must happen
    // before finish() hands the records over.
    if (part.home && dxcHomeUsed) {
      part.home->DXCQSO = false;
      part.home->DXCode.clear();
    }
    if (part.home) dxcHomeUsed = true;
    out.append(std::move(part.made).finish());
  }
  processedQSOs = std::move(out);
  return processedQSOs;
}

}  // namespace vorq::skimmer
