/*
 * Turns requests about station notes into NotesService calls, and their results into JSON or a
 * text error. A handler reads its input, stops if that fails, then calls the service and maps the
 * outcome to a status. The exists and open handlers pass a callsign or member number and let the
 * service work out the identifier. The read, save and delete handlers take that identifier from
 * the path, as an earlier open answered it.
 */
#include "app/log/notes_routes.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include "app/log/notes_service.hpp"
#include "logstore/notes.hpp"
#include "platform/desktop.hpp"
#include "util/fileio.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace json = boost::json;

namespace {

struct NotesStationInput {
  std::string callsign;
  std::string vorq;
};
// A member missing from this list is invisible to code that works from the description, so a new
// key has to be added here as well.
BOOST_DESCRIBE_STRUCT(NotesStationInput, (), (callsign, vorq))

struct NotesContentInput {
  std::string content;
};
BOOST_DESCRIBE_STRUCT(NotesContentInput, (), (content))

}  // namespace

web::Handler handleNotesExist(NotesService& notes) {
  return [&notes](web::Request& req, web::Response& w) {
    NotesStationInput in;
    if (!web::decodeQuery(req, w, {web::queryText("callsign", in.callsign), web::queryText("vorq", in.vorq)})) return;
    // One of the two is enough: the service looks up a missing number by the call, and falls back
    // to the call when none is found.
    if (in.callsign.empty() && in.vorq.empty()) return web::textError(w, 400, "callsign or vorq required");
    web::jsonResponse(w, json::value{{"exists", notes.NotesExist(in.callsign, in.vorq)}});
  };
}

web::Handler handleOpenNotes(NotesService& notes) {
  return [&notes](web::Request& req, web::Response& w) {
    auto in = web::decodeJSON<NotesStationInput>(req, w);
    if (!in) return;
    if (in->callsign.empty() && in->vorq.empty()) return web::textError(w, 400, "Callsign or VORQ number required");
    // Opening is more than a read: when call and number are both known, notes kept under the call
    // are first moved to the number's file.
    auto r = notes.OpenNotes(in->callsign, in->vorq);
    if (!r) return web::textError(w, 500, "Failed to open notes: " + r.error().message());
    web::jsonResponse(w, *r);
  };
}

web::Handler handleGetNotes(NotesService& notes) {
  return [&notes](web::Request& req, web::Response& w) {
    auto id = web::requireURLParam(req, w, "identifier");
    if (!id) return;
    auto r = notes.GetNotes(*id);
    // Absent notes still name the file the first save will write.
    std::string filename = r ? r->filename : std::string();
    // GetNotes also reports kNotesMissing for an identifier that gives no file name; value_or then
    // leaves the name empty.
    if (!r && r.error().is(logstore::kNotesMissing)) filename = logstore::NotesFileName(*id).value_or("");
    json::object out;
    out["content"] = r ? r->content : std::string();
    out["filename"] = filename;
    out["exists"] = r.has_value();
    web::jsonResponse(w, json::value(std::move(out)));
  };
}

web::Handler handleSaveNotes(NotesService& notes) {
  return [&notes](web::Request& req, web::Response& w) {
    auto id = web::requireURLParam(req, w, "identifier");
    if (!id) return;
    auto in = decodeJSON<NotesContentInput>(req, w);
    if (!in) return;
    auto name = notes.SaveNotes(*id, in->content);
    if (!name) {
      // A name that cannot be used is the request's fault; a folder or a
      // link of another user's in the way is refused, not a fault here.
      const util::Error& e = name.error();
      int status = 500;
      if (e.is(logstore::kNotesNameUnusable)) {
        status = 400;
      } else if (e.is(util::kForeignFolder) || e.is(util::kUnreachableTarget)) {
        status = 409;
      }
      // The store's own write failures already open with its lower-case
      // "failed to save notes: "; the answer says it once.
      std::string_view cause = name.error().message();
      // Only a leading match is cut: "failed to save notes: disk full" is answered as "Failed to
      // save notes: disk full".
      if (constexpr std::string_view said = "failed to save notes: "; cause.starts_with(said)) cause.remove_prefix(said.size());
      return web::textError(w, status, "Failed to save notes: " + std::string(cause));
    }
    web::jsonResponse(w, json::value{{"success", true}, {"filename", *name}});
  };
}

web::Handler handleDeleteNotes(NotesService& notes) {
  return [&notes](web::Request& req, web::Response& w) {
    auto id = web::requireURLParam(req, w, "identifier");
    if (!id) return;
    // An identifier that gives no file name counts as success, because the service has nothing to
    // delete.
    if (auto st = notes.DeleteNotes(*id); !st) return web::textError(w, 500, "Failed to delete notes: " + st.error().message());
    web::jsonResponse(w, json::value{{"success", true}});
  };
}

web::Handler handleOpenNotesFolder(NotesService& notes) {
  // The folder is passed as a function, not a fixed path, because the data directory can move;
  // notesDir also creates it when missing.
  return web::makeOpenFolderHandler([&notes] { return notes.notesDir(); }, "Could not access Notes folder: ",
                                    [](const std::string& path) { return platform::SystemOpener{}.open(path); });
}

}  // namespace vorq::app
