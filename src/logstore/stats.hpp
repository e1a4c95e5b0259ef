#pragma once
// The log's counts: the main window's figures with a sprint-style score, the
// composition summary, and the worked states, provinces and countries. Pure
// computations over contacts handed in by the caller (who holds the log's
// read lock or works on a copy).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "model/qso.hpp"
#include "util/json.hpp"

namespace vorq::logstore {

struct LogStats {
  std::int64_t qsoCount = 0;
  std::int64_t spcCount = 0;
  std::int64_t dsLogged = 0;
  std::int64_t hsLogged = 0;
  std::int64_t jsLogged = 0;
  std::int64_t uniqueMembers = 0;
  std::int64_t rawScore = 0;
  std::int64_t dhjBonus = 0;
  std::int64_t sprintBonus = 0;
  std::int64_t sprintScore = 0;
  bool isSprintLog = false;
  std::string sprintName;
  std::int64_t vauntCount = 0;
  std::string vauntLabel;
};
BOOST_DESCRIBE_STRUCT(LogStats, (),
                      (qsoCount, spcCount, dsLogged, hsLogged, jsLogged, uniqueMembers, rawScore, dhjBonus,
                       sprintBonus, sprintScore, isSprintLog, sprintName, vauntCount, vauntLabel))

struct BandStats {
  std::string band;
  std::int64_t qsoCount = 0;
  std::int64_t dsLogged = 0;
  std::int64_t hsLogged = 0;
  std::int64_t jsLogged = 0;
  std::int64_t spcCount = 0;
};
BOOST_DESCRIBE_STRUCT(BandStats, (), (band, qsoCount, dsLogged, hsLogged, jsLogged, spcCount))

struct QSOStatsBase {
  std::int64_t qsoCount = 0;
  std::int64_t uniqueMembers = 0;
  std::int64_t dsLogged = 0;
  std::int64_t hsLogged = 0;
  std::int64_t jsLogged = 0;
  std::int64_t spcCount = 0;
  std::int64_t nonMemberQSOs = 0;
  std::int64_t dxccCount = 0;
  std::int64_t continentCount = 0;
  std::string firstQSODate;
  std::string lastQSODate;
  std::string sprintScope;
};
BOOST_DESCRIBE_STRUCT(QSOStatsBase, (),
                      (qsoCount, uniqueMembers, dsLogged, hsLogged, jsLogged, spcCount, nonMemberQSOs, dxccCount,
                       continentCount, firstQSODate, lastQSODate, sprintScope))
struct QSOStats : QSOStatsBase {
  std::int64_t keyTypeSK = 0;
  std::int64_t keyTypeBUG = 0;
  std::int64_t keyTypeSS = 0;
  std::int64_t keyTypeBlank = 0;
  std::vector<BandStats> perBand;
};
BOOST_DESCRIBE_STRUCT(QSOStats, (QSOStatsBase), (keyTypeSK, keyTypeBUG, keyTypeSS, keyTypeBlank, perBand))
VORQ_JSON_OMIT_EMPTY(QSOStats, "firstQSODate", "lastQSODate", "sprintScope")

struct SPCListResult {
  std::vector<std::string> us;
  std::vector<std::string> ca;
  std::vector<std::string> dx;
  std::int64_t dxTotal = 0;
  std::string sprintScope;
};
BOOST_DESCRIBE_STRUCT(SPCListResult, (), (us, ca, dx, dxTotal, sprintScope))
VORQ_JSON_OMIT_EMPTY(SPCListResult, "sprintScope")

// The settings and log values the score needs; points <= 0 take their
// defaults (5, 10, 15 and 25).
struct ScoreInputs {
  std::int64_t dovrPtsPerBand = 0;
  std::int64_t halvPtsPerBand = 0;
  std::int64_t jorvPtsPerBand = 0;
  std::int64_t bonusStationPtsPerBand = 0;
  std::string bonusStation;          // the log's SprintBonusStation
  std::int64_t addlBonusPoints = 0;  // the log's SprintAddlBonusPoints
  std::string filePath;              // the log's path, for the sprint-log test
  std::int64_t vauntCount = 0;       // this month's Vaunt count (award side)
  unsigned month = 1;                // month of the application clock, 1..12
};

LogStats ComputeLogStats(const std::vector<model::QSO>& qsos, const ScoreInputs& in);
// `qsos` are the contacts considered (the caller applies the sprint view).
QSOStats ComputeQSOStats(const std::vector<const model::QSO*>& qsos, const std::string& sprintScope);
SPCListResult ComputeSPCList(const std::vector<const model::QSO*>& qsos, const std::string& sprintScope);

// The SPC a contact counts for in the statistics, upper case ("UNK" when
// none): a state or province code, else the country; a DX country counts by
// its entity (the contact's code, else the one its name is in the DXCC
// table) under the table's name, so that one country spelt two ways is one.
std::string CountedSPC(std::string_view state, std::string_view country, std::int64_t dxccCode);

// The English month name ("March").
std::string_view MonthName(unsigned month);

}  // namespace vorq::logstore
