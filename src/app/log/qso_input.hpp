#pragma once
// How one contact crosses the API: the record a window receives (QSOData),
// the bodies of an add and an edit, and the server's parse of those bodies
// into values that can be stored. Everything here is a plain function over
// values; the log service works with the open log (contacts.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>
#include <boost/json/value.hpp>

#include "logstore/dx_state.hpp"
#include "model/qso.hpp"
#include "util/json.hpp"

namespace vorq::app {

// One contact as a window sees it. `Operator` is written as "operator"
// (toJSON below), the only key that is a C++ keyword. `masterIndex` is the
// contact's position in the open log, which moves whenever the log is
// re-sorted or changed; `uid` is the contact's serial there, which does not
// (0 for a record of no open log), so that a change can name the contact
// the window showed.
struct QSOData {
  std::int64_t rowNum = 0;
  std::int64_t masterIndex = 0;
  std::uint64_t uid = 0;
  std::string date;
  std::string timeOn;
  std::string timeOff;
  std::string call;
  std::string name;
  std::string freq;
  std::string band;
  std::string mode;
  std::string rstSent;
  std::string rstRcvd;
  std::string vorq;
  std::string qth;
  std::string state;
  std::string country;
  std::string spc;
  std::int64_t dxcc = 0;
  std::string qsl;
  std::string qslSent;
  std::string qslRcvd;
  std::string grid;
  std::optional<double> txPower;
  std::optional<double> rxPower;
  std::string keyType;
  bool modified = false;
  std::string comment;
  std::string contestId;
  std::string vorqEvent;
  std::string stationCallsign;
  std::string Operator;
  std::string myGrid;
};
BOOST_DESCRIBE_STRUCT(QSOData, (),
                      (rowNum, masterIndex, uid, date, timeOn, timeOff, call, name, freq, band, mode, rstSent, rstRcvd, vorq,
                       qth, state, country, spc, dxcc, qsl, qslSent, qslRcvd, grid, txPower, rxPower, keyType,
                       modified, comment, contestId, vorqEvent, stationCallsign, Operator, myGrid))
VORQ_JSON_OMIT_EMPTY(QSOData, "txPower", "rxPower", "contestId", "vorqEvent", "stationCallsign", "Operator", "myGrid")

// Renames the C++-safe member names of a written record to their JSON keys
// ("Operator" -> "operator"), recursively through objects and arrays.
void fixKeywordKeys(boost::json::value& v);
boost::json::value toJSON(const QSOData& d);
// Appends the JSON text of a record as toJSON gives it, written straight
// (for answers of many contacts, where building each value first costs).
void appendQSODataText(std::string& out, const QSOData& d);

// The body of an add; every value travels as text.
struct AddQSOInput {
  std::string date;
  std::string timeOn;
  std::string timeOff;
  std::string call;
  std::string name;
  std::string freq;
  std::string band;
  std::string mode;
  std::string rstSent;
  std::string rstRcvd;
  std::string vorq;
  std::string qth;
  std::string state;
  std::string spc;
  std::string country;
  std::string dxcc;
  std::string grid;
  std::string txPower;
  std::string rxPower;
  std::string keyType;
  std::string qslSent;
  std::string qslRcvd;
  std::string comment;
  std::string contestId;
  bool confirmSelfQSO = false;
};
BOOST_DESCRIBE_STRUCT(AddQSOInput, (),
                      (date, timeOn, timeOff, call, name, freq, band, mode, rstSent, rstRcvd, vorq, qth, state, spc,
                       country, dxcc, grid, txPower, rxPower, keyType, qslSent, qslRcvd, comment, contestId,
                       confirmSelfQSO))
VORQ_JSON_OMIT_EMPTY(AddQSOInput, "contestId")

// The body of an edit: the add keys at the same level plus these. An absent
// (or null) logged-as key leaves the contact's value; a present one, even
// empty, sets it. `Operator` is read from "operator" (keys match without
// regard to case).
struct UpdateQSOInput : AddQSOInput {
  std::int64_t index = 0;
  bool deferSort = false;
  std::optional<std::string> stationCallsign;
  std::optional<std::string> Operator;
  std::optional<std::string> myGrid;
};
BOOST_DESCRIBE_STRUCT(UpdateQSOInput, (AddQSOInput), (index, deferSort, stationCallsign, Operator, myGrid))

// Makes a contact as the program answers it (QSOData) readable as an edit
// body, unchanged in what it says: the numbers it answers (dxcc, txPower,
// rxPower) become the texts an edit carries, and a club event tag answered
// as `vorqEvent` is named as the edit names it, by `contestId` (when the
// body names none). Anything else is left to the edit's own reading.
void acceptContactAnswer(boost::json::value& body);

// The body of a fill, by the add's keys: each non-empty value of `fields`
// among those a lookup completes (name, vorq, qth, state, spc, country,
// dxcc, grid, comment) is written only while the contact still holds, in
// that field, what `was` gives for it (empty unless given), so that a value
// typed or edited meanwhile stays.
struct FillQSOInput {
  AddQSOInput fields;
  AddQSOInput was;
};
BOOST_DESCRIBE_STRUCT(FillQSOInput, (), (fields, was))

// The values of a successful parse.
struct ParsedQSOInput {
  AddQSOInput in;  // the cleaned input
  std::optional<model::Date> date;
  std::optional<model::Date> dateOff;
  std::optional<model::TimeOfDay> timeOn;
  std::optional<model::TimeOfDay> timeOff;
  double txPower = 0;
  bool hasTXPower = false;
  double rxPower = 0;
  bool hasRXPower = false;
  std::int64_t dxcc = 0;
  std::string freq;
  std::string band;
  std::string state;
  std::string spc;
};

struct ParseOutcome {
  std::string message;  // empty on success
  std::string warning;  // the self-contact question
  std::optional<ParsedQSOInput> parsed;
};

inline constexpr std::string_view kSelfQSOWarning =
    "QSO with your own callsign - this will not count for awards. Save anyway?";

// What the parse needs to know of the program: whether a call is the
// operator's own, and the DX state correction of the member side.
struct ParseContext {
  std::function<bool(std::string_view call)> isSelfQSO;
  std::function<bool(model::QSO&)> clearDXCountryState;
};

QSOData qsoToQSOData(const model::QSO& q, std::int64_t rowNum);
void sanitizeQSOTextFields(AddQSOInput& in);
// The ordered checks; the first failure answers its message.
ParseOutcome parseQSOInput(const AddQSOInput& in, const ParseContext& ctx);
void applyQSOInput(model::QSO& q, const ParsedQSOInput& p);
void applyLoggedAsInput(model::QSO& q, const UpdateQSOInput& in);
// A stored contact as the body of an edit that changes nothing (its own
// call already confirmed); the logged-as keys are left absent.
UpdateQSOInput editInputOf(const model::QSO& q);

// The state correction for DX contacts: a state that is the club's code of
// the contact's DXCC entity (not a US or Canadian state) moves to the SPC.
using logstore::clearDXCountryState;

// Station calls of a log that names none in its header.
std::string dominantQSOCall(const std::vector<model::QSO>& qsos, model::Text model::QSO::*field);
std::string dominantQSOStationCall(const std::vector<model::QSO>& qsos);
std::string dominantQSOOperatorCall(const std::vector<model::QSO>& qsos);
std::pair<std::string, bool> logStationCallForLoad(const model::LogFile& log);
std::vector<std::string> qsoStationCalls(const std::vector<model::QSO>& qsos);

// ---- reading, searching ----
// Front-end column name to sort key; nullopt for an unknown name.
std::optional<std::string_view> columnSortKey(std::string_view column);

struct SearchRequest {
  std::string text;
  std::vector<std::string> fields;
  std::string direction;
  std::int64_t startRow = 0;
  bool matchWhole = false;
  bool caseSensitive = false;
  bool sprintOnly = false;
};
BOOST_DESCRIBE_STRUCT(SearchRequest, (), (text, fields, direction, startRow, matchWhole, caseSensitive, sprintOnly))

struct SearchResult {
  bool found = false;
  std::int64_t index = 0;
  bool atEnd = false;
  bool atBeginning = false;
  std::int64_t totalMatches = 0;
  std::int64_t matchIndex = 0;
};
BOOST_DESCRIBE_STRUCT(SearchResult, (), (found, index, atEnd, atBeginning, totalMatches, matchIndex))
VORQ_JSON_OMIT_EMPTY(SearchResult, "atEnd", "atBeginning", "matchIndex")

// Searches the candidates (positions into `qsos`, in list order; all when
// `candidates` is null).
SearchResult searchQSOs(const std::vector<model::QSO>& qsos, const std::vector<std::size_t>* candidates,
                        const SearchRequest& req);

// Orders texts by their value as decimal integers (non-integers count as 0).
void sortNumericStrings(std::vector<std::string>& v);

// ---- duplicate and journal keys ----
// Date YYYYMMDD | time HHMMSS | call upper | band lower.
std::string makeQSOKey(const model::QSO& q);

}  // namespace vorq::app
