// The team's live sprint score: the club's sprint scoring over every contact
// of the team log in the event window, for the event the operator takes
// part in, or else for the open team log's own event, named by its file.
#include <algorithm>
#include <charconv>
#include <filesystem>

#include "app/teams/teams_service.hpp"
#include "util/json.hpp"

namespace vorq::app::teams {

namespace json = boost::json;

namespace {

// Rounds up, which keeps half-open window tests exact for contact times in whole seconds: with a
// start of 18:00:00.4, a contact at 18:00:00 is before it and one at 18:00:01 is not, just as with
// the rounded 18:00:01. The end works the same way.
sprints::Instant wholeSecond(util::SysTime t) { return std::chrono::ceil<std::chrono::seconds>(t); }

// The first ten characters of an RFC 3339 time are its date, as in 2026-03-14.
std::string dateOf(util::SysTime t) { return util::FormatRFC3339(t).substr(0, 10); }

// The sprint type of a contest id as event labels and team log names begin
// with it; empty for any other word.
std::string_view typeOfWord(std::string_view word) { return sprints::SprintTypeFor(word); }

// Reads exactly `n` digits.
bool digits(std::string_view s, int& out) {
  // from_chars alone would take a leading minus and stop quietly at the first character that is no
  // digit, so the whole text is checked first. A number too large for int fails through the error
  // code.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc{};
}

}  // namespace

json::value ToJSON(const TeamsScoreboardResult& r) {
  json::object o{{"available", r.available}};
  // Apart from "available", each field is left out when it is unset, so a reader must take a
  // missing key as false or empty.
  if (r.stale) o["stale"] = true;
  if (!r.station.empty()) o["station"] = r.station;
  if (!r.label.empty()) o["label"] = r.label;
  if (!r.sprintType.empty()) o["sprintType"] = r.sprintType;
  if (!r.start.empty()) o["start"] = r.start;
  if (r.scoreboard) o["scoreboard"] = util::json::toValue(*r.scoreboard);
  return o;
}

std::string_view teamsBonusStation(std::string_view type) { return sprints::defaultBonusCallFor(type); }

std::optional<TeamsLogEvent> teamsEventFromLogName(std::string_view path) {
  const std::string name = std::filesystem::path(std::string(path)).filename().string();
  const std::size_t cut = name.find('_');
  // The type is the word ahead of the first underscore; a name without one, or with an unknown
  // word there, is no event.
  if (cut == std::string::npos) return std::nullopt;
  const std::string_view type = typeOfWord(std::string_view(name).substr(0, cut));
  if (type.empty()) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(cut + 1);
  // At least seven characters must follow the underscore, which also keeps the reads at 4 and 5 in
  // range. From "2026-03-14" come year 2026 and month 3; the day is not looked at, as type, month
  // and year settle the window.
  if (rest.size() <= 6) return std::nullopt;
  int year = 0, month = 0;
  if (rest[4] != '-' || !digits(rest.substr(0, 4), year) || !digits(rest.substr(5, 2), month)) return std::nullopt;
  auto w = sprints::sprintWindowFor(type, month, year);
  if (!w) return std::nullopt;
  return TeamsLogEvent{.type = std::string(type), .start = w->start, .end = w->end};
}

TeamsScoreboardResult TeamsService::TeamsScoreboard() const {
  std::shared_ptr<Session> s = teamsSession();
  // Without a session, a running event or participation, the open log's own event is scored. Once
  // an event is chosen below, a failure gives an unavailable result and does not fall back to the
  // open log.
  if (!s || !teamsParticipating()) return teamsLogScoreboard();
  const vorq::teams::SessionSnapshot snap = s->Snapshot();
  if (!snap.session) return teamsLogScoreboard();
  const vorq::teams::EventWindow& ev = snap.session->event;
  // A label without a space is taken whole, since find then gives npos.
  const std::string_view type = typeOfWord(ev.label.substr(0, ev.label.find(' ')));
  if (type.empty() || !env_.scoreSprint) return {};
  const TeamsSessionQSOs got = teamsSessionQSOs(ev.start, ev.end);
  if (!got.ok) return {};
  auto score = env_.scoreSprint(type, wholeSecond(ev.start), wholeSecond(ev.end), got.qsos, teamsBonusStation(type));
  if (!score) return {};
  return {.available = true,
          .stale = got.fromDisk && teamsParticipating(),
          .station = snap.station,
          .label = ev.label,
          .sprintType = std::string(type),
          .start = dateOf(ev.start),
          .scoreboard = std::move(score)};
}

TeamsScoreboardResult TeamsService::teamsLogScoreboard() const {
  if (!env_.log || !env_.scoreSprint) return {};
  std::string path, station;
  bool team = false;
  // The log is read twice: here for its path and station only, and again for the contacts once the
  // file name has given a window. No contact is copied for a log that turns out not to be a team
  // log.
  env_.log->read([&](const model::LogFile& l) {
    team = l.TeamLog && !l.FilePath.empty();
    path = l.FilePath;
    station = l.StationCallsign;
  });
  if (!team) return {};
  const std::optional<TeamsLogEvent> ev = teamsEventFromLogName(path);
  if (!ev) return {};
  const sprints::Instant start = wholeSecond(ev->start), end = wholeSecond(ev->end);
  std::vector<model::QSO> bucket;
  env_.log->read([&](const model::LogFile& l) {
    // A log opened in between scores nothing rather than another log.
    if (l.FilePath != path) return;
    for (const model::QSO& q : l.QSOs) {
      // A contact whose time cannot be read is skipped. The start belongs to the window and the
      // end does not, so a contact in the end's own second is left out.
      const auto t = sprints::qsoDateTimeUTC(q);
      if (t && *t >= start && *t < end) bucket.push_back(q);
    }
  });
  // Scoring works on the copied contacts, after the read of the log has ended.
  auto score = env_.scoreSprint(ev->type, start, end, bucket, teamsBonusStation(ev->type));
  if (!score) return {};
  return {.available = true,
          .station = station,
          .label = teamsEventLabel(ev->type, ev->start),
          .sprintType = ev->type,
          .start = dateOf(ev->start),
          .scoreboard = std::move(score)};
}

}  // namespace vorq::app::teams
