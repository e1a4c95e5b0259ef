/*
 * Turns the contacts of the open log into export files, submission rows, history entries and
 * bonus-station scores for individual sprint occurrences. The operations work out a window from an
 * event type and month or from a key, copy the contacts that fall in it inside a log.read
 * callback, and do the scoring or file writing after the callback has returned. Contacts are
 * matched by the event tag they carry and by their UTC start time against a window whose end is
 * exclusive in the export. Export paths come either from the suggested name or from the caller,
 * and a caller's path passes checkExportPath before anything is written.
 */
#include "app/sprints/results_service.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "adif/writer.hpp"
#include "logstore/dx_state.hpp"
#include "util/fileio.hpp"
#include "util/text.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

namespace {

using namespace std::chrono;
using sprints::Instant;
namespace fs = std::filesystem;

// The day is dropped before stepping, so a short month cannot produce an invalid date: 31 March
// stepped by -1 is February, and January 2026 stepped by -1 is December 2025.
year_month monthStepped(Instant t, int step) {
  const year_month_day ymd{floor<days>(t)};
  return year_month{ymd.year(), ymd.month()} + months{step};
}

util::Result<sprints::Window> windowIn(std::string_view type, year_month ym) {
  // A chrono month converts explicitly to unsigned only, hence the two casts to reach int.
  return sprints::sprintWindowFor(type, static_cast<int>(static_cast<unsigned>(ym.month())),
                                  static_cast<int>(ym.year()));
}

std::string rfc3339(Instant t) { return util::FormatRFC3339(util::SysTime{t}); }

// Newest first by the start's text, as the windows list them.
template <typename Row>
void newestFirst(std::vector<Row>& rows) {
  // Comparing text gives time order because rfc3339 writes all starts in one UTC format with the
  // largest unit first. The stable sort keeps rows with equal starts in the order they were built:
  // kFullOrder for the submission list, key order for the history.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.startUtc > b.startUtc; });
}

// The pointers refer to elements of the given vector, so it must outlive them and must not grow or
// shrink while they are in use.
std::vector<const model::QSO*> refsOf(const std::vector<model::QSO>& qsos) {
  std::vector<const model::QSO*> refs;
  refs.reserve(qsos.size());
  for (const auto& q : qsos) refs.push_back(&q);
  return refs;
}

bool endsWithAdi(std::string_view name) {
  // The size has to exceed 4, so a bare ".adi" with no name before it is refused. The lower-casing
  // lets "X.ADI" through.
  return name.size() > 4 && util::ToLower(name.substr(name.size() - 4)) == ".adi";
}

}  // namespace

std::string sprintExportBaseName(std::string_view type, Instant start) {
  std::string t;
  for (char c : type) {
    if (c != '-') t += c;
  }
  if (t.empty()) t = "SPRINT";
  const year_month_day ymd{floor<days>(start)};
  // Year and month come from the start alone, so an occurrence running past the end of a month is
  // still filed under the month it began in.
  return fmt::format("{}-{:04d}-{:02d}.adi", t, static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()));
}

fs::path suggestSubmissionFilename(const fs::path& folder, std::string_view call, std::string_view type,
                                   Instant start) {
  std::string c = util::ToUpper(call);
  // A "/" left in the call would be read as a folder separator by the path join below: "QX1AB/P"
  // has to become "QX1AB-P" to stay one file name.
  std::replace(c.begin(), c.end(), '/', '-');
  if (c.empty()) c = "CALL";
  std::string contest(sprints::ContestIDFor(type));
  if (contest.empty()) contest = "VORQ-SPRINT";
  const year_month_day ymd{floor<days>(start)};
  return folder / fmt::format("{}-{}-{:04d}-{:02d}.adi", c, contest, static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()));
}

