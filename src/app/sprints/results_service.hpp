#pragma once
// After a sprint: the export of one occurrence's contacts as an ADIF file in
// the sprint folder, the submission list (the latest occurrence of every
// event type, scored, with its file name and the club's submission page),
// the event history of the tagged contacts, and the score of an occurrence
// with the bonus station the operator typed. The open log is read under its
// read lock only while contacts are copied; scoring and writing work on the
// copies.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "config/store.hpp"
#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "sprints/calendar.hpp"
#include "sprints/scoring.hpp"
#include "themes/registry.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

// The open log as the results read it: the whole record (path, station,
// team flag, contacts) under the log's read lock.
class SprintResultsLog {
 public:
  virtual ~SprintResultsLog() = default;
  using Reader = std::function<void(const model::LogFile&)>;
  virtual void read(const Reader& f) const = 0;
};

// Kinds of a refused export, for the route's status.
inline constexpr util::Sentinel kExportBadPath{"export path refused"};

struct SprintSubmitEvent {
  std::string sprintType;
  std::string sprintLabel;
  std::string sprintMonth;
  std::string sprintKey;
  std::string startUtc;
  std::string endUtc;
  sprints::ScoreboardResult scoreboard;
  std::string suggestedExportFilename;
  std::string submitUrl;
  std::int64_t untaggedInWindow = 0;
};
BOOST_DESCRIBE_STRUCT(SprintSubmitEvent, (),
                      (sprintType, sprintLabel, sprintMonth, sprintKey, startUtc, endUtc, scoreboard,
                       suggestedExportFilename, submitUrl, untaggedInWindow))
VORQ_JSON_OMIT_EMPTY(SprintSubmitEvent, "untaggedInWindow")

struct SprintSubmitListResponse {
  std::vector<SprintSubmitEvent> events;
  std::string teamStation;
};
BOOST_DESCRIBE_STRUCT(SprintSubmitListResponse, (), (events, teamStation))
VORQ_JSON_OMIT_EMPTY(SprintSubmitListResponse, "teamStation")

struct SprintHistoryEntry {
  std::string sprintType;
  std::string sprintLabel;
  std::string sprintMonth;
  std::string sprintKey;
  std::string startUtc;
  sprints::ScoreboardResult scoreboard;
};
BOOST_DESCRIBE_STRUCT(SprintHistoryEntry, (), (sprintType, sprintLabel, sprintMonth, sprintKey, startUtc, scoreboard))

struct SprintHistoryResponse {
  std::vector<SprintHistoryEntry> entries;
};
BOOST_DESCRIBE_STRUCT(SprintHistoryResponse, (), (entries))

struct SprintExportResult {
  std::string path;
  std::int64_t qsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(SprintExportResult, (), (path, qsoCount))

struct SprintResultsEnv {
  config::Store& settings;
  std::function<util::SysTime()> now;
  std::function<membership::MemberDBPtr()> members;
  const SprintResultsLog& log;
  // The month's themes; may be null.
  const themes::Registry* themes = nullptr;
  // The data folder: the sprint folder's home when the log has no file.
  std::function<std::string()> dataDir;
  // The club web site (https, no trailing slash) of the submission pages.
  std::string clubSiteURL;
};

// "QDRE-2026-01.adi": the type without hyphens ("SPRINT" when empty) with
// the year and month of the start.
std::string sprintExportBaseName(std::string_view type, sprints::Instant start);
// <folder>/<CALL>-<contest id>-YYYY-MM.adi: the call upper-cased with "/"
// as "-" ("CALL" when empty), "VORQ-SPRINT" for a type without a contest id.
std::filesystem::path suggestSubmissionFilename(const std::filesystem::path& folder, std::string_view call,
                                                std::string_view type, sprints::Instant start);
// "January 2026".
std::string sprintMonthText(sprints::Instant start);

class SprintResultsService {
 public:
  explicit SprintResultsService(SprintResultsEnv env) : env_(std::move(env)) {}

  // "Sprints" beside the open log, else in the data folder.
  std::filesystem::path getSprintDir() const;
  std::filesystem::path SuggestSprintExportFilename(std::string_view type, sprints::Instant start) const;
  // Writes the occurrence's contacts, whole or not at all; the count written.
  util::Result<std::int64_t> writeFilteredSprintLog(const std::filesystem::path& path, std::string_view contestId,
                                                    sprints::Instant start, sprints::Instant end) const;
  // The export route's step: the key resolved, the path checked (or the
  // suggestion), the file written. Errors of the request carry
  // kExportBadPath or the plain 400 texts; the writer's own carry none.
  struct ExportError {
    unsigned status;
    std::string message;
  };
  std::expected<SprintExportResult, ExportError> exportOccurrence(std::string_view key, std::string_view path) const;

  SprintSubmitListResponse GetSprintSubmitList() const;
  std::vector<SprintHistoryEntry> GetSprintHistory() const;
  // The occurrence's score with the typed bonus station (trimmed and
  // upper-cased; the type's fixed one when empty); nothing for an unknown key.
  std::optional<sprints::ScoreboardResult> ScoreSprintBonusStation(std::string_view key, std::string_view call) const;

 private:
  sprints::Instant nowSeconds() const { return std::chrono::floor<std::chrono::seconds>(env_.now()); }
  // The path the export may write: a file ending ".adi" directly in the
  // sprint folder, not a link or anything but a regular file.
  util::Result<std::filesystem::path> checkExportPath(std::string_view given) const;

  SprintResultsEnv env_;
};

}  // namespace vorq::app
