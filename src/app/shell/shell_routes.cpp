/*
 * Builds the HTTP handlers through which the pages read the program's version, clock and
 * constants, open windows and links, store window geometry, send log events, use file dialogs and
 * ask about releases. A factory runs once when the routes are set up and returns a lambda that
 * runs for each request. The lambdas hold ShellService by reference, so the service must outlive
 * the route table, while the log locations are shared. Values that stay the same, such as the
 * constants, are computed in the factory; settings and log paths are read at each request. A
 * malformed request gets a 400, but a failed launch or dialog is a normal answer with success
 * false and an error text.
 */
#include "app/shell/shell_routes.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "web/body_limit.hpp"
#include "web/api.hpp"
#include "app/shell/shell_service.hpp"
#include "app/shell/diag_log.hpp"
#include "web/assets.hpp"
#include "app/shell/child_windows.hpp"
#include "app/core/api.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "platform/file_browser.hpp"
#include "platform/platform_variant.hpp"
#include "platform/process.hpp"
#include "util/band.hpp"
#include "util/fmt_text.hpp"
#include "util/json.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"
#include "util/validate.hpp"

#ifndef VORQ_TREE
// Stands in when the build defines no value, so that treeSHA is present in the version answer
// either way.
#define VORQ_TREE "0000000"
#endif

namespace vorq::app {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kDescription = "Log Manager for VORQ";

// Request records, members named as their JSON keys.
struct WindowOpenInput {
  std::string path;
  // Zero or less in either one asks for the default of that dimension.
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool switchLayout = false;
};
BOOST_DESCRIBE_STRUCT(WindowOpenInput, (), (path, width, height, switchLayout))

struct OpenURLInput {
  std::string url;
  // Chooses openFileWithSystem over openExternalURL for the link.
  bool system = false;
};
BOOST_DESCRIBE_STRUCT(OpenURLInput, (), (url, system))

struct FileDialogInput {
  // An empty mode counts as "open"; the default title treats every other mode as saving.
  std::string mode, filter, title;
};
BOOST_DESCRIBE_STRUCT(FileDialogInput, (), (mode, filter, title))

struct FileBrowseInput {
  std::string path, mode, filter;
};
BOOST_DESCRIBE_STRUCT(FileBrowseInput, (), (path, mode, filter))

struct FileMkdirInput {
  std::string path, name;
};
BOOST_DESCRIBE_STRUCT(FileMkdirInput, (), (path, name))

struct GeometryInput {
  std::string windowId;
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};
BOOST_DESCRIBE_STRUCT(GeometryInput, (), (windowId, x, y, width, height))

struct GeometryResetInput {
  // Both stay 0 when the request has no body, and are handed to the reset like that.
  std::int64_t availWidth = 0, availHeight = 0;
};
BOOST_DESCRIBE_STRUCT(GeometryResetInput, (), (availWidth, availHeight))

std::string copyrightNotice() {
  // The year is that of the UTC date. The version handler asks once when it is made, so a program
  // left running over New Year keeps showing the old year.
  const auto year = static_cast<int>(std::chrono::year_month_day(
                                         std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
                                         .year());
  return fmt::format("Copyright (c) 2019-{} Vorq Telegraph Society.\nAll rights reserved.", year);
}

}  // namespace

// Tells whether a path names an HTML page among the built-in assets; a query and fragment are
// allowed. For "/logentry.html?a=1#top" the part looked up is "/logentry.html".
bool isOwnPagePath(std::string_view path) {
  // The length test comes first, as it makes reading path[0] and path[1] valid. A second slash
  // would make the text a reference to another host, and browsers treat a backslash like a slash.
  if (path.size() < 2 || path[0] != '/' || path[1] == '/' || path.find('\\') != std::string_view::npos) return false;
  // Without "?" or "#" the search gives npos, and substr then takes the whole path.
  const auto page = path.substr(0, path.find_first_of("?#"));
  if (!page.ends_with(".html") || page.find("/../") != std::string_view::npos) return false;
  return web::assets::find(page) != nullptr;
}

// ---- identity and clock ----------------------------------------------------

web::Handler handleGetVersion(ShellService& shell, std::shared_ptr<const LogLocations> logs) {
  const std::string copyright = copyrightNotice();
  // What the running program is and where it runs stays the same while it
  // runs: read once, not from the file system at every ask (Config Details
  // waits for this answer among others).
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) exe = "unknown";
  const std::string variant = platform::PlatformVariant();
  return [&shell, logs, copyright, exe, variant](web::Request&, web::Response& w) {
    const auto cfg = shell.kernel().settings.LoadConfig();
    // Read once per request, so that the mode and the path in the same answer cannot disagree.
    const std::string awardLogPath = logs->awardLogPath();
    json::object v;
    v["version"] = kVersion;
    v["commitSHA"] = kCommit;
    v["commitDate"] = update::kCommitDate;
    v["treeSHA"] = VORQ_TREE;
    v["buildDate"] = kBuildDate;
    v["appVersion"] = kVersion;
    v["appName"] = kDisplayName;
    v["description"] = kDescription;
    v["platform"] = kPlatform;
    v["copyright"] = copyright;
    v["executablePath"] = exe;
    v["awardApplicationsPath"] = shell.kernel().paths.dataSubdir("AwardApplications");
    v["settingsFilePath"] = shell.kernel().paths.configPath();
    v["teamsFolderPath"] = shell.kernel().paths.dataSubdir("Teams");
    v["logFilePath"] = logs->openLogPath();
    // An empty path is what marks the award log as integrated.
    v["awardLogMode"] = awardLogPath.empty() ? "integrated" : "standalone";
    v["awardLogPath"] = awardLogPath;
    v["platformVariant"] = variant;
    jsonResponse(w, v);
  };
}

