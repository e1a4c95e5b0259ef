// The teams routes: thin handlers over the service. Every refusal is a 200
// answer with success false and a sentence, bar an undecodable body (400).
#include "app/teams/teams_routes.hpp"

#include <boost/describe.hpp>
#include <boost/json.hpp>

#include "web/api.hpp"
#include "web/route_table.hpp"

namespace vorq::app::teams {

namespace json = boost::json;

namespace {

// The request structs mirror the JSON bodies, one struct for each shape; join and leave-team share
// CodeRequest because both send a code.
struct CreateRequest {
  std::string name;
  std::string station;
};
// Lists the members for Boost.Describe, which lets JSON be matched to them by name. A new field
// has to be added to this list as well as to the struct, or the description does not contain it.
BOOST_DESCRIBE_STRUCT(CreateRequest, (), (name, station))

struct CodeRequest {
  std::string code;
};
BOOST_DESCRIBE_STRUCT(CodeRequest, (), (code))

struct SwitchLogRequest {
  bool toTeam = false;
};
BOOST_DESCRIBE_STRUCT(SwitchLogRequest, (), (toTeam))

struct ChatRequest {
  std::string text;
};
BOOST_DESCRIBE_STRUCT(ChatRequest, (), (text))

struct DMRequest {
  std::string to;
  std::string text;
};
BOOST_DESCRIBE_STRUCT(DMRequest, (), (to, text))

struct ChimeRequest {
  bool muted = false;
};
BOOST_DESCRIBE_STRUCT(ChimeRequest, (), (muted))

struct OpModeRequest {
  std::string op;
};
BOOST_DESCRIBE_STRUCT(OpModeRequest, (), (op))

struct EvictRequest {
  std::string call;
};
BOOST_DESCRIBE_STRUCT(EvictRequest, (), (call))

void answer(web::Response& w, const TeamsActionResult& r) { web::jsonResponse(w, ToJSON(r)); }

// Chat, direct message and removal: no session is a bare failure; the
// session's refusal is its text.
void answerSend(web::Response& w, const std::optional<util::Status>& sent) {
  // An absent status means there was no session. The default result has success false and empty
  // texts, which ToJSON leaves out, so the body is just success false.
  if (!sent) return answer(w, {});
  if (!*sent) return answer(w, {.message = sent->error().message()});
  answer(w, {.success = true});
}

}  // namespace

// Registers the handlers, which capture the service by reference, so it must outlive the table. A
// handler that reads a body returns at once when decodeJSON yields nothing: the response was
// passed to decodeJSON, and writing a second answer would spoil the refusal.
void addTeamsRoutes(web::RouteTable& t, TeamsService& teams) {
  t.add({"GET", "/teams/state", "handleTeamsState",
         [&teams](web::Request&, web::Response& w) { web::jsonResponse(w, ToJSON(teams.TeamsState())); }});
  t.add({"GET", "/teams/scoreboard", "handleTeamsScoreboard",
         [&teams](web::Request&, web::Response& w) { web::jsonResponse(w, ToJSON(teams.TeamsScoreboard())); }});
  t.add({"POST", "/teams/opmode", "handleTeamsOpMode", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<OpModeRequest>(r, w);
           if (!req) return;
           teams.TeamsSetOpMode(req->op);
           answer(w, {.success = true});
         }});
  t.add({"POST", "/teams/create", "handleTeamsCreate", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<CreateRequest>(r, w);
           if (!req) return;
           // Holds this request until the relay welcomes the new session, ends it, or the welcome
           // wait runs out. Joining and resuming a team take their answer from the service in the
           // same direct way.
           answer(w, teams.TeamsCreate(req->name, req->station));
         }});
  t.add({"POST", "/teams/join", "handleTeamsJoin", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<CodeRequest>(r, w);
           if (!req) return;
           answer(w, teams.TeamsJoin(req->code));
         }});
  t.add({"POST", "/teams/disconnect", "handleTeamsDisconnect", [&teams](web::Request&, web::Response& w) {
           // Disconnecting without a session has nothing to stop and is no error, so the answer is
           // success either way.
           teams.teamsDisconnect();
           answer(w, {.success = true});
         }});
  t.add({"POST", "/teams/leave-team", "handleTeamsLeaveTeam", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<CodeRequest>(r, w);
           if (!req) return;
           // An empty code means the team now connected. A code of another team makes the service
           // leave that stored membership and keep the current session.
           answer(w, teams.TeamsLeaveTeam(req->code));
         }});
  t.add({"POST", "/teams/event/join", "handleTeamsJoinEvent",
         [&teams](web::Request&, web::Response& w) { answer(w, teams.TeamsJoinEvent()); }});
  t.add({"POST", "/teams/event/leave", "handleTeamsLeaveEvent",
         [&teams](web::Request&, web::Response& w) { answer(w, teams.TeamsLeaveEvent()); }});
  t.add({"POST", "/teams/log/switch", "handleTeamsSwitchLog", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<SwitchLogRequest>(r, w);
           if (!req) return;
           answer(w, teams.TeamsSwitchLog(req->toTeam));
         }});
  t.add({"POST", "/teams/resume", "handleTeamsResume",
         [&teams](web::Request&, web::Response& w) { answer(w, teams.TeamsResume()); }});
  t.add({"POST", "/teams/folder/open", "handleTeamsOpenFolder",
         web::makeOpenFolderHandler(
             [&teams]() -> util::Result<std::string> {
               // The path is looked up when the lambda runs, while folderOpener() is called once,
               // at registration. An empty path becomes an error here so that it is not handed on
               // as a folder to open.
               std::string dir = teams.teamsDir();
               if (dir.empty()) return util::fail("no data folder");
               return dir;
             },
             "Could not access the Teams folder: ", teams.folderOpener())});
  t.add({"POST", "/teams/chat", "handleTeamsChat", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<ChatRequest>(r, w);
           if (!req) return;
           // The service returns an optional status, so answerSend can tell a missing session from
           // a message that the session refused. Direct messages and removals go the same way.
           answerSend(w, teams.SendChat(req->text));
         }});
  t.add({"POST", "/teams/dm", "handleTeamsDM", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<DMRequest>(r, w);
           if (!req) return;
           answerSend(w, teams.SendDM(req->to, req->text));
         }});
  t.add({"POST", "/teams/evict", "handleTeamsEvict", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<EvictRequest>(r, w);
           if (!req) return;
           answerSend(w, teams.Evict(req->call));
         }});
  t.add({"POST", "/teams/chime", "handleTeamsChime", [&teams](web::Request& r, web::Response& w) {
           auto req = web::decodeJSON<ChimeRequest>(r, w);
           if (!req) return;
           // The setting has to be saved before success is reported; a failed save is told with
           // its reason.
           if (auto st = teams.TeamsSetChimeMuted(req->muted); !st) {
             return answer(w, {.message = "Could not save the mute setting: " + st.error().message()});
           }
           answer(w, {.success = true});
         }});
}

}  // namespace vorq::app::teams
