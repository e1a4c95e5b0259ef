/*
 * Turns HTTP requests into calls on one shared LogService and its outcome into JSON. Each factory
 * returns a closure holding the service by reference, so the service must outlive the handlers. A
 * load or save the service refuses still goes out as a result with `success` false and a message;
 * plain-text errors are kept for requests or uploads that fail before the service is asked. Window
 * notices and statistics signals follow only once the log has changed or been saved.
 */
#include "app/log/log_routes.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <boost/describe.hpp>

#include "app/log/log_service.hpp"
#include "web/api.hpp"
#include "web/body_limit.hpp"
#include "web/multipart.hpp"
#include "config/config.hpp"
#include "logstore/files.hpp"
#include "util/fileio.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

struct LoadRequest {
  std::string path;
  bool warmSkedIfAutoLaunch = false;
};
BOOST_DESCRIBE_STRUCT(LoadRequest, (), (path, warmSkedIfAutoLaunch))

struct SaveRequest {
  bool force = false;
};
BOOST_DESCRIBE_STRUCT(SaveRequest, (), (force))

struct SaveAsRequest {
  std::string path;
  bool force = false;
};
BOOST_DESCRIBE_STRUCT(SaveAsRequest, (), (path, force))

struct PathRequest {
  std::string path;
};
BOOST_DESCRIBE_STRUCT(PathRequest, (), (path))

boost::json::value StatusWithGen(const LogService& log) {
  boost::json::object o;
  o["status"] = "ok";
  // Read after the reset in handleNewLog, so the caller gets the generation of the empty log and
  // not of the one it replaced.
  o["logGen"] = log.generation();
  return o;
}

}  // namespace

web::Handler handleFileLoad(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<LoadRequest>(r, w);
    if (!req || !web::requireUsablePath(w, "path", req->path)) return;
    // Both must agree: a request asking for warming is ignored while autoLaunchSkimmer is off in
    // the settings.
    bool warm = req->warmSkedIfAutoLaunch && log.settings()->autoLaunchSkimmer;
    LoadResult result = log.loadADIFFile(req->path, warm);
    if (result.success) log.signalStats();
    jsonResponse(w, result);
  };
}

web::Handler handleFileUpload(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    if (web::refuseOversizedBody(r, w)) return;
    auto file = web::multipartFile(r, "file");
    if (!file) return web::textError(w, 400, "Failed to read file: " + file.error().message());
    std::error_code ec;
    std::string tmpDir = std::filesystem::temp_directory_path(ec).string();
    if (ec) tmpDir = "/tmp";
    auto tmp = util::CreateTempFile(tmpDir, "vorq-upload-*.adi");
    if (!tmp) return web::textError(w, 500, "Failed to create temp file: " + tmp.error().message());
    // Declared once the file exists, so each return below unlinks it; the load has read the
    // contacts into memory by then.
    struct Cleanup {
      std::string path;
      ~Cleanup() { ::unlink(path.c_str()); }
    } cleanup{tmp->path};
    std::string_view data = file->content;
    // write may take only part of the data: of 10000 bytes with 4096 taken, 5904 stay for the next
    // turn. An interrupted call is simply repeated.
    while (!data.empty()) {
      ssize_t n = ::write(tmp->fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Kept before close, which may overwrite errno.
        std::string err = logstore::ErrnoText(errno);
        ::close(tmp->fd);
        return web::textError(w, 500, "Failed to write file: write " + tmp->path + ": " + err);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed before the load opens the file by name; some file systems report a failed write only
    // here.
    if (::close(tmp->fd) != 0)
      return web::textError(w, 500, "Failed to close temp file: close " + tmp->path + ": " + logstore::ErrnoText(errno));
    LoadResult result = log.loadADIFFile(tmp->path, false);
    // The temporary file is about to vanish, so the log must lose its path, watcher and recent
    // entry; a later plain save then asks for Save As. Nothing happens if another log has been
    // opened meanwhile.
    if (result.success) log.detachLogFromPath(tmp->path);
    jsonResponse(w, result);
  };
}

web::Handler handleNewLog(LogService& log) {
  return [&log](web::Request&, web::Response& w) {
    log.resetToEmptyLog();
    log.signalStats();
    web::jsonResponse(w, StatusWithGen(log));
  };
}

web::Handler handleCloseLog(LogService& log) { return handleNewLog(log); }

web::Handler handleStartupLog(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, log.ResolveStartupLog()); };
}

web::Handler handleGetLogPath(LogService& log) {
  return [&log](web::Request&, web::Response& w) {
    boost::json::object o;
    o["path"] = log.openLogPath();
    web::jsonResponse(w, o);
  };
}

web::Handler handleSaveFile(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<SaveRequest>(r, w);
    if (!req) return;
    // `force` skips only the check for a file changed or gone on disk; a log replaced during the
    // save is refused regardless.
    SaveResult result = log.SaveADIFFile(req->force);
    if (result.success) {
      boost::json::object data;
      data["filePath"] = result.filePath;
      data["qsoCount"] = result.qsoCount;
      log.broadcast("log-saved", boost::json::value(std::move(data)));
    }
    jsonResponse(w, result);
  };
}

web::Handler handleFileSaveAs(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<SaveAsRequest>(r, w);
    if (!req) return;
    if (req->path.empty()) return web::textError(w, 400, "Path is required");
    if (!web::requireUsablePath(w, "path", req->path)) return;
    // With false as last argument the target may differ from the log's present path, which becomes
    // `path` on success.
    web::jsonResponse(w, log.saveToPath(req->path, req->force, false));
  };
}

web::Handler handleRecentFiles(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, RecentFilesResult{log.recent().Load()}); };
}

web::Handler handleRemoveRecentFile(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<PathRequest>(r, w);
    if (!req || !web::requireUsablePath(w, "path", req->path)) return;
    log.recent().Remove(req->path);
    boost::json::object o;
    o["success"] = true;
    web::jsonResponse(w, o);
  };
}

}  // namespace vorq::app
