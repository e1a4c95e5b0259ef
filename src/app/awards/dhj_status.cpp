// The three member-count levels per band: Dovrane (worked members),
// Halvert (members who held Dovrane when worked) and Jorvath (members who
// held Halvert when worked).
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "app/awards/awards_service.hpp"
#include "awards/rules.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/task_pool.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

constexpr std::int64_t kDovraneTarget = 100;
constexpr std::int64_t kHalvertTarget = 50;
constexpr std::int64_t kJorvathTarget = 200;

// A missing date counts as before every floor, so a contact without a date fails wherever a floor
// is set.
bool before(const std::optional<membership::Date>& date, const membership::Date& floor) {
  return !date || *date < floor;
}

}  // namespace

// Each band writes to its own slot of a vector sized beforehand, so the tasks need no lock, and
// the map is filled only after the run. perBand is called from several tasks at once and must cope
// with that.
AwardBands calcBandsInParallel(std::span<const std::string_view> bands,
                               const std::function<AwardBand(std::string_view band)>& perBand) {
  std::vector<AwardBand> results(bands.size());
  util::TaskPool::shared().run(bands.size(), [&](std::size_t i) { results[i] = perBand(bands[i]); });
  AwardBands out;
  for (std::size_t i = 0; i < bands.size(); ++i) out.emplace(std::string(bands[i]), std::move(results[i]));
  return out;
}

// Lenient by design of its conditions: an unknown member or one without a join date passes. With a
// join date of 2013-01-01, a contact of 2012-12-31 fails and one on the day itself passes.
bool dhjCheckMemberJoinDate(const membership::Member* m, const std::optional<membership::Date>& date) {
  return !m || !m->JoinDate || !before(date, *m->JoinDate);
}

// Builds the strict check for a level, where level picks the date to compare. An unknown member or
// one without that date fails, unlike in dhjCheckMemberJoinDate. The function is moved into the
// returned check, which can therefore outlive this call.
DHJMemberCheck dhjCheckMemberAwardDate(std::function<std::optional<membership::Date>(const membership::Member&)> level) {
  return [level = std::move(level)](const membership::Member* m, const std::optional<membership::Date>& date) {
    if (!m) return false;
    const std::optional<membership::Date> held = level(*m);
    if (!held) return false;
    // Both dates must be reached: with a level date of 2012-05-01 and a join date of 2013-01-01, a
    // contact of 2012-06-01 does not count.
    if (m->JoinDate && before(date, *m->JoinDate)) return false;
    return !before(date, *held);
  };
}

// Copies what the counting needs out of the log, one list per part, to be joined by the caller.
// The rows point at members inside db, so that list must stay alive as long as they are used.
std::vector<std::vector<DHJQSOLite>> AwardService::buildDHJLite(const model::LogFile& awardLog, const membership::MemberDB* db,
                                                   std::string_view operatorNr) const {
  // The walk looks up a member per contact, most of the time the log is
  // held: it is shared out in parts, joined in log order; the contacts
  // without a band are reported afterwards, in log order too.
  struct Part {
    std::vector<DHJQSOLite> lite;
    std::vector<const model::QSO*> noBand;
  };
  const std::span<const model::QSO> all(awardLog.QSOs);
  std::vector<Part> parts(awardEligibleParts(awardLog));
  util::TaskPool::shared().run(parts.size(), [&](std::size_t p) {
    // The proportional cuts cover each contact once, without gaps: 10 contacts in 3 parts give 0
    // to 3, 3 to 6 and 6 to 10, the end excluded.
    const std::size_t from = all.size() * p / parts.size(), to = all.size() * (p + 1) / parts.size();
    Part& part = parts[p];
    part.lite.reserve(to - from);
    for (const model::QSO& q : all.subspan(from, to - from)) {
      // The caller's list is passed in, so number and member come from one and the same list in
      // every part.
      std::string nr = env_.members->vorqFromQSOIn(db, q);
      if (nr.empty()) continue;
      if (util::TrimSpace(q.Band).empty()) {
        // A pointer into the log is enough, as it is used before this method returns and the
        // caller still holds the log.
        part.noBand.push_back(&q);
        continue;
      }
      if (util::ToUpper(q.Mode) != "CW") {
        // Kept without member or band just to be reported by the all-band count; it cannot add a
        // row there.
        part.lite.push_back({.qso = awardRowFields(q), .vorqNr = std::move(nr), .member = nullptr, .nonCW = true, .band = {}});
        continue;
      }
      if (nr == operatorNr) continue;
      // The member is looked up before nr is moved into the row.
      const membership::Member* m = db ? db->LookupVORQ(nr) : nullptr;
      // The band is normalised once here, so each later band pass only compares strings.
      part.lite.push_back(
          {.qso = awardRowFields(q), .vorqNr = std::move(nr), .member = m, .nonCW = false, .band = util::NormalizeBand(q.Band)});
    }
  });
  std::vector<std::vector<DHJQSOLite>> out;
  out.reserve(parts.size());
  for (Part& p : parts) {
    for (const model::QSO* q : p.noBand) env_.log->trackSkippedQSO(*q, "No band: edit the QSO to add its band or frequency");
    out.push_back(std::move(p.lite));
  }
  return out;
}

