/*
 * Serves the notes kept for a station: test, open, read, save, delete, and open their folder.
 * Testing and opening identify the station by callsign and member number, of which at least one
 * must be given, while reading, saving and deleting take a single identifier from the URL. The App
 * does the file work; the handlers check the input and translate errors into status codes.
 */
#include "app/handlers_notes.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include "web/api.hpp"
#include "app/app.hpp"
#include "logstore/notes.hpp"

namespace vorq::app {

namespace json = boost::json;

namespace {

struct NotesStationInput {
  std::string callsign;
  std::string vorq;
};
BOOST_DESCRIBE_STRUCT(NotesStationInput, (), (callsign, vorq))

struct NotesContentInput {
  std::string content;
};
BOOST_DESCRIBE_STRUCT(NotesContentInput, (), (content))

}  // namespace

web::Handler handleNotesExist(App& app) {
  return [&app](web::Request& req, web::Response& w) {
    NotesStationInput in;
    // decodeQuery writes the two values straight into the fields of `in`, so that object must be
    // declared first.
    if (!web::decodeQuery(req, w, {web::queryText("callsign", in.callsign), web::queryText("vorq", in.vorq)})) return;
    // One of the two is enough; the request is refused only when both are empty.
    if (in.callsign.empty() && in.vorq.empty()) return web::textError(w, 400, "callsign or vorq required");
    web::jsonResponse(w, json::value{{"exists", app.NotesExist(in.callsign, in.vorq)}});
  };
}

web::Handler handleOpenNotes(App& app) {
  return [&app](web::Request& req, web::Response& w) {
    auto in = web::decodeJSON<NotesStationInput>(req, w);
    if (!in) return;
    if (in->callsign.empty() && in->vorq.empty()) return web::textError(w, 400, "Callsign or VORQ number required");
    auto r = app.OpenNotes(in->callsign, in->vorq);
    if (!r) return web::textError(w, 500, "Failed to open notes: " + r.error().message());
    web::jsonResponse(w, *r);
  };
}

web::Handler handleGetNotes(App& app) {
  return [&app](web::Request& req, web::Response& w) {
    auto id = web::requireURLParam(req, w, "identifier");
    if (!id) return;
    auto r = app.GetNotes(*id);
    // Absent notes still name the file the first save will write.
    std::string filename = r ? r->filename : std::string();
    // Only the "missing" error leads to a derived name. Any other read error leaves the name
    // empty, and so does an identifier from which no file name can be made.
    if (!r && r.error().is(logstore::kNotesMissing)) filename = logstore::NotesFileName(*id).value_or("");
    json::object out;
    out["content"] = r ? r->content : std::string();
    out["filename"] = filename;
    // This flag tells the client whether notes were read: empty content with exists true is an
    // empty notes file, with exists false there was nothing to show.
    out["exists"] = r.has_value();
    web::jsonResponse(w, json::value(std::move(out)));
  };
}

web::Handler handleSaveNotes(App& app) {
  return [&app](web::Request& req, web::Response& w) {
    auto id = web::requireURLParam(req, w, "identifier");
    if (!id) return;
    auto in = decodeJSON<NotesContentInput>(req, w);
    if (!in) return;
    auto name = app.SaveNotes(*id, in->content);
    if (!name) {
      // A name that cannot be used is the request's fault.
      const int status = name.error().is(logstore::kNotesNameUnusable) ? 400 : 500;
      return web::textError(w, status, "Failed to save notes: " + name.error().message());
    }
    // The file name goes back to the client because SaveNotes chooses it from the identifier.
    web::jsonResponse(w, json::value{{"success", true}, {"filename", *name}});
  };
}

web::Handler handleDeleteNotes(App& app) {
  return [&app](web::Request& req, web::Response& w) {
    auto id = web::requireURLParam(req, w, "identifier");
    if (!id) return;
    if (auto st = app.DeleteNotes(*id); !st) return web::textError(w, 500, "Failed to delete notes: " + st.error().message());
    web::jsonResponse(w, json::value{{"success", true}});
  };
}

web::Handler handleOpenNotesFolder(App& app) {
  // The folder is asked for through a callable, so building the route does not touch it. The text
  // is the start of the error message for a folder that cannot be had.
  return web::makeOpenFolderHandler([&app] { return app.getNotesDir(); }, "Could not access Notes folder: ",
                               [&app](const std::string& path) { return app.openFileWithSystem(path); });
}

}  // namespace vorq::app
