/*
 * Supplies the steps the award computations share: choosing the log, walking its countable
 * contacts and turning a contact into a status or application row. Both public walks first resolve
 * the operator's number and join date, then run the same loop, over the whole log or over
 * stretches of it on the task pool. The rows take their gaps and level letter from the member list
 * and keep what was logged when there is no list. Nothing here holds state between calls; lists,
 * logs and directories are passed in by the caller.
 */
#include "app/awards/award_common.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "awards/rules.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/task_pool.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

// The cleaning works on the text: "." and ".." are folded without touching the disk, so the file
// need not exist and links are not followed. A relative path depends on the current directory at
// the time of the call.
fs::path absForCompare(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return fs::path(path).lexically_normal();
  return abs.lexically_normal();
}

// An empty path equals nothing, not even another empty one, so two logs that were never saved do
// not pass for the same file.
bool samePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return absForCompare(a) == absForCompare(b);
}

// When both name one file, the open log in memory wins over the alternate copy. The result points
// at the caller's logs and must not outlive them.
AwardLogChoice ChooseAwardLog(const model::LogFile* alternate, const model::LogFile& open) {
  if (alternate && !samePath(alternate->FilePath, open.FilePath)) return {alternate, true};
  return {&open, false};
}

std::string awardStationCall(const model::LogFile& awardLog, std::string_view myCallsign) {
  std::string_view call = util::TrimSpace(awardLog.StationCallsign);
  if (call.empty()) call = util::TrimSpace(myCallsign);
  return std::string(call);
}

// The text may carry a level: "1234Hx8" is looked up as 1234. A known member without dates still
// gives a result, with those dates empty.
std::optional<OperatorAwardDates> resolveOperatorDates(const membership::MemberDB* db, std::string_view vorqText) {
  std::string nr = util::ParseVORQNumber(vorqText);
  if (nr.empty() || !db) return std::nullopt;
  const membership::Member* m = db->LookupVORQ(nr);
  if (!m) return std::nullopt;
  return OperatorAwardDates{.VORQNr = nr, .JoinDate = m->JoinDate, .DovrDate = m->DovrDate, .Hx8Date = m->Hx8Date};
}

namespace {

// False for a missing date, so an undated contact earns no level letter.
bool notBefore(const std::optional<membership::Date>& date, const membership::Date& floor) {
  return date && *date >= floor;
}

// The operator's number and join date, the walk's two floors.
struct OwnFloor {
  // Empty when the text holds no number; no contact is then left out as the operator's own,
  // because contacts without a number are dropped first.
  std::string nr;
  std::optional<membership::Date> join;
};

OwnFloor ownFloor(const membership::MemberDB* db, std::string_view operatorVORQ) {
  OwnFloor own{.nr = util::ParseVORQNumber(operatorVORQ), .join = std::nullopt};
  if (!own.nr.empty() && db) {
    if (const membership::Member* m = db->LookupVORQ(own.nr)) own.join = m->JoinDate;
  }
  return own;
}

void walkEligible(std::span<const model::QSO> qsos, const OwnFloor& own, const membership::MemberDB* db,
                  const MemberDirectory& members, const EligibleVisitor& visit, const ContactFilter& keep = {}) {
  for (const model::QSO& q : qsos) {
    // The mode is compared in any case but not trimmed, so "cw" passes and "cw " does not. The
    // band must merely be non-blank; awards that need certain bands test that themselves.
    if (!util::EqualFoldASCII(q.Mode, "CW") || util::TrimSpace(q.Band).empty()) continue;
    if (keep && !keep(q)) continue;
    // A contact without a date cannot be shown to be on or after a floor.
    if (own.join && (!q.Date || *q.Date < *own.join)) continue;
    const std::string nr = members.vorqFromQSOIn(db, q);
    if (nr.empty() || nr == own.nr) continue;
    const membership::Member* member = nullptr;
    if (db) {
      // With a list, an unknown number ends the matter; without one, any number but the operator's
      // goes on to the visitor with a null member.
      member = db->LookupVORQ(nr);
      if (!member) continue;
      // A member without a join date sets no floor; with one, an undated contact is dropped.
      if (member->JoinDate && (!q.Date || *q.Date < *member->JoinDate)) continue;
    }
    if (visit(q, member) == Visit::Stop) return;
  }
}

}  // namespace

void awardEligibleQSOs(const model::LogFile& awardLog, const membership::MemberDB* db,
                       const MemberDirectory& members, std::string_view operatorVORQ, const EligibleVisitor& visit,
                       const ContactFilter& keep) {
  walkEligible(awardLog.QSOs, ownFloor(db, operatorVORQ), db, members, visit, keep);
}

std::size_t awardEligibleParts(const model::LogFile& awardLog) {
  // Parts small enough to share out evenly, large enough that starting one
  // costs nothing beside its walk.
  return std::clamp<std::size_t>(awardLog.QSOs.size() / 4096, 1, 32);
}

