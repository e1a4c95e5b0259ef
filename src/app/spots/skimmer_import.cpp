#include "app/spots/skimmer_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/store.hpp"
#include "logger/logger.hpp"
#include "skimmer/cfg_file.hpp"
#include "util/fileio.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "web/api.hpp"
#include "web/body_limit.hpp"

namespace vorq::app {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kCfgName = "vorq_skimmer.cfg";

// Only $HOME names the user's home folder here: the file is the one the
// older program kept there.
util::Result<fs::path> homeFolder() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return util::fail("$HOME is not defined");
  return fs::path(h);
}

struct ImportBody {
  std::string path, contents, filename;
};

// One JSON value; keys of the wrong type make the body invalid.
std::optional<std::string> readBody(std::string_view body, ImportBody& out) {
  if (util::TrimSpace(body).empty()) return std::nullopt;
  json::stream_parser p;
  boost::system::error_code ec;
  std::size_t used = p.write_some(body.data(), body.size(), ec);
  if (!ec && !p.done()) p.finish(ec);
  if (ec) return "invalid JSON body: " + ec.message();
  if (!util::TrimSpace(body.substr(used)).empty()) return "trailing data after JSON body";
  json::value v = p.release();
  if (v.is_null()) return std::nullopt;
  auto* o = v.if_object();
  if (!o) return "invalid JSON body: expected an object";
  for (auto [key, field] : {std::pair{"path", &out.path}, {"contents", &out.contents}, {"filename", &out.filename}}) {
    auto it = o->find(key);
    if (it == o->end() || it->value().is_null()) continue;
    if (!it->value().is_string())
      return fmt::format("invalid JSON body: {} must be a string", key);
    *field = std::string(it->value().as_string());
  }
  return std::nullopt;
}

// An upload's temporary file, gone when the request ends.
struct TempFile {
  fs::path path;
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

web::Handler handleDetectSkimmerCfg() {
  return [](web::Request&, web::Response& w) {
    json::object o;
    auto home = homeFolder();
    if (!home) {
      o["found"] = false;
      o["path"] = "";
    } else {
      fs::path p = *home / kCfgName;
      struct stat st {};
      o["found"] = ::lstat(p.c_str(), &st) == 0;
      o["path"] = p.string();
    }
    web::jsonResponseValue(w, json::value(std::move(o)));
  };
}

web::Handler handleImportSkimmerCfg(config::Store& settings) {
  return [&settings](web::Request& r, web::Response& w) {
    // A body cut at its limit names no file to import, least of all the
    // one in the home folder that an empty body stands for.
    if (web::refuseOversizedBody(r, w)) return;
    ImportBody in;
    if (auto err = readBody(r.body(), in)) {
      web::textError(w, 400, *err);
      return;
    }
    TempFile temp;
    fs::path source;
    std::string sourceName;
    if (!in.contents.empty()) {
      // A TOML upload keeps its ending so that the reader takes its layout.
      bool toml = util::ToLower(in.filename).ends_with(".toml");
      std::string pattern = (fs::temp_directory_path() / (toml ? "vorq_skimmer-XXXXXX.toml" : "vorq_skimmer-XXXXXX.cfg")).string();
      int fd = ::mkstemps(pattern.data(), toml ? 5 : 4);  // exclusive, mode 0600
      if (fd < 0) {
        web::textError(w, 500, std::string("cannot create temp file: ") + std::strerror(errno));
        return;
      }
      temp.path = pattern;
      bool ok = util::WriteAll(fd, in.contents.data(), in.contents.size());
      int writeErr = errno;
      if (::close(fd) != 0 && ok) {
        ok = false;
        writeErr = errno;
      }
      if (!ok) {
        web::textError(w, 500, std::string("cannot write temp file: ") + std::strerror(writeErr));
        return;
      }
      source = temp.path;
      sourceName = in.filename.empty() ? "(uploaded file)" : in.filename;
    } else if (auto p = util::TrimSpace(in.path); !p.empty()) {
      source = std::string(p);
      sourceName = source.string();
    } else {
      auto home = homeFolder();
      if (!home) {
        web::textError(w, 500, "cannot resolve home directory: " + home.error().message());
        return;
      }
      source = *home / kCfgName;
      sourceName = source.string();
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
      web::textError(w, 404, "file not found: " + source.string());
      return;
    }
    // Read once, and only a regular file of a settings file's size: a pipe
    // or a device would hold the request, or pass for an empty file.
    auto text = skimmer::readCfgFile(source);
    if (!text) {
      web::textError(w, 400, text.error().message());
      return;
    }
    if (auto check = skimmer::validateSkimmerCfgTokens(source.string(), *text); !check) {
      web::textError(w, 400, check.error().message());
      return;
    }
    auto parsed = skimmer::parseConfig(source.string(), *text);
    if (parsed.error) {
      web::textError(w, 400, "parse failed: " + parsed.error->message());
      return;
    }
    // Importing a file that sets nothing would put the start values over
    // every choice the operator made.
    if (!parsed.anySetting) {
      web::textError(w, 400, fmt::format("{} holds no skimmer settings: none of its lines sets a key of the older "
                                         "skimmer program (MY_CALLSIGN, GOALS, BANDS, FRIENDS, ...)",
                                         sourceName));
      return;
    }
    config::SkimmerConfig record;
    auto skipped = skimmer::skimmerCfgToSettings(parsed.config, record);
    record.importedFromCfg = true;
    record.Normalize();
    const auto& goals = parsed.config.Goals;
    const auto& targets = parsed.config.Targets;
    auto saved = settings.UpdateConfig([&](config::Config& c) -> util::Status {
      record.mode = c.skimmerConfig.mode;
      record.watchLogPath = c.skimmerConfig.watchLogPath;
      c.skimmerConfig = record;
      if (!goals.empty()) c.skimmerGoals = goals;
      if (!targets.empty()) c.skimmerTargets = targets;
      return {};
    });
    if (!saved) {
      web::textError(w, 500, "save failed: " + saved.error().message());
      return;
    }
    // The spot processor and the sked poller follow the saved settings
    // through the settings observers of their room.
    logger::Printf("Skimmer: imported cfg from {} (skipped=[{}])", sourceName, fmt::join(skipped, " "));
    auto after = settings.LoadConfig();
    json::object o;
    o["success"] = true;
    o["path"] = sourceName;
    o["skipped"] = util::json::toValue(skipped);
    o["skimmerConfig"] = util::json::toValue(after->skimmerConfig);
    o["skimmerGoals"] = util::json::toValue(after->skimmerGoals);
    o["skimmerTargets"] = util::json::toValue(after->skimmerTargets);
    web::jsonResponseValue(w, json::value(std::move(o)));
  };
}

}  // namespace vorq::app
