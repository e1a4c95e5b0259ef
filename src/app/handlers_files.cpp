/*
 * Connects the routes for exporting, downloading, merging and writing files, for the station
 * identity and for the import leftovers with the operations behind them. A handler decodes its
 * request, stops if that fails, runs the operation and turns the result into an answer. The two
 * merge routes differ only in where the text comes from, an upload or a path on disk, and meet in
 * mergeAnswer. Handlers hold the App by reference, so it must outlive them.
 */
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "adif/writer.hpp"
#include "app/app.hpp"
#include "logstore/files.hpp"
#include "app/app_files.hpp"
#include "app/handlers_qso.hpp"
#include "web/multipart.hpp"
#include "app/qso_input.hpp"
#include "platform/desktop.hpp"
#include "util/byte_sink.hpp"

namespace vorq::app {

namespace {

struct ExportSelectedRequest {
  std::vector<std::int64_t> indices;
  std::string format;
};
BOOST_DESCRIBE_STRUCT(ExportSelectedRequest, (), (indices, format))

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
  // The lower-case spelling is a reserved word in C++ and cannot name a member.
  std::string Operator;
  std::optional<std::uint64_t> logGen;
};
BOOST_DESCRIBE_STRUCT(StationIdentityRequest, (), (station, Operator, logGen))

void mergeAnswer(App& app, web::Response& w, std::string_view content) {
  auto res = MergeADIFFile(app, content);
  // Only a merge that succeeded changes the statistics; the result itself is sent in both cases.
  if (res.success) app.signalStats();
  web::jsonResponse(w, util::json::toValue(res));
}

// Adapts the platform's opener to the callable that makeOpenFileHandler takes, with a fresh opener
// for each call.
web::SystemOpener systemOpener() {
  return [](const std::string& path) { return platform::SystemOpener{}.open(path); };
}

}  // namespace

web::Handler handleExportSelected(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<ExportSelectedRequest>(r, w);
    // The decoder has already written the error answer when it yields nothing, so a bare return is
    // enough here and in the other handlers.
    if (!req) return;
    // An empty format means ADIF. The comparison is exact, so "ADIF" in capitals goes to the
    // variant with a format, just like any other name.
    auto res = req->format.empty() || req->format == "adif"
                   ? ExportSelectedQSOs(app, req->indices)
                   : ExportSelectedQSOsWithFormat(app, req->indices, req->format);
    web::jsonResponse(w, util::json::toValue(res));
  };
}

web::Handler handleExport(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<ExportRequest>(r, w);
    if (!req) return;
    web::jsonResponse(w, util::json::toValue(ExportAllQSOs(app, req->format, req->delimiter)));
  };
}

web::Handler handleFileDownload(App& app) {
  return [&app](web::Request&, web::Response& w) {
    // The lambda returns by value, so this is a separate copy of the log. The clearing and the
    // ADIF writing below work on that copy, after Read has returned.
    auto copy = app.logArea.openLog.Read([](const auto& v) { return v.log(); });
    if (copy.QSOs.empty()) return web::textError(w, 400, "No log file loaded");
    for (auto& q : copy.QSOs) clearDXCountryState(q);
    std::string text;
    util::StringSink sink(text);
    // The whole text is built in memory before any header is set, so a failure can still be
    // answered with a clean 500 instead of a broken download.
    if (auto st = adif::WriteADIF(sink, copy); !st) {
      return web::textError(w, 500, "Failed to generate ADIF: " + st.error().message());
    }
    // A log that has no path yet is offered as "log.adi"; otherwise only the last part of the path
    // is shown, so "/logs/2024/my.adi" becomes "my.adi".
    std::string name = copy.FilePath.empty() ? "log.adi" : std::filesystem::path(copy.FilePath).filename().string();
    // The name goes inside a quoted header value: no quotes or line breaks.
    std::erase_if(name, [](char c) { return c == '"' || c == '\r' || c == '\n' || c == '\\'; });
    w.status = 200;
    w.set("Content-Type", "application/x-adif");
    w.set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    w.body = std::move(text);
  };
}