std::string sprintMonthText(Instant start) {
  static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
  const year_month_day ymd{floor<days>(start)};
  // month() counts from 1 and the table from 0, so January is 1 - 1 = index 0. The start must be a
  // real time point, which makes the month 1 to 12.
  return fmt::format("{} {:04d}", kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
}

// ---- the sprint folder and the export ----

fs::path SprintResultsService::getSprintDir() const {
  std::string logPath;
  // Only the path text is copied inside the callback. The folder follows the open log, so opening
  // a log elsewhere moves it.
  env_.log.read([&](const model::LogFile& log) { logPath = log.FilePath; });
  if (!logPath.empty()) return fs::path(logPath).parent_path() / "Sprints";
  return fs::path(env_.dataDir()) / "Sprints";
}

fs::path SprintResultsService::SuggestSprintExportFilename(std::string_view type, Instant start) const {
  return getSprintDir() / sprintExportBaseName(type, start);
}

// Makes the folder, copies the matching contacts, adjusts the copies and then writes them in one
// atomic step. The folder comes first so that an unusable one is reported before the log is read.
// Failures keep their kind where exportOccurrence needs it to choose a status.
util::Result<std::int64_t> SprintResultsService::writeFilteredSprintLog(const fs::path& path,
                                                                        std::string_view contestId, Instant start,
                                                                        Instant end) const {
  // An empty id would equal the empty tag of untagged contacts and export those instead.
  if (contestId.empty()) return util::fail("sprint event id is empty");
  // The folder is the program's own: one that another user made (or can
  // write) would let them choose where the export's name leads.
  if (auto made = util::MakeOwnFolder(path.parent_path(), 0755); !made) {
    const util::Error& e = made.error();
    if (e.is(util::kForeignFolder) || e.is(util::kUnreachableTarget)) {
      // The kind is passed along with the new text, because exportOccurrence answers these two
      // with 409 by looking at it.
      return util::fail(fmt::format("cannot write {}: {}", path.string(), e.message()), e.kind());
    }
    return util::fail(e.wrap("create sprint export directory"));
  }
  model::LogFile out;
  out.FilePath = path.string();
  env_.log.read([&](const model::LogFile& log) {
    for (const auto& q : log.QSOs) {
      // The match is exact and case-sensitive, and untagged contacts are left out even when they
      // lie inside the window.
      if (q.VorqEvent.view() != contestId) continue;
      const auto t = sprints::qsoDateTimeUTC(q);
      // The start belongs to the window and the end does not, so a contact at exactly the end time
      // is left out. One without a usable date and time is skipped.
      if (t && start <= *t && *t < end) out.QSOs.push_back(q);
    }
  });
  // This changes the contacts in place, so it has to work on the copies in out; the open log keeps
  // its values.
  logstore::clearDXCountryStates(out.QSOs);
  auto st = util::WriteFileAtomicFrom(
      path, [&out](util::ByteSink& sink) { return adif::WriteADIF(sink, out); }, 0644, true, util::WritePlace::kOwn);
  if (!st) {
    const util::Error& e = st.error();
    if (e.is(util::kNotRegularTarget) || e.is(util::kForeignFolder) || e.is(util::kUnreachableTarget)) {
      // Returned unchanged so the kind survives for the 409 in exportOccurrence. The failures
      // below are given a text naming the step that failed and end as 500.
      return std::unexpected(e);
    }
    if (e.is(util::kAtomicCreateFailed)) return util::fail("create temp export file: " + e.message());
    if (e.is(util::kAtomicCloseFailed) || e.is(util::kAtomicSyncFailed)) {
      return util::fail("close temp export file: " + e.message());
    }
    if (e.is(util::kAtomicRenameFailed)) return util::fail("rename export file: " + e.message());
    return util::fail("write export ADIF: " + e.message());
  }
  // Zero is a valid count: an occurrence without contacts still produces a file.
  return static_cast<std::int64_t>(out.QSOs.size());
}

// Runs the checks on the text first, then resolves the folders on disk, and last looks at the
// target itself. All refusals carry the same message, so the caller does not learn which check
// failed.
util::Result<fs::path> SprintResultsService::checkExportPath(std::string_view given) const {
  auto refuse = [] { return util::fail("export path must be an .adi file in the Sprints folder", &kExportBadPath); };
  const fs::path p(given);
  if (!p.is_absolute() || !p.has_filename()) return refuse();
  // Any ".." is refused before the path is resolved, even where it would lead back into the sprint
  // folder.
  for (const auto& part : p) {
    if (part == "..") return refuse();
  }
  const std::string name = p.filename().string();
  if (name == "." || !endsWithAdi(name)) return refuse();
  std::error_code ec;
  // The weak form resolves links in the part that exists and accepts a missing remainder, which a
  // first export needs because the folder may not have been made yet. Both sides are resolved the
  // same way, so two spellings of one folder compare equal.
  const fs::path folder = fs::weakly_canonical(getSprintDir(), ec);
  if (ec) return refuse();
  const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  // Equality, not a prefix test: a file in a subfolder such as Sprints/a/x.adi is refused too.
  if (ec || parent != folder) return refuse();
  const fs::path target = folder / name;
  // symlink_status does not follow links, so a link is seen as a link and refused even when it
  // points to a regular file. A missing target passes, as does a regular file, which the export
  // then replaces.
  const auto st = fs::symlink_status(target, ec);
  if (!ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::regular) return refuse();
  return target;
}

// Resolves the key to a window, settles the target, writes the file and maps failures to a status.
// Request errors are found before the writer runs, so a 400 leaves the disk untouched.
std::expected<SprintExportResult, SprintResultsService::ExportError> SprintResultsService::exportOccurrence(
    std::string_view keyText, std::string_view pathText) const {
  const std::string_view key = util::TrimSpace(keyText);
  if (key.empty()) return std::unexpected(ExportError{400, "sprintKey is required"});
  // The lookup depends on the current time as well as the key, so a well-formed key can still be
  // unknown.
  auto found = sprints::findSprintWindowByKey(key, nowSeconds());
  if (!found) return std::unexpected(ExportError{400, "unknown sprint key"});
  const std::string_view contest = sprints::ContestIDFor(found->type);
  if (contest.empty()) return std::unexpected(ExportError{400, "unknown sprint type"});
  const std::string_view given = util::TrimSpace(pathText);
  fs::path target;
  std::string shown;
  if (given.empty()) {
    target = SuggestSprintExportFilename(found->type, found->window.start);
    shown = target.string();
  } else {
    auto checked = checkExportPath(given);
    if (!checked) return std::unexpected(ExportError{400, checked.error().message()});
    target = *checked;
    // The result repeats the caller's own spelling of the path, while the file is written through
    // the resolved one in target.
    shown = std::string(given);
  }
  auto n = writeFilteredSprintLog(target, contest, found->window.start, found->window.end);
  // What sits at the suggested name is the folder's state, not a fault here.
  if (!n) {
    const util::Error& e = n.error();
    // These are the kinds writeFilteredSprintLog took care to keep; all others become 500.
    const bool refused = e.is(util::kNotRegularTarget) || e.is(util::kForeignFolder) || e.is(util::kUnreachableTarget);
    return std::unexpected(ExportError{refused ? 409u : 500u, e.message()});
  }
  return SprintExportResult{shown, *n};
}

// ---- the lists ----

SprintSubmitListResponse SprintResultsService::GetSprintSubmitList() const {
  SprintSubmitListResponse out;
  const auto cfg = env_.settings.LoadConfig();
  // Without a configuration the answer is an empty list, not an error.
  if (!cfg) return out;
  const Instant now = nowSeconds();

  // The latest occurrence of each type that has started (within 24 months).
  struct Row {
    std::string_view type;
    std::string_view contest;
    sprints::Window window;
    std::vector<model::QSO> bucket;
    std::int64_t untagged = 0;
  };
  std::vector<Row> rows;
  for (std::string_view type : sprints::kFullOrder) {
    // Walks back from the current month and stops at the first window that has started. In mid-May
    // 2026 a party held each June is passed over until k = 11, June 2025. A type with no started
    // window in the 24 months gets no row.
    for (int k = 0; k < 24; ++k) {
      auto w = windowIn(type, monthStepped(now, -k));
      if (!w || w->start > now) continue;
      rows.push_back(Row{type, sprints::ContestIDFor(type), *w, {}, 0});
      break;
    }
  }

  // Only the contacts the scorer keeps (its tag, started in its window) are
  // copied: the lock is held for the copy alone. The windows' days turn
  // away nearly all of the log by its date before anything else of a
  // contact is read.
  std::vector<sprints::DaySpan> days;
  for (const auto& r : rows) days.emplace_back(r.window);
  std::string teamStation;
  std::string fileCall;
  env_.log.read([&](const model::LogFile& log) {
    // In a team log the file name uses the operator's own call and the team's station is reported
    // separately. Otherwise the log's station names the file, with the configured call standing in
    // when it is blank.
    if (log.TeamLog) {
      teamStation = log.StationCallsign;
      fileCall = cfg->myCallsign;
    } else {
      fileCall = std::string(util::TrimSpace(log.StationCallsign));
      if (fileCall.empty()) fileCall = cfg->myCallsign;
    }
    for (const auto& q : log.QSOs) {
      const auto mayHold = [&q](const sprints::DaySpan& d) { return d.mayHold(q); };
      // The day check is only a coarse filter; the exact window test follows below, once the time
      // is known.
      if (std::none_of(days.begin(), days.end(), mayHold)) continue;
      const std::string_view tag = q.VorqEvent.view();
      // A tag that belongs to no known type is dropped here. An empty tag goes on, because
      // untagged contacts are counted per window.
      if (!tag.empty() && sprints::SprintTypeFor(tag).empty()) continue;
      const auto t = sprints::qsoDateTimeUTC(q);
      if (!t) continue;
      // There is no break, so an untagged contact lying in several overlapping windows is counted
      // in each of their rows.
      for (auto& r : rows) {
        if (!r.window.contains(*t)) continue;
        if (tag.empty()) {
          ++r.untagged;
        } else if (tag == r.contest) {
          r.bucket.push_back(q);
        }
      }
    }
  });

  // Kept in a local so the database behind db.get() stays alive for the whole scoring loop.
  const auto db = env_.members();
  const sprints::PointValues points = sprints::sprintPointValues(cfg.get());
  const fs::path folder = getSprintDir();
  for (const auto& r : rows) {
    SprintSubmitEvent e;
    e.sprintType = std::string(r.type);
    e.sprintLabel = std::string(sprints::sprintLabel(r.type));
    e.sprintMonth = sprintMonthText(r.window.start);
    e.sprintKey = sprints::sprintOccurrenceKey(r.type, r.window.start);
    e.startUtc = rfc3339(r.window.start);
    e.endUtc = rfc3339(r.window.end);
    e.scoreboard = sprints::scoreSprintFromBucket(env_.themes, r.type, r.window.start, r.window.end, r.bucket,
                                                  db.get(), points, sprints::defaultBonusCallFor(r.type));
    e.suggestedExportFilename = suggestSubmissionFilename(folder, fileCall, r.type, r.window.start).string();
    e.submitUrl = sprints::submitURLForType(r.type, env_.clubSiteURL);
    e.untaggedInWindow = r.untagged;
    out.events.push_back(std::move(e));
  }
  // The rows were built in kFullOrder, which is not by date, so they are sorted once they are
  // complete.
  newestFirst(out.events);
  out.teamStation = std::move(teamStation);
  return out;
}

// Sorts tagged contacts into one group per occurrence inside the read callback, then scores each
// group from its copies. Only occurrences with at least one contact appear.
std::vector<SprintHistoryEntry> SprintResultsService::GetSprintHistory() const {
  struct Group {
    std::string_view type;
    sprints::Window window;
    std::vector<model::QSO> qsos;
  };
  std::map<std::string, Group> groups;
  env_.log.read([&](const model::LogFile& log) {
    for (const auto& q : log.QSOs) {
      const std::string_view type = sprints::SprintTypeFor(q.VorqEvent.view());
      if (type.empty()) continue;
      const auto t = sprints::qsoDateTimeUTC(q);
      if (!t || year_month_day{floor<days>(*t)}.year() < year{2000}) continue;
      // The contact's own month is tried first, then the month before, since a window that opens
      // late on the last day of a month can run into the next. A contact in neither window is left
      // out.
      for (int step : {0, -1}) {
        auto w = windowIn(type, monthStepped(*t, step));
        if (!w || !w->contains(*t)) continue;
        // The first contact of an occurrence creates its group; later ones find the same key and
        // are added to it.
        auto [it, added] = groups.try_emplace(sprints::sprintOccurrenceKey(type, w->start), Group{type, *w, {}});
        it->second.qsos.push_back(q);
        break;
      }
    }
  });
  std::vector<SprintHistoryEntry> out;
  if (groups.empty()) return out;

  const auto db = env_.members();
  const sprints::PointValues points = sprints::sprintPointValues(env_.settings.LoadConfig().get());
  // Both lookups are built once from the raw database pointer and reused for all groups, so db has
  // to stay in scope through the loop.
  const sprints::LevelLookup levelOf = sprints::levelLookupFor(db.get());
  const sprints::SpcLookup spcOf = sprints::spcLookupFor(db.get());
  for (const auto& [key, g] : groups) {
    // These pointers lead into g.qsos, which must stay unchanged until computeSprintScore has run.
    const auto refs = refsOf(g.qsos);
    sprints::SprintScoreInput in;
    in.contacts = refs;
    in.sprintType = std::string(g.type);
    in.bonusCall = std::string(sprints::defaultBonusCallFor(g.type));
    in.start = g.window.start;
    in.levelOf = levelOf;
    in.spcOf = spcOf;
    in.points = points;
    in.theme = sprints::themeBonusFor(env_.themes, sprints::ContestIDFor(g.type), g.window.start, refs, spcOf);
    SprintHistoryEntry e;
    e.sprintType = std::string(g.type);
    e.sprintLabel = std::string(sprints::sprintLabel(g.type));
    e.sprintMonth = sprintMonthText(g.window.start);
    e.sprintKey = key;
    e.startUtc = rfc3339(g.window.start);
    e.scoreboard = sprints::computeSprintScore(in);
    out.push_back(std::move(e));
  }
  newestFirst(out);
  return out;
}

// Copies the occurrence's tagged contacts and rescores them with the given call. The key is used
// untrimmed, and nothing is stored, so each call starts from the log as it is then.
std::optional<sprints::ScoreboardResult> SprintResultsService::ScoreSprintBonusStation(std::string_view key,
                                                                                      std::string_view call) const {
  auto found = sprints::findSprintWindowByKey(key, nowSeconds());
  if (!found) return std::nullopt;
  const std::string_view contest = sprints::ContestIDFor(found->type);
  // The scorer keeps only the contacts started in the window: only those
  // are copied.
  std::vector<model::QSO> bucket;
  env_.log.read([&](const model::LogFile& log) {
    for (const auto& q : log.QSOs) {
      if (q.VorqEvent.view() != contest) continue;
      const auto t = sprints::qsoDateTimeUTC(q);
      if (t && found->window.contains(*t)) bucket.push_back(q);
    }
  });
  const auto db = env_.members();
  std::string bonus = util::ToUpper(util::TrimSpace(call));
  // A blank call falls back to the type's fixed station, which may itself be empty for a type that
  // has none.
  if (bonus.empty()) bonus = std::string(sprints::defaultBonusCallFor(found->type));
  return sprints::scoreSprintFromBucket(env_.themes, found->type, found->window.start, found->window.end, bucket,
                                        db.get(), sprints::sprintPointValues(env_.settings.LoadConfig().get()),
                                        bonus);
}

}  // namespace vorq::app