web::Handler handleGetCurrentTime(ShellService& shell) {
  return [&shell](web::Request&, web::Response& w) {
    // Cut to whole seconds because %S prints a fraction for a finer time: 14:05:09.7 must come out
    // as "14:05:09Z". The answer is a bare JSON string, not an object.
    auto t = std::chrono::floor<std::chrono::seconds>(shell.kernel().clock.now());
    jsonResponse(w, json::value(fmt::format("{:%H:%M:%S}Z", t)));
  };
}

web::Handler handleGetCurrentDate(ShellService& shell) {
  return [&shell](web::Request&, web::Response& w) {
    // Month, day and year without leading zeros: the third of February 2025 gives "2/3/2025". It
    // reads the same kernel clock as the time route, so the two agree on the day.
    const std::chrono::year_month_day d(std::chrono::floor<std::chrono::days>(shell.kernel().clock.now()));
    jsonResponse(w, json::value(fmt::format("{}/{}/{}", static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                                      static_cast<int>(d.year()))));
  };
}

// ---- windows and links ---------------------------------------------------------

web::Handler handleOpenWindow(ShellService& shell) {
  // The path is checked before anything is launched. launchChildWindow answers an empty id for a
  // window it started, or the id of one already open, which is then raised instead.
  return [&shell](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<WindowOpenInput>(r, w);
    if (!in) return;
    if (in->path.empty()) return web::textError(w, 400, "path is required");
    // The path is appended to the server's address: only a page of ours.
    if (!isOwnPagePath(in->path)) return web::textError(w, 400, "path must name a page of this program");
    // The page path goes into the browser's command line, where a NUL byte
    // would cut it.
    if (!web::requireUsablePath(w, "path", in->path)) return;
    std::int64_t width = in->width, height = in->height;
    // Each dimension falls back separately: 800 by 0 keeps the 800 and takes only the default
    // height. A page without a row in the size table uses the common fallback size.
    if (width <= 0 || height <= 0) {
      const auto& sizes = config::windowDefaultSizes();
      auto row = sizes.find(windowIDFromPath(in->path));
      const auto def = row != sizes.end() ? row->second : config::kFallbackWindowSize;
      if (width <= 0) width = def.width;
      if (height <= 0) height = def.height;
    }
    auto open = shell.launchChildWindow(in->path, static_cast<int>(width), static_cast<int>(height), in->switchLayout);
    if (!open) return jsonResponse(w, json::object{{"success", false}, {"error", open.error().message()}});
    // An empty id stops the expression early, so a window that was just started is not raised.
    const bool raised = !open->empty() && shell.bringChildToFront(*open);
    // The accessibility and automation keys have the same values in each successful answer; only
    // the first four keys depend on what happened.
    jsonResponse(w, json::object{{"success", true},
                           {"alreadyOpen", !open->empty()},
                           {"openWindowId", *open},
                           {"raised", raised},
                           {"accessibilityNeeded", false},
                           {"accessibilityPane", ""},
                           {"automationNeeded", false},
                           {"automationPane", ""}});
  };
}