web::Handler handleMergeFile(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    // A body cut at the upload limit cannot hold a whole file.
    if (r.bodyError) return web::textError(w, 400, "Failed to read file: " + *r.bodyError);
    auto file = web::multipartFile(r, "file");
    if (!file) return web::textError(w, 400, "Failed to read file: " + file.error().message());
    mergeAnswer(app, w, file->content);
  };
}

web::Handler handleMergeFilePath(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<PathRequest>(r, w);
    if (!req) return;
    if (req->path.empty()) return web::textError(w, 400, "Path is required");
    // requireUsablePath writes the refusal itself when it returns false.
    if (!web::requireUsablePath(w, "path", req->path)) return;
    auto text = readFileText(req->path);
    // A file that cannot be read is reported as JSON with success false, whereas an empty path
    // above is a plain 400.
    if (!text) {
      return web::jsonResponse(w, boost::json::value{{"success", false},
                                                {"message", "Failed to read file: " + text.error().message()}});
    }
    mergeAnswer(app, w, *text);
  };
}

web::Handler handleWriteTextFile(App&) {
  return [](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<WriteTextRequest>(r, w);
    if (!req || !web::requireUsablePath(w, "path", req->path)) return;
    // The error comes back as text; an empty string means that the file was written.
    const std::string err = writeTextFile(req->path, req->content);
    if (!err.empty()) return web::jsonResponse(w, boost::json::value{{"success", false}, {"error", err}});
    web::jsonResponse(w, boost::json::value{{"success", true}});
  };
}

web::Handler handleGetChanges(App& app) {
  return [&app](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(GetChanges(app))); };
}

web::Handler handleGetLogStationIdentity(App& app) {
  return [&app](web::Request&, web::Response& w) { web::jsonResponse(w, toJSON(GetLogStationIdentity(app))); };
}

web::Handler handleSetLogStationIdentity(App& app) {
  return [&app](web::Request& r, web::Response& w) {
    // A plain reader: a body that is not valid JSON is a refusal, not a 400.
    auto v = util::json::parse(r.body());
    StationIdentityRequest req;
    // The order matters: the parse result may be read only once it is known to hold a value, and
    // overlay gets only an object. All three failures share one message.
    if (!v || !v->is_object() || !util::json::overlay(req, *v)) {
      return web::jsonResponse(w, boost::json::value{{"success", false}, {"message", "Invalid request"}});
    }
    // logGen is passed on as received, so a request without it reaches the operation as an empty
    // optional.
    if (auto st = SetLogStationIdentity(app, req.logGen, req.station, req.Operator); !st) {
      return web::jsonResponse(w, boost::json::value{{"success", false}, {"message", st.error().message()}});
    }
    web::jsonResponse(w, boost::json::value{{"success", true}});
  };
}

web::Handler handleGetSkippedQSOs(App& app) {
  return [&app](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(GetSkippedQSOs(app))); };
}

web::Handler handleDownloadSkippedQSOs(App& app) {
  // The content comes from a callable rather than a finished string, so building the route does
  // not read the file. The last argument is the name offered for the download.
  return web::makeDownloadFileHandler([&app] { return GetSkippedQSOsFileContent(app); }, "AP_Skipped_Log_Entries.txt");
}

web::Handler handleOpenSkippedQSOs(App& app) {
  // The file opens in a program on the machine where this process runs; it is not sent to the
  // client.
  return web::makeOpenFileHandler([&app] { return GetSkippedQSOsFilePath(app); }, systemOpener());
}

web::Handler handleGetImportNotes(App& app) {
  return [&app](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(GetImportNotes(app))); };
}

web::Handler handleDownloadImportNotesFile(App& app) {
  return web::makeDownloadFileHandler([&app] { return GetImportNotesFileContent(app); }, "ADIF_Import_Notes.txt");
}

web::Handler handleOpenImportNotesFile(App& app) {
  return web::makeOpenFileHandler([&app] { return GetImportNotesFilePath(app); }, systemOpener());
}

}  // namespace vorq::app