void awardEligibleQSOsInParts(const model::LogFile& awardLog, const membership::MemberDB* db,
                              const MemberDirectory& members, std::string_view operatorVORQ, std::size_t parts,
                              const PartVisitor& visit, const ContactFilter& keep) {
  // Resolved once and then only read by the parts, which hold it by reference until run returns.
  const OwnFloor own = ownFloor(db, operatorVORQ);
  const std::span<const model::QSO> all(awardLog.QSOs);
  // Zero parts would divide by zero below.
  parts = std::max<std::size_t>(parts, 1);
  util::TaskPool::shared().run(parts, [&](std::size_t part) {
    // Neighbouring parts share a bound, so no contact is lost or seen twice: 10 contacts in 3
    // parts give 0-3, 3-6 and 6-10. With more parts than contacts some stretches are empty.
    const std::size_t from = all.size() * part / parts, to = all.size() * (part + 1) / parts;
    walkEligible(all.subspan(from, to - from), own, db, members,
                 [&](const model::QSO& q, const membership::Member* m) {
                   visit(part, q, m);
                   return Visit::Continue;
                 },
                 keep);
  });
}

// Fields not listed here, such as the power and the place in the file, keep their defaults, so
// tests on them must run on the original contact.
model::QSO awardRowFields(const model::QSO& q) {
  model::QSO v;
  v.Date = q.Date;
  v.TimeOn = q.TimeOn;
  v.Call = q.Call;
  v.Name = q.Name;
  v.QTH = q.QTH;
  v.State = q.State;
  v.VORQ = q.VORQ;
  v.Band = q.Band;
  v.Mode = q.Mode;
  return v;
}

// The match is exact: "20M" has no place until it is normalized.
std::optional<std::size_t> awardBandIndex(std::string_view band) {
  auto it = std::find(awards::AwardBands.begin(), awards::AwardBands.end(), band);
  if (it == awards::AwardBands.end()) return std::nullopt;
  return static_cast<std::size_t>(it - awards::AwardBands.begin());
}

bool isAwardBandOrAll(std::string_view band) { return band == "ALL" || awardBandIndex(band).has_value(); }

std::string creditedNumber(const MemberDirectory& members, const model::QSO& qso, const membership::Member* member) {
  return member ? member->VORQNr : members.getVORQFromQSO(qso);
}

std::string calculateVORQSuffixForDate(std::string_view number, const std::optional<membership::Date>& date,
                                       const membership::Member& member) {
  std::string out(number);
  // The levels are tried from J down, so the first one reached by the date is the highest. With
  // DovrDate 2009-01-01 and HalvDate 2010-05-01, a contact of 2010-04-30 gives "77D".
  if (member.JorvDate && notBefore(date, *member.JorvDate)) return out + "J";
  if (member.HalvDate && notBefore(date, *member.HalvDate)) return out + "H";
  if (member.DovrDate && notBefore(date, *member.DovrDate)) return out + "D";
  return out;
}

AwardRowIdentity awardIdentity(const model::QSO& qso, const membership::Member* member, std::string_view number) {
  return awardIdentity(qso.Name, qso.State, qso.VORQ, qso.Date, member, number);
}

AwardRowIdentity awardIdentity(std::string_view name, std::string_view state, std::string_view loggedVORQ,
                               const std::optional<membership::Date>& date, const membership::Member* member,
                               std::string_view number) {
  AwardRowIdentity id{.VORQ = {}, .Name = std::string(name), .State = util::ToUpper(state)};
  if (member) {
    id.VORQ = calculateVORQSuffixForDate(number, date, *member);
    if (id.Name.empty()) id.Name = member->Name;
    if (id.State.empty()) id.State = util::ToUpper(member->SPC);
  } else {
    id.VORQ = std::string(loggedVORQ);
  }
  // Runs after the fallback, so a "DC" taken from the member also turns into "MD".
  if (id.State == "DC") id.State = "MD";
  return id;
}

awards::ApplicationQSO qsoToApplicationQSO(const membership::MemberDB* db, const MemberDirectory& members,
                                           const model::QSO& qso, int index, bool memberCall) {
  awards::ApplicationQSO row;
  row.State = util::ToUpper(qso.State);
  // Runs before the list fills an empty state, so only a logged "DC" is changed.
  if (row.State == "DC") row.State = "MD";
  // A contact without a time gets "000000".
  row.TimeOn = model::FormatHHMMSS(qso.TimeOn.value_or(model::TimeOfDay{}));
  row.Band = util::NormalizeBand(qso.Band);
  row.Date = qso.Date.value_or(awards::Date{});
  row.Call = std::string(qso.Call);
  row.Name = std::string(qso.Name);
  row.VORQNr = std::string(qso.VORQ);
  row.Index = index;
  if (db) {
    const std::string nr = members.getVORQFromQSO(qso);
    if (const membership::Member* m = nr.empty() ? nullptr : db->LookupVORQ(nr)) {
      if (row.Name.empty()) row.Name = m->Name;
      // The application keeps the member's own code, "DC" included.
      if (row.State.empty()) row.State = util::ToUpper(m->SPC);
      row.VORQNr = calculateVORQSuffixForDate(nr, qso.Date, *m);
      if (memberCall) row.Call = m->Call;
    }
  }
  return row;
}

std::vector<awards::ApplicationQSO> mapToApplicationQSOSlice(const std::map<std::string, awards::ApplicationQSO>& rows) {
  std::vector<awards::ApplicationQSO> out;
  out.reserve(rows.size());
  for (const auto& [_, row] : rows) out.push_back(row);
  // The times are six digits, so text order is time order. Rows equal in date and time have no
  // fixed order, since std::sort is not stable.
  std::sort(out.begin(), out.end(), [](const awards::ApplicationQSO& a, const awards::ApplicationQSO& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    return a.TimeOn < b.TimeOn;
  });
  return out;
}

}  // namespace vorq::app