web::Handler handleOpenExternalURL(ShellService& shell) {
  return [&shell](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<OpenURLInput>(r, w);
    if (!in) return;
    if (in->url.size() <= 7 || !in->url.starts_with("https://"))
      return web::textError(w, 400, "Only https:// URLs are allowed");
    auto st = in->system ? shell.openFileWithSystem(in->url) : shell.openExternalURL(in->url);
    if (!st) return jsonResponse(w, json::object{{"success", false}, {"error", st.error().message()}});
    jsonResponse(w, json::object{{"success", true}});
  };
}

web::Handler handleSaveWindowGeometry(ShellService& shell) {
  return [&shell](web::Request& r, web::Response& w) {
    // The limit belongs to the route: this one is registered with its own maximum and refusal
    // text. The answer is already written when this returns true, so the handler must only return.
    if (web::refuseOversizedBody(r, w)) return;
    GeometryInput in;
    auto v = util::json::parse(r.body());
    // The order of the tests matters: the value may be read only once parsing has succeeded, and
    // overlaid only once it is known to be an object.
    if (!v || !v->is_object() || !util::json::overlay(in, *v)) return web::textError(w, 400, "Invalid JSON");
    if (in.windowId.empty()) return web::textError(w, 400, "windowId is required");
    // Set before the checks below, so a report that is ignored gets the same 204 as one that is
    // saved. A window without a size or out of range is no mistake of the page.
    w.status = 204;
    if (in.width <= 0 || in.height <= 0) return;
    // The limits themselves are accepted: 9999 is stored and 10000 is not. Windows, for one, parks
    // a minimized window near -32000, and saving that would reopen it out of sight.
    if (in.x < -9999 || in.x > 9999 || in.y < -9999 || in.y > 9999) {
      logger::Printf("geometry save rejected for {}: off-screen/parked position ({},{})", util::Quote(in.windowId),
                     in.x, in.y);
      return;
    }
    shell.SaveWindowGeometry(in.windowId, in.x, in.y, in.width, in.height);
  };
}

web::Handler handleResetWindowGeometry(ShellService& shell) {
  return [&shell](web::Request& r, web::Response& w) {
    if (web::refuseOversizedBody(r, w)) return;
    GeometryResetInput in;
    // The body is optional. An empty or blank one, or a JSON null, resets with both sizes at 0.
    if (!util::TrimSpace(r.body()).empty()) {
      auto v = util::json::parse(r.body());
      // A null passes without the overlay, which is only tried for objects; a list, a number or
      // broken JSON is refused.
      if (!v || !(v->is_object() || v->is_null()) || (v->is_object() && !util::json::overlay(in, *v)))
        return web::textError(w, 400, "invalid request body");
    }
    if (auto st = shell.ResetWindowGeometry(in.availWidth, in.availHeight); !st) {
      return web::textError(w, 500, "Failed to save: " + st.error().message());
    }
    jsonResponse(w, json::object{{"success", true}});
  };
}

// ---- constants and validation ------------------------------------------------------

