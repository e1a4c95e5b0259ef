#include "app/handlers_notes.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include "app/api.hpp"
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

Handler handleNotesExist(App& app) {
  return [&app](Request& req, Response& w) {
    NotesStationInput in;
    if (!decodeQuery(req, w, {queryText("callsign", in.callsign), queryText("vorq", in.vorq)})) return;
    if (in.callsign.empty() && in.vorq.empty()) return textError(w, 400, "callsign or vorq required");
    jsonResponse(w, json::value{{"exists", app.NotesExist(in.callsign, in.vorq)}});
  };
}

Handler handleOpenNotes(App& app) {
  return [&app](Request& req, Response& w) {
    auto in = decodeJSON<NotesStationInput>(req, w);
    if (!in) return;
    if (in->callsign.empty() && in->vorq.empty()) return textError(w, 400, "Callsign or VORQ number required");
    auto r = app.OpenNotes(in->callsign, in->vorq);
    if (!r) return textError(w, 500, "Failed to open notes: " + r.error().message());
    jsonResponse(w, *r);
  };
}

Handler handleGetNotes(App& app) {
  return [&app](Request& req, Response& w) {
    auto id = requireURLParam(req, w, "identifier");
    if (!id) return;
    auto r = app.GetNotes(*id);
    // Absent notes still name the file the first save will write.
    std::string filename = r ? r->filename : std::string();
    if (!r && r.error().is(logstore::kNotesMissing)) filename = logstore::NotesFileName(*id).value_or("");
    json::object out;
    out["content"] = r ? r->content : std::string();
    out["filename"] = filename;
    out["exists"] = r.has_value();
    jsonResponse(w, json::value(std::move(out)));
  };
}

Handler handleSaveNotes(App& app) {
  return [&app](Request& req, Response& w) {
    auto id = requireURLParam(req, w, "identifier");
    if (!id) return;
    auto in = decodeJSON<NotesContentInput>(req, w);
    if (!in) return;
    auto name = app.SaveNotes(*id, in->content);
    if (!name) {
      // A name that cannot be used is the request's fault.
      const int status = name.error().is(logstore::kNotesNameUnusable) ? 400 : 500;
      return textError(w, status, "Failed to save notes: " + name.error().message());
    }
    jsonResponse(w, json::value{{"success", true}, {"filename", *name}});
  };
}

Handler handleDeleteNotes(App& app) {
  return [&app](Request& req, Response& w) {
    auto id = requireURLParam(req, w, "identifier");
    if (!id) return;
    if (auto st = app.DeleteNotes(*id); !st) return textError(w, 500, "Failed to delete notes: " + st.error().message());
    jsonResponse(w, json::value{{"success", true}});
  };
}

Handler handleOpenNotesFolder(App& app) {
  return makeOpenFolderHandler([&app] { return app.getNotesDir(); }, "Could not access Notes folder: ",
                               [&app](const std::string& path) { return app.openFileWithSystem(path); });
}

}  // namespace vorq::app
