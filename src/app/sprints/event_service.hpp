#pragma once
// The operator's side of the club's events: which events are tracked, the
// upcoming occurrences (the start-up reminder's seven days and the coming
// year), and the prompts declined: reminder occurrences and sprint join
// notices, listed together, restored one by one or forgotten once expired.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "app/sprints/sprint_service.hpp"
#include "sprints/events.hpp"

namespace vorq::app {

struct DismissedNoticeView {
  std::string key;
  std::string source;
  std::string sprintType;
  std::string contestId;
  std::string startUtc;
  std::string endUtc;
};
BOOST_DESCRIBE_STRUCT(DismissedNoticeView, (), (key, source, sprintType, contestId, startUtc, endUtc))

struct DismissedNoticesResponse {
  std::vector<DismissedNoticeView> restorable;
  std::vector<DismissedNoticeView> past;
  std::int64_t unresolvedCount = 0;
};
BOOST_DESCRIBE_STRUCT(DismissedNoticesResponse, (), (restorable, past, unresolvedCount))

// What a settings change function answers when there is no snapshot.
inline constexpr util::Sentinel kConfigNotInitialized{"config not initialized"};
// A reminder dismissal of something that is no occurrence of the calendar
// within a year either side of now.
inline constexpr util::Sentinel kNotAnOccurrence{"not an upcoming occurrence of the event calendar"};
// A sprint notice dismissal of a text without the form of an occurrence key.
inline constexpr util::Sentinel kNotASprintKey{
    "key is not a sprint occurrence key (the sprint type, year and month, like QDR-2026-01)"};
// A sprint notice dismissal of a key of that form that names no window the
// dismissed list can show (from 23 months back to 2 months ahead of now).
inline constexpr util::Sentinel kNotACalendarSprint{
    "key names no sprint of the calendar from 23 months back to 2 months ahead"};

// The most keys each list of declined prompts keeps; adding to a full list
// lets go of the oldest.
inline constexpr std::size_t kMaxDismissedKeys = 500;

class EventService {
 public:
  explicit EventService(SprintService& sprints) : s_(sprints) {}

  std::vector<sprints::UpcomingEvent> collectUpcomingEvents(sprints::Instant now, sprints::Instant until,
                                                            bool honourDismissals, bool includeRunning) const;
  std::vector<sprints::UpcomingEvent> GetUpcomingEvents() const;
  std::vector<sprints::UpcomingEvent> GetAllUpcomingEvents() const;
  // Stores the key of an occurrence that starts within a year either side of
  // now (kNotAnOccurrence for any other key).
  util::Status DismissEventReminder(std::string_view key);
  // Stores the known ids (unknown ones dropped and logged) and, when given,
  // the reminder switch; tells the main window which banner now shows.
  util::Status SetPreferences(const std::vector<std::string>& ids, std::optional<bool> remindersEnabled);

  config::Store& settings() const { return s_.settings(); }

  DismissedNoticesResponse buildDismissedNoticesResponse() const;
  // Stores the key of a sprint window that the calendar finds around now
  // (kNotASprintKey for a text without the key's form, kNotACalendarSprint
  // for a key of no such window).
  util::Status DismissSprintNotice(std::string_view key);
  util::Status RestoreNotice(std::string_view key);
  util::Status ForgetExpiredNotices();

 private:
  sprints::Instant now() const { return std::chrono::floor<std::chrono::seconds>(s_.appNow()); }
  SprintService& s_;
};

}  // namespace vorq::app