web::Handler handleGetConstants(std::string mapTilesURL) {
  // The whole answer is built here once, as the tables behind it do not change while the program
  // runs.
  json::object ranges;
  json::array valid;
  for (const auto& b : util::kBandPlan) {
    ranges[b.name] = json::object{{"min", b.lowMHz}, {"max", b.highMHz}};
    valid.emplace_back(b.name);
  }
  // The eleven standard bands are stored 160m..6m then "ALL"; the forms show
  // them from 6m down, "ALL" last.
  std::vector<std::string> standard;
  // Copies the names up to and including 6m, then stops. The result depends on the order of the
  // band plan: a band placed before 6m joins the standard list, one placed after it does not.
  for (const auto& b : util::kBandPlan) {
    standard.emplace_back(b.name);
    if (b.name == std::string_view("6m")) break;
  }
  std::reverse(standard.begin(), standard.end());
  standard.emplace_back("ALL");
  // Sorted in a copy, so the order of the shared table stays as it is.
  std::vector<std::string> states(util::kUSStates.begin(), util::kUSStates.end());
  std::sort(states.begin(), states.end());
  std::vector<std::string> provinces(util::kCanadianProvinces.begin(), util::kCanadianProvinces.end());
  std::sort(provinces.begin(), provinces.end());
  auto entry = [](std::string_view country, std::string_view dxcc) {
    return json::object{{"country", country}, {"dxcc", dxcc}};
  };
  // Five state codes map to a country entity of their own. The two defaults are there for the
  // remaining US states and the Canadian provinces. The entity numbers are sent as strings.
  json::object spc{{"AK", entry("Alaska", "6")},         {"HI", entry("Hawaii", "110")},
                   {"GU", entry("Guam", "103")},         {"PR", entry("Puerto Rico", "202")},
                   {"VI", entry("Virgin Is.", "285")},   {"usDefault", entry("United States", "291")},
                   {"caDefault", entry("Canada", "1")}};
  const json::value constants = json::object{{"bandFreqRanges", ranges},
                                             {"validBands", valid},
                                             {"standardBands", util::json::toValue(standard)},
                                             {"usStates", util::json::toValue(states)},
                                             {"canadianProvinces", util::json::toValue(provinces)},
                                             {"spcCountryMap", spc},
                                             {"mapTilesURL", mapTilesURL}};
  // The lambda owns its copy of the finished document, since the locals above are gone when a
  // request comes.
  return [constants](web::Request&, web::Response& w) { web::jsonResponse(w, constants); };
}

web::Handler handleClientLog() {
  return [](web::Request& r, web::Response& w) {
    // With logging off the body is not even looked at, so a malformed one gets 204 as well.
    if (!logger::Enabled()) {
      w.status = 204;
      return;
    }
    if (web::refuseOversizedBody(r, w)) return;
    auto v = util::json::parse(r.body());
    // Points into the document held by v, so v must not be reassigned once this is set. The
    // branches that turn v into an error leave it null.
    const json::array* events = nullptr;
    if (v && v->is_object()) {
      const auto* e = util::json::findKey(v->as_object(), "events");
      if (!e || e->is_null()) {
        events = nullptr;
      } else if (e->is_array()) {
        events = &e->as_array();
      } else {
        // Replacing the value by an error lets the single check below answer 400 for each kind of
        // bad body. {"events": 5} and a bare list end there, while {} and null are accepted with
        // nothing to log.
        v = util::fail("events is not a list");
      }
    } else if (v && !v->is_null()) {
      v = util::fail("not an object");
    }
    if (!v) {
      w.status = 400;
      return;
    }
    if (events) {
      for (const auto& e : *events) {
        // One odd entry is skipped without losing the others of the batch.
        if (!e.is_object()) continue;
        // The event is written as JSON text on its own log entry, shortened by CutForLog so that a
        // page cannot fill the log with one large event.
        logger::Printf("CLIENT: {}", util::CutForLog(util::json::toText(e)));
      }
    }
    w.status = 204;
  };
}

// ---- dialogs and the in-page file browser --------------------------------------------

