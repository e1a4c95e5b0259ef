/*
 * Builds the HTTP handlers that carry a contact log in and out of the program: exports, downloads,
 * merges, the station identity, and the skipped-contact and import-note reports. Apart from the
 * text writer, the returned closures hold the LogService by reference, so the service must outlive
 * them. A typical request is decoded, checked, passed to the service and answered with the result
 * as JSON. The decoding and checking helpers take the response themselves, so a handler just
 * returns when one of them refuses. Both merge routes, by upload and by path, end in the same
 * answer helper.
 */
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "adif/writer.hpp"
#include "app/log/contact_routes.hpp"
#include "app/log/log_service.hpp"
#include "logstore/files.hpp"
#include "web/body_limit.hpp"
#include <fmt/format.h>
#include "web/multipart.hpp"
#include "platform/desktop.hpp"
#include "util/byte_sink.hpp"

namespace vorq::app {

namespace {

// The chosen contacts by serial (`uids`, as the main table holds them), or
// by position (`indices`) in the log as it stands when the export runs.
struct ExportSelectedRequest {
  std::vector<std::int64_t> indices;
  std::string format;
  std::vector<std::uint64_t> uids;
};
// Boost.Describe sees just the members listed here, so a new field has to be added to this list as
// well as to the struct.
BOOST_DESCRIBE_STRUCT(ExportSelectedRequest, (), (indices, format, uids))

struct ExportRequest {
  std::string format;
  std::string delimiter;
};
BOOST_DESCRIBE_STRUCT(ExportRequest, (), (format, delimiter))

struct PathRequest {
  std::string path;
};
BOOST_DESCRIBE_STRUCT(PathRequest, (), (path))

struct WriteTextRequest {
  std::string path;
  std::string content;
};
BOOST_DESCRIBE_STRUCT(WriteTextRequest, (), (path, content))

struct StationIdentityRequest {
  std::string station;
  // Capitalised because `operator` is a C++ keyword; the described name keeps the capital too.
  std::string Operator;
  // Optional, so that a request without the field stays distinct from one that sends 0.
  std::optional<std::uint64_t> logGen;
};
BOOST_DESCRIBE_STRUCT(StationIdentityRequest, (), (station, Operator, logGen))

void mergeAnswer(LogService& log, web::Response& w, std::string_view content) {
  auto res = log.MergeADIFFile(content);
  // Statistics are signalled only after a successful merge; a failed one still gets its result
  // sent back below.
  if (res.success) log.signalStats();
  web::jsonResponse(w, util::json::toValue(res));
}

// Wraps the platform's opener in a plain callable, the form in which the open-file routes below
// hand it on.
web::SystemOpener systemOpener() {
  return [](const std::string& path) { return platform::SystemOpener{}.open(path); };
}

}  // namespace

web::Handler handleExportSelected(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<ExportSelectedRequest>(r, w);
    if (!req) return;
    // Serials win: when a request carries both lists, the positions are ignored.
    if (!req->uids.empty()) return web::jsonResponse(w, util::json::toValue(log.ExportChosenQSOs(req->uids, req->format)));
    // An empty format counts as "adif". The match is exact, so "ADIF" takes the second branch.
    auto res = req->format.empty() || req->format == "adif"
                   ? log.ExportSelectedQSOs(req->indices)
                   : log.ExportSelectedQSOsWithFormat(req->indices, req->format);
    web::jsonResponse(w, util::json::toValue(res));
  };
}

web::Handler handleExport(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<ExportRequest>(r, w);
    if (!req) return;
    web::jsonResponse(w, util::json::toValue(log.ExportAllQSOs(req->format, req->delimiter)));
  };
}

web::Handler handleFileDownload(LogService& log) {
  return [&log](web::Request&, web::Response& w) {
    // The loop below edits this local object, so the fields it clears are cleared for the
    // download.
    auto copy = log.logCopy();
    // A loaded log that holds no contacts gets this answer too.
    if (copy.QSOs.empty()) return web::textError(w, 400, "No log file loaded");
    for (auto& q : copy.QSOs) clearDXCountryState(q);
    std::string text;
    util::StringSink sink(text);
    // The whole text is built in memory before any status is set, so a writer error can still
    // become a 500 instead of a download that breaks off.
    if (auto st = adif::WriteADIF(sink, copy); !st) {
      return web::textError(w, 500, "Failed to generate ADIF: " + st.error().message());
    }
    // Only the last path component is offered: a log at /home/op/logs/field.adi downloads as
    // field.adi, and a log without a path as log.adi.
    std::string name = copy.FilePath.empty() ? "log.adi" : std::filesystem::path(copy.FilePath).filename().string();
    // The name goes inside a quoted header value: no quotes or line breaks.
    std::erase_if(name, [](char c) { return c == '"' || c == '\r' || c == '\n' || c == '\\'; });
    w.status = 200;
    w.set("Content-Type", "application/x-adif");
    w.set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    w.body = std::move(text);
  };
}

