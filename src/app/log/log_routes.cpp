#include "app/log/log_routes.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <boost/describe.hpp>

#include "app/log/log_service.hpp"
#include "web/api.hpp"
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

// The value of a header parameter such as boundary="x" or name=file.
std::string HeaderParam(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto semi = header.find(';', pos);
    std::string_view part = util::TrimSpace(header.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    pos = semi == std::string_view::npos ? header.size() : semi + 1;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!util::EqualFoldASCII(util::TrimSpace(part.substr(0, eq)), name)) continue;
    std::string_view v = util::TrimSpace(part.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return {};
}

boost::json::value StatusWithGen(const LogService& log) {
  boost::json::object o;
  o["status"] = "ok";
  o["logGen"] = log.generation();
  return o;
}

}  // namespace

util::Result<std::string> multipartFile(const web::Request& r, std::string_view field) {
  std::string_view type = r.header("Content-Type");
  auto semi = type.find(';');
  if (!util::EqualFoldASCII(util::TrimSpace(type.substr(0, semi)), "multipart/form-data"))
    return util::fail("request Content-Type isn't multipart/form-data");
  std::string boundary = HeaderParam(semi == std::string_view::npos ? "" : type.substr(semi + 1), "boundary");
  if (boundary.empty()) return util::fail("no multipart boundary param in Content-Type");
  std::string_view body = r.body();
  std::string delim = "--" + boundary;
  auto pos = body.find(delim);
  while (pos != std::string_view::npos) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    auto headersStart = body.find("\r\n", pos);
    if (headersStart == std::string_view::npos) break;
    headersStart += 2;
    auto headersEnd = body.find("\r\n\r\n", headersStart);
    if (headersEnd == std::string_view::npos) break;
    std::string_view headers = body.substr(headersStart, headersEnd - headersStart);
    auto dataStart = headersEnd + 4;
    auto next = body.find("\r\n" + delim, dataStart);
    if (next == std::string_view::npos) return util::fail("multipart: NextPart: EOF");
    std::string disposition;
    for (std::size_t l = 0; l < headers.size();) {
      auto e = headers.find("\r\n", l);
      std::string_view line = headers.substr(l, e == std::string_view::npos ? std::string_view::npos : e - l);
      l = e == std::string_view::npos ? headers.size() : e + 2;
      auto colon = line.find(':');
      if (colon != std::string_view::npos && util::EqualFoldASCII(util::TrimSpace(line.substr(0, colon)), "Content-Disposition"))
        disposition = std::string(line.substr(colon + 1));
    }
    if (HeaderParam(disposition, "name") == field && !HeaderParam(disposition, "filename").empty())
      return std::string(body.substr(dataStart, next - dataStart));
    pos = next + 2;
  }
  return util::fail("http: no such file");
}

web::Handler handleFileLoad(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<LoadRequest>(r, w);
    if (!req || !web::requireUsablePath(w, "path", req->path)) return;
    bool warm = req->warmSkedIfAutoLaunch && log.settings()->autoLaunchSkimmer;
    LoadResult result = log.loadADIFFile(req->path, warm);
    if (result.success) log.signalStats();
    jsonResponse(w, result);
  };
}

web::Handler handleFileUpload(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    if (r.bodyError) return web::textError(w, 400, "Failed to read file: " + *r.bodyError);
    auto content = multipartFile(r, "file");
    if (!content) return web::textError(w, 400, "Failed to read file: " + content.error().message());
    std::error_code ec;
    std::string tmpDir = std::filesystem::temp_directory_path(ec).string();
    if (ec) tmpDir = "/tmp";
    auto tmp = util::CreateTempFile(tmpDir, "vorq-upload-*.adi");
    if (!tmp) return web::textError(w, 500, "Failed to create temp file: " + tmp.error().message());
    struct Cleanup {
      std::string path;
      ~Cleanup() { ::unlink(path.c_str()); }
    } cleanup{tmp->path};
    std::string_view data = *content;
    while (!data.empty()) {
      ssize_t n = ::write(tmp->fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::string err = logstore::ErrnoText(errno);
        ::close(tmp->fd);
        return web::textError(w, 500, "Failed to write file: write " + tmp->path + ": " + err);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(tmp->fd) != 0)
      return web::textError(w, 500, "Failed to close temp file: close " + tmp->path + ": " + logstore::ErrnoText(errno));
    LoadResult result = log.loadADIFFile(tmp->path, false);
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