// Counts the distinct members of one band. Floors, target and check are what set the three levels
// apart. skipped may be null, and then nothing is reported.
AwardBand calculateDHJForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                              std::string_view band, const std::vector<std::optional<membership::Date>>& floors,
                              std::int64_t target, const DHJMemberCheck& check, const SkipReporter* skipped) {
  // The keys are views of the numbers inside lite, so lite must not change while the rows exist.
  std::map<std::string_view, AwardQSOData> rows;
  for (const DHJQSOLite& e : lite) {
    const model::QSO& q = e.qso;
    if (e.nonCW) {
      if (skipped) (*skipped)(q, "Non-CW mode");
      continue;
    }
    // The band first: it rules out most contacts of a band's pass cheaply.
    if (band != "ALL" && e.band != band) continue;
    bool early = false;
    // Every set floor must be reached, so the latest one decides: with 2007-03-01 and 2008-01-01,
    // contacts count from 2008-01-01. An empty floor is ignored.
    for (const auto& f : floors) early = early || (f && before(q.Date, *f));
    if (early) continue;
    // Without a member list no member check is possible, so the floors alone decide.
    if (db && !check(e.member, q.Date)) {
      // The text speaks of the join date, which fits because only the Dovrane count passes a
      // reporter.
      if (skipped && e.member) (*skipped)(q, "QSO before member's join date");
      continue;
    }
    // The first qualifying contact in log order stands for the member, even if a later entry has
    // an earlier date. The test comes after the checks, so a rejected contact does not block a
    // later good one.
    if (rows.contains(e.vorqNr)) continue;
    const AwardRowIdentity id = awardIdentity(q, e.member, e.vorqNr);
    rows.emplace(e.vorqNr, awardQSORow(q, id.Name, id.VORQ, id.State));
  }
  return awardBandOfRows(std::move(rows), target);
}

AwardBand AwardService::calculateDovraneForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                                                std::string_view band,
                                                const std::optional<membership::Date>& operatorJoin) const {
  // Only the all-band count reports skips, so each is listed once.
  const SkipReporter report = [this](const model::QSO& q, std::string_view reason) {
    env_.log->trackSkippedQSO(q, reason);
  };
  // An empty operatorJoin sets no floor, so Dovrane is still counted for an operator the list does
  // not know.
  return calculateDHJForBand(lite, db, band, {operatorJoin}, kDovraneTarget, dhjCheckMemberJoinDate,
                             band == "ALL" ? &report : nullptr);
}

AwardBand calculateHalvertForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                                  std::string_view band, const std::optional<membership::Date>& halvertStart,
                                  const std::optional<membership::Date>& operatorDovrDate) {
  // This must stop here: an empty date would be ignored as a floor, and contacts would count for
  // an operator without Dovrane. The target is still filled in for display.
  if (!operatorDovrDate) return AwardBand{.target = kHalvertTarget};
  return calculateDHJForBand(lite, db, band, {halvertStart, operatorDovrDate}, kHalvertTarget,
                             dhjCheckMemberAwardDate([](const membership::Member& m) { return m.DovrDate; }), nullptr);
}

AwardBand calculateJorvathForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                                  std::string_view band, const std::optional<membership::Date>& jorvathStart,
                                  const std::optional<membership::Date>& operatorHx8Date) {
  // The same stop as for Halvert, here on the operator's Hx8 date.
  if (!operatorHx8Date) return AwardBand{.target = kJorvathTarget};
  return calculateDHJForBand(lite, db, band, {jorvathStart, operatorHx8Date}, kJorvathTarget,
                             dhjCheckMemberAwardDate([](const membership::Member& m) { return m.HalvDate; }), nullptr);
}

// Works in three steps: clear the old skips, copy the contacts while the log is held, then count
// all levels and bands on the pool. An empty log is a success with its own message and no bands.
DHJAwardStatusResult AwardService::GetDHJAwardStatus(std::string_view operatorVORQ) const {
  env_.log->clearSkippedQSOs();
  DHJAwardStatusResult out{.success = true};
  // The log is held while the contacts that may count are copied out; the
  // counting runs after, so a save or an added contact does not wait on it.
  const membership::MemberDBPtr members = env_.members->GetMemberDB();
  // members stays in scope to the end, which keeps db and the rows' member pointers valid during
  // the counting.
  const membership::MemberDB* db = members.get();
  std::vector<std::vector<DHJQSOLite>> parts;
  OperatorAwardDates me;
  bool any = false;
  withAwardLog([&](const model::LogFile& log) {
    any = !log.QSOs.empty();
    // This leaves only the callback; any carries the result out to the check below.
    if (!any) return;
    // An operator not found keeps just the parsed number and no dates. That still leaves out own
    // contacts, while Halvert and Jorvath come out as zero.
    me = resolveOperatorDates(db, operatorVORQ).value_or(OperatorAwardDates{.VORQNr = util::ParseVORQNumber(operatorVORQ)});
    parts = buildDHJLite(log, db, me.VORQNr);
  });
  if (!any) {
    out.message = "No QSOs loaded";
    return out;
  }
  const std::vector<DHJQSOLite> lite = joinParts(std::move(parts));
  const std::span<const std::string_view> bands(awards::AllAwardBands);
  // The three levels, each over the twelve bands, share the pool.
  util::TaskPool::shared().run(3, [&](std::size_t level) {
    // Each case fills a different field of out, so the levels share no result. calcBandsInParallel
    // enters the pool again from inside a pool task, so run must allow nested calls.
    switch (level) {
      case 0:
        out.dovrane = calcBandsInParallel(
            bands, [&](std::string_view b) { return calculateDovraneForBand(lite, db, b, me.JoinDate); });
        break;
      case 1:
        out.halvert = calcBandsInParallel(bands, [&](std::string_view b) {
          return calculateHalvertForBand(lite, db, b, rules_.halvertStart, me.DovrDate);
        });
        break;
      default:
        out.jorvath = calcBandsInParallel(bands, [&](std::string_view b) {
          return calculateJorvathForBand(lite, db, b, rules_.jorvathStart, me.Hx8Date);
        });
    }
  });
  out.message = "DHJ award status calculated";
  return out;
}

}  // namespace vorq::app
