// The contacts of one three-level application file and the file itself.
#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "awards/rules.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

bool isCW(const model::QSO& q) { return util::ToUpper(q.Mode) == "CW"; }
// Without a floor everything passes, even a contact with no date. With one, a missing date fails
// and the floor's own day counts.
bool notBefore(const std::optional<membership::Date>& d, const std::optional<membership::Date>& floor) {
  return !floor || (d && *d >= *floor);
}

}  // namespace

// Keeps one row per worked member number, so the number of rows is the number of distinct members.
// db may be null and is passed on, but env_.members must be set. The caller's qualifies decides
// mode, dates and levels; this loop handles number, band and repeats.
std::vector<awards::ApplicationQSO> AwardService::getQualifyingQSOs(const model::LogFile& awardLog,
                                                                    const membership::MemberDB* db,
                                                                    std::string_view band, std::string_view operatorNr,
                                                                    const QualifyFn& qualifies) const {
  std::map<std::string, awards::ApplicationQSO> rows;
  for (std::size_t i = 0; i < awardLog.QSOs.size(); ++i) {
    const model::QSO& q = awardLog.QSOs[i];
    const std::string nr = env_.members->getVORQFromQSO(q);
    // A contact without a number has no key to be stored under, and the operator's own number does
    // not count.
    if (nr.empty() || nr == operatorNr) continue;
    if (util::TrimSpace(q.Band).empty()) continue;
    if (band != "ALL" && util::NormalizeBand(q.Band) != band) continue;
    if (!qualifies(q, nr)) continue;
    auto it = rows.find(nr);
    // The earliest contact by date stands; of one date, the first in the log.
    if (it != rows.end() && !(q.Date && *q.Date < it->second.Date)) continue;
    // A row from June 2015 gives way to one from January 2014. A contact without a date can open a
    // row but cannot replace one.
    rows.insert_or_assign(nr, qsoToApplicationQSO(db, *env_.members, q, static_cast<int>(i), false));
  }
  return mapToApplicationQSOSlice(rows);
}

// The order of the checks decides which message is returned: type, band, endorsement gate, join
// date, contacts, and last the level gate, which needs the multiple. The file is written only
// after all of them have passed.
GenerateDHJApplicationResult AwardService::GenerateDHJApplication(const GenerateDHJApplicationInput& in) const {
  auto refuse = [](std::string text) { return GenerateDHJApplicationResult{.success = false, .message = std::move(text)}; };
  if (in.awardType != "D" && in.awardType != "H" && in.awardType != "J")
    return refuse("Invalid award type: must be D, H, or J");
  const std::string band = util::NormalizeAwardBand(in.band);
  const bool knownBand =
      std::find(awards::AllAwardBands.begin(), awards::AllAwardBands.end(), band) != awards::AllAwardBands.end();
  // The message repeats the band as it was entered, not the normalised form used for matching.
  if (!knownBand) return refuse(fmt::format("Invalid band: {}", in.band));
  if (std::string gate = bandEndorsementRefusal(in.awardType, band, in.vorq); !gate.empty()) return refuse(gate);

  // Held until the method ends, because the lookups below return raw pointers into this list.
  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  const std::string own = util::ParseVORQNumber(in.vorq);
  const std::optional<membership::Date> dovr = membership::parseMemberDateStr(in.dovrDate);
  const std::optional<membership::Date> hx8 = membership::parseMemberDateStr(in.hx8Date);
  std::optional<membership::Date> join;
  // The member list's join date wins; in.mbrDate is used only when the operator or the date is
  // missing there.
  if (auto me = resolveOperatorDates(db.get(), in.vorq); me && me->JoinDate) join = me->JoinDate;
  else join = membership::parseMemberDateStr(in.mbrDate);
  if (in.awardType == "D" && !join)
    return refuse("Cannot generate Dovrane application: operator membership date is not set");

  // A worked member must have held the level on the date; without a list
  // every contact on or after the floor counts.
  auto levelQualifier = [&](std::optional<membership::Date> floor, auto levelOf) -> QualifyFn {
    // db is captured by reference, so the returned function must not outlive this call. floor and
    // levelOf are copied because they end with the enclosing lambda.
    return [&db, floor, levelOf](const model::QSO& q, std::string_view nr) {
      if (!isCW(q) || !notBefore(q.Date, floor)) return false;
      if (!db) return true;
      const membership::Member* m = db->LookupVORQ(nr);
      if (!m || !dhjCheckMemberJoinDate(m, q.Date)) return false;
      const std::optional<membership::Date> level = levelOf(*m);
      // The level date is tested first because notBefore takes an empty floor as a pass, which
      // would count a member who has no date for that level.
      return level && notBefore(q.Date, level);
    };
  };
  std::vector<awards::ApplicationQSO> rows;
  // Only the row building runs inside the callback; the level gate and the file writing need no
  // more than the rows.
  withAwardLog([&](const model::LogFile& log) {
    if (in.awardType == "D") {
      rows = getQualifyingQSOs(log, db.get(), band, own, [&](const model::QSO& q, std::string_view nr) {
        // A number the list does not know gives a null member, which the join check lets through.
        // The level qualifier used for H and J rejects it.
        return isCW(q) && notBefore(q.Date, join) && (!db || dhjCheckMemberJoinDate(db->LookupVORQ(nr), q.Date));
      });
    } else if (in.awardType == "H") {
      // Without the operator's own Dovrane date the rows stay empty and the refusal below answers.
      if (dovr)
        rows = getQualifyingQSOs(log, db.get(), band, own,
                                 levelQualifier(dovr, [](const membership::Member& m) { return m.DovrDate; }));
    } else if (hx8) {
      std::optional<membership::Date> floor = hx8;
      // The later of the two dates is the floor: with an Hx8 date of 2001-01-01 and a start of
      // 2013-08-01, contacts count from 2013-08-01.
      if (rules_.jorvathStart && *rules_.jorvathStart > *floor) floor = rules_.jorvathStart;
      rows = getQualifyingQSOs(log, db.get(), band, own,
                               levelQualifier(floor, [](const membership::Member& m) { return m.HalvDate; }));
    }
  });
  if (rows.empty()) return refuse("No qualifying QSOs found for this award");

  const std::int64_t count = static_cast<std::int64_t>(rows.size());
  const std::int64_t divisor = in.awardType == "D" ? 100 : in.awardType == "H" ? 50 : 200;
  std::int64_t multiple = count / divisor;
  // Above 10, D and H move in steps of five: 740 Halvert members give 14, which becomes 10, while
  // 1500 Dovrane members stay at 15. Jorvath keeps every step, so 2800 gives 14.
  if (in.awardType != "J" && multiple > 10) multiple -= multiple % 5;
  // Fewer members than the divisor give a multiple of 0, which this gate lets through, so even a
  // single contact can go into a file.
  if (std::string gate = bandLevelRefusal(in.awardType, band, multiple, in.vorq); !gate.empty()) return refuse(gate);

  awards::ApplicationOperator op = applicantOf(in);
  // The operator record gets the same dates the contacts were judged by.
  op.MbrDate = join;
  op.DovrDate = dovr;
  op.Hx8Date = hx8;
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GenerateDHJApplication(op, in.awardType, band, count, rows, folder, at);
  });
  if (!file.success) return refuse(file.message);
  return {.success = true,
          .message = qsoCountMessage(count),
          .filePath = file.filePath,
          .qsoCount = count};
}

}  // namespace vorq::app
