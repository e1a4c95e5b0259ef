// The sprint results routes: thin handlers over the results service.
#include "app/sprints/results_routes.hpp"

#include <boost/describe.hpp>

#include "app/sprints/results_service.hpp"
#include "platform/desktop.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

struct SprintExportRequest {
  std::string sprintKey;
  std::string path;
};
BOOST_DESCRIBE_STRUCT(SprintExportRequest, (), (sprintKey, path))

struct SprintBonusStationRequest {
  std::string sprintKey;
  std::string call;
};
BOOST_DESCRIBE_STRUCT(SprintBonusStationRequest, (), (sprintKey, call))

class SprintResultsModule final : public Module {
 public:
  // Takes a share in the service, because addRoutes hands the handlers only a plain reference to
  // the object it points to.
  explicit SprintResultsModule(std::shared_ptr<const SprintResultsService> results) : results_(std::move(results)) {}
  std::string_view name() const override { return "sprint-results"; }
  void addRoutes(web::RouteTable& t) override {
    // The desktop's file manager, started with the folder as its one
    // argument (no shell in between).
    addSprintResultsRoutes(t, *results_, [](const std::string& path) { return platform::SystemOpener{}.open(path); });
  }

 private:
  // The handlers capture the pointed-to service by reference, so some owner has to keep it alive
  // for as long as the routes can be called. This pointer is the module's share in that.
  std::shared_ptr<const SprintResultsService> results_;
};

}  // namespace

void addSprintResultsRoutes(web::RouteTable& t, const SprintResultsService& s, web::SystemOpener open) {
  t.add({"POST", "/sprint/export", "handleSprintExport", [&s](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<SprintExportRequest>(req, w);
           // decodeJSON is given the response as well as the request, so a failed decode ends the
           // handler here with nothing further written.
           if (!in) return;
           auto r = s.exportOccurrence(in->sprintKey, in->path);
           // The service picks the status: 400 for a bad key or path, 409 when the folder or
           // target is refused, 500 for other write failures.
           if (!r) return web::textError(w, r.error().status, r.error().message);
           web::jsonResponse(w, *r);
         }});
  t.add({"GET", "/sprint/submitlist", "handleSprintSubmitList",
         [&s](web::Request&, web::Response& w) { web::jsonResponse(w, s.GetSprintSubmitList()); }});
  t.add({"POST", "/sprint/bonus-station", "handleSprintBonusStation", [&s](web::Request& req, web::Response& w) {
           auto in = web::decodeJSON<SprintBonusStationRequest>(req, w);
           if (!in) return;
           // Trimmed here because ScoreSprintBonusStation looks the key up as given, so
           // "QDR-2025-12 " with its trailing space would be unknown. The export route leaves
           // trimming to exportOccurrence.
           const std::string_view key = util::TrimSpace(in->sprintKey);
           if (key.empty()) return web::textError(w, 400, "sprintKey required");
           auto score = s.ScoreSprintBonusStation(key, in->call);
           if (!score) return web::textError(w, 404, "unknown sprint key");
           web::jsonResponse(w, *score);
         }});
  t.add({"POST", "/sprint/folder/open", "handleOpenSprintFolder",
         web::makeOpenFolderHandler([&s]() -> util::Result<std::string> { return s.getSprintDir().string(); }, "",
                                    std::move(open))});
  t.add({"GET", "/sprint/history", "handleSprintHistory", [&s](web::Request&, web::Response& w) {
           // The list goes out wrapped in an object, under "entries", not as a bare array.
           web::jsonResponse(w, SprintHistoryResponse{s.GetSprintHistory()});
         }});
}

std::unique_ptr<Module> MakeSprintResultsModule(std::shared_ptr<const SprintResultsService> results) {
  return std::make_unique<SprintResultsModule>(std::move(results));
}

}  // namespace vorq::app