web::Handler handleMergeFile(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    // A body cut at the upload limit cannot hold a whole file.
    if (web::refuseOversizedBody(r, w)) return;
    auto file = web::multipartFile(r, "file");
    if (!file) return web::textError(w, 400, "Failed to read file: " + file.error().message());
    mergeAnswer(log, w, file->content);
  };
}

web::Handler handleMergeFilePath(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<PathRequest>(r, w);
    if (!req) return;
    if (req->path.empty()) return web::textError(w, 400, "Path is required");
    if (!web::requireUsablePath(w, "path", req->path)) return;
    // The service's size limit for log files is handed to the reader. A failed read is reported as
    // JSON with success false, unlike the plain 400 for an empty path.
    auto text = readFileText(req->path, log.maxLogFileBytes());
    if (!text) {
      return web::jsonResponse(w, boost::json::value{{"success", false},
                                                {"message", "Failed to read file: " + text.error().message()}});
    }
    mergeAnswer(log, w, *text);
  };
}

web::Handler handleWriteTextFile(LogService&) {
  return [](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<WriteTextRequest>(r, w);
    // The order matters: the path is looked at only once the request is known to have decoded.
    if (!req || !web::requireUsablePath(w, "path", req->path)) return;
    // An empty string means the write succeeded; anything else is the error text for the caller.
    const std::string err = writeTextFile(req->path, req->content);
    if (!err.empty()) return web::jsonResponse(w, boost::json::value{{"success", false}, {"error", err}});
    web::jsonResponse(w, boost::json::value{{"success", true}});
  };
}

web::Handler handleGetChanges(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(log.GetChanges())); };
}

web::Handler handleGetLogStationIdentity(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, toJSON(log.GetLogStationIdentity())); };
}

web::Handler handleSetLogStationIdentity(LogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    if (web::refuseOversizedBody(r, w)) return;
    // A plain reader: a body that is not valid JSON is a refusal, not a 400.
    auto v = util::json::parse(r.body());
    StationIdentityRequest req;
    // The parse result is tested before it is dereferenced, and the overlay runs only on a JSON
    // object, so text such as [1] is refused here.
    if (!v || !v->is_object() || !util::json::overlay(req, *v)) {
      return web::jsonResponse(w, boost::json::value{{"success", false}, {"message", "Invalid request"}});
    }
    // A refusal by the service has the same shape as a malformed request, success false with a
    // message, so the caller reads one form for both.
    if (auto st = log.SetLogStationIdentity(req.logGen, req.station, req.Operator); !st) {
      return web::jsonResponse(w, boost::json::value{{"success", false}, {"message", st.error().message()}});
    }
    web::jsonResponse(w, boost::json::value{{"success", true}});
  };
}

web::Handler handleGetSkippedQSOs(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(log.GetSkippedQSOs())); };
}

web::Handler handleDownloadSkippedQSOs(LogService& log) {
  // The content is passed as a callable, not as text, so this function reads nothing itself when
  // the route is built.
  return web::makeDownloadFileHandler([&log] { return log.GetSkippedQSOsFileContent(); }, "AP_Skipped_Log_Entries.txt");
}

web::Handler handleOpenSkippedQSOs(LogService& log) {
  return web::makeOpenFileHandler([&log] { return log.GetSkippedQSOsFilePath(); }, systemOpener());
}

web::Handler handleGetImportNotes(LogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(log.GetImportNotes())); };
}

web::Handler handleDownloadImportNotesFile(LogService& log) {
  return web::makeDownloadFileHandler([&log] { return log.GetImportNotesFileContent(); }, "ADIF_Import_Notes.txt");
}

web::Handler handleOpenImportNotesFile(LogService& log) {
  return web::makeOpenFileHandler([&log] { return log.GetImportNotesFilePath(); }, systemOpener());
}

}  // namespace vorq::app