web::Handler handleFileDialog(ShellService& shell, std::shared_ptr<const LogLocations> logs) {
  return [&shell, logs](web::Request& r, web::Response& w) {
    if (web::refuseOversizedBody(r, w)) return;
    // A body that cannot be read still opens an open dialog.
    FileDialogInput in;
    // The results are dropped on purpose: whatever could not be read leaves the defaults below to
    // apply.
    if (auto v = util::json::parse(r.body()); v && v->is_object()) (void)util::json::overlay(in, *v);
    if (in.mode.empty()) in.mode = "open";
    if (in.title.empty()) in.title = in.mode == "open" ? "Open File" : "Save File";
    std::string initial;
    // The dialog starts in the folder of the open log, else in that of the first recent log. With
    // neither, the start folder is passed on empty.
    if (auto log = logs->openLogPath(); !log.empty()) {
      initial = fs::path(log).parent_path().string();
    } else if (auto recent = logs->recentLogs(); !recent.empty()) {
      initial = fs::path(recent.front()).parent_path().string();
    }
    auto path = shell.dialogs.openFile(in.mode, in.filter, in.title, initial);
    // Three outcomes, told apart by the page through success and error: a failed dialog, an empty
    // path, which is reported as "cancelled", and a chosen file.
    if (!path) return jsonResponse(w, json::object{{"success", false}, {"path", ""}, {"error", path.error().message()}});
    if (path->empty()) return jsonResponse(w, json::object{{"success", false}, {"path", ""}, {"error", "cancelled"}});
    jsonResponse(w, json::object{{"success", true}, {"path", *path}});
  };
}

web::Handler handleFileBrowse(std::shared_ptr<const LogLocations> logs) {
  return [logs](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<FileBrowseInput>(r, w);
    if (!in) return;
    const std::string home = platform::HomeDir();
    // The check is made on the trimmed path with the home folder filled in, whereas browseFolder
    // below gets the text as it was sent, along with the home folder.
    if (!web::requireUsablePath(w, "path", platform::expandHomePath(std::string(util::TrimSpace(in->path)), home))) return;
    auto recent = logs->recentLogs();
    // Worked out at each request, as the open log and the recent logs may have changed since the
    // last one.
    const std::string defaultDir = platform::defaultFileBrowseDir(logs->openLogPath(),
                                                                  recent.empty() ? "" : recent.front(), home);
    const auto res = platform::browseFolder(in->path, in->filter, home, defaultDir);
    json::object v{{"success", res.success}, {"path", res.path}, {"parent", res.parent}, {"home", res.home}};
    // A null list means that no listing was made, which differs from the empty list of an empty
    // folder. The key is present either way.
    if (res.entries) {
      json::array entries;
      for (const auto& e : *res.entries) {
        json::object o{{"name", e.name}, {"path", e.path}, {"isDir", e.isDir}, {"selectable", e.selectable},
                       {"size", e.size}};
        // Optional texts are left out rather than sent empty, here and for defaultName and error
        // below.
        if (!e.modified.empty()) o["modified"] = e.modified;
        entries.push_back(std::move(o));
      }
      v["entries"] = std::move(entries);
    } else {
      v["entries"] = nullptr;
    }
    if (!res.defaultName.empty()) v["defaultName"] = res.defaultName;
    if (!res.error.empty()) v["error"] = res.error;
    jsonResponse(w, v);
  };
}

web::Handler handleFileMkdir() {
  return [](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<FileMkdirInput>(r, w);
    if (!in) return;
    const std::string home = platform::HomeDir();
    // The same check as for browsing, on the parent folder only; the new folder's name goes to
    // makeFolder as sent.
    if (!web::requireUsablePath(w, "path", platform::expandHomePath(std::string(util::TrimSpace(in->path)), home))) return;
    const auto res = platform::makeFolder(in->path, in->name, home);
    json::object v{{"success", res.success}};
    if (!res.path.empty()) v["path"] = res.path;
    if (!res.error.empty()) v["error"] = res.error;
    jsonResponse(w, v);
  };
}

// ---- counts diagnostic ------------------------------------------------------------

// ---- release check ----------------------------------------------------------------

web::Handler handleGetUpdateStatus(ShellService& shell) {
  return [&shell](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(shell.getUpdateResult())); };
}

// Answers with what requestAppUpdateCheck returns. The setting that turns the module's periodic
// check off is not consulted here, so a user can still ask by hand.
web::Handler handleCheckForUpdate(ShellService& shell) {
  return [&shell](web::Request&, web::Response& w) {
    jsonResponse(w, util::json::toValue(shell.requestAppUpdateCheck()));
  };
}

}  // namespace vorq::app
