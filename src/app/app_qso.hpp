#pragma once
// The contact operations of the open log: add, edit, delete, revert, one
// contact, a page, sort and search; the calls in force for new contacts.
//
// Locking: every operation reads or changes the open log through
// logstore::OpenLog itself. The calls in force (effectiveStationCall,
// effectiveOperatorCall, isSelfQSO) read it briefly, so they run before a
// change begins. Journal sequence numbers are reserved inside the change and
// the records appended after it; team replication runs last.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "app/log_area.hpp"
#include "app/qso_input.hpp"
#include "util/json.hpp"

namespace vorq::app {

class App;

struct AddQSOResult {
  bool success = false;
  std::string message;
  std::string warning;
  QSOData qso;
  std::int64_t index = 0;
};
BOOST_DESCRIBE_STRUCT(AddQSOResult, (), (success, message, warning, qso, index))
VORQ_JSON_OMIT_EMPTY(AddQSOResult, "warning")
using UpdateQSOResult = AddQSOResult;
boost::json::value toJSON(const AddQSOResult& r);

struct DeleteQSOResult {
  bool success = false;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(DeleteQSOResult, (), (success, message))

struct RevertQSOResult {
  bool success = false;
  std::string message;
  std::string action;  // "deleted", "restored", or empty on failure
  std::int64_t newIndex = 0;
};
BOOST_DESCRIBE_STRUCT(RevertQSOResult, (), (success, message, action, newIndex))
VORQ_JSON_OMIT_EMPTY(RevertQSOResult, "newIndex")

// A page carries the sort the log is kept in, so that the table shows the
// order its rows are really in (a new or closed log keeps the last sort).
struct PageResult {
  std::vector<QSOData> rows;
  std::int64_t total = 0;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::string sortField = "date";
  int sortOrder = 1;  // 1 ascending, -1 descending
};
BOOST_DESCRIBE_STRUCT(PageResult, (), (rows, total, offset, limit, sortField, sortOrder))
boost::json::value toJSON(const PageResult& r);

// ---- calls in force (each reads the open log) ----
std::string effectiveStationCall(App& app);
std::string effectiveOperatorCall(App& app);
std::string ownCallsign(App& app, std::string_view preferred);
// (yes, question text)
std::pair<bool, std::string> isSelfQSO(App& app, std::string_view call);
model::QSO newQSOFromInput(App& app, const ParsedQSOInput& p);
// Parse and check with this program's self-contact rule and DX correction.
ParseOutcome parseAndValidateQSO(App& app, const AddQSOInput& in);

// ---- changes ----
AddQSOResult AddQSO(App& app, AddQSOInput in);
UpdateQSOResult UpdateQSO(App& app, UpdateQSOInput in);
DeleteQSOResult DeleteQSO(App& app, std::int64_t index);
RevertQSOResult RevertQSO(App& app, std::int64_t index);

// ---- reading ----
// (true, number of contacts)
std::pair<bool, std::int64_t> GetCurrentQSOs(App& app);
std::int64_t currentQSOCount(App& app);
std::optional<QSOData> GetQSOByIndex(App& app, std::int64_t index);
PageResult GetQSOPage(App& app, std::int64_t offset, std::int64_t limit);
void SortQSOsBy(App& app, std::string_view field, int order);
SearchResult SearchQSOs(App& app, const SearchRequest& req);

// After a successful add, edit or delete: saves the log when the setting
// immediateSaveQso is on (always for a team log) and tells the windows.
// Answers the save's result, or nothing when no save was due.
std::optional<SaveResult> immediateSave(App& app);

}  // namespace vorq::app
