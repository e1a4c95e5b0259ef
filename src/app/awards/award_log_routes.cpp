// The thin handlers of the full award progress and the alternate award log.
#include "app/awards/award_log_routes.hpp"

#include "app/awards/award_log.hpp"
#include "app/awards/awards_service.hpp"
#include "app/awards/full_progress.hpp"
#include "platform/desktop.hpp"

namespace vorq::app {

namespace json = boost::json;

web::Handler handleGetFullAwardProgress(const FullProgressService& progress) {
  // The handler keeps a reference to the service, not a share in it, so the service must outlive
  // the handler. The same holds for the other handlers here.
  return [&progress](web::Request&, web::Response& w) { web::jsonResponse(w, progress.GetFullAwardProgress()); };
}

web::Handler handleLoadAwardLog(AwardLogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<loadReq>(r, w);
    // A body that does not decode ends the request before the service is reached, so the installed
    // log stays as it was.
    if (!req) return;
    // A file that cannot be loaded is still answered as a loadResp, with success false and the
    // reason in message.
    web::jsonResponse(w, log.LoadAwardLog(*req));
  };
}

web::Handler handleValidateAwardLog(const AwardLogService& log) {
  return [&log](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<validateReq>(r, w);
    if (!req) return;
    web::jsonResponse(w, log.ValidateAwardLog(*req));
  };
}

web::Handler handleClearAwardLog(AwardLogService& log) {
  // The request is not looked at: clearing takes no input, and clearing an empty slot answers
  // success as well.
  return [&log](web::Request&, web::Response& w) {
    log.ClearAwardLog();
    web::jsonResponse(w, json::value{{"success", true}});
  };
}

web::Handler handleGetAwardLogInfo(const AwardLogService& log) {
  return [&log](web::Request&, web::Response& w) { web::jsonResponse(w, log.AwardLogInfo()); };
}

web::Handler handleOpenAwardFolder(const AwardService& awards, web::SystemOpener open) {
  return web::makeOpenFolderHandler(
      [&awards]() -> util::Result<std::string> { return awards.applicationDir().string(); }, "", std::move(open));
}

namespace {

// Ties three services to their routes and keeps them alive for the handlers, which hold plain
// references.
class AwardProgressModule final : public Module {
 public:
  AwardProgressModule(std::shared_ptr<FullProgressService> progress, std::shared_ptr<AwardLogService> log,
                      std::shared_ptr<AwardService> awards)
      : progress_(std::move(progress)), log_(std::move(log)), awards_(std::move(awards)) {}
  std::string_view name() const override { return "award-progress"; }
  void addRoutes(web::RouteTable& t) override {
    // The pointers are dereferenced while the routes are added, so none of the three may be null
    // by then.
    t.add({"GET", "/awards/full-progress", "handleGetFullAwardProgress", handleGetFullAwardProgress(*progress_)});
    t.add({"POST", "/awards/load-log", "handleLoadAwardLog", handleLoadAwardLog(*log_)});
    t.add({"POST", "/awards/validate-log", "handleValidateAwardLog", handleValidateAwardLog(*log_)});
    t.add({"POST", "/awards/clear-log", "handleClearAwardLog", handleClearAwardLog(*log_)});
    t.add({"GET", "/awards/log-info", "handleGetAwardLogInfo", handleGetAwardLogInfo(*log_)});
    // The desktop's file manager, started with the folder as its one
    // argument (no shell in between).
    t.add({"POST", "/awards/folder/open", "makeOpenFolderHandler",
           handleOpenAwardFolder(*awards_, [](const std::string& path) { return platform::SystemOpener{}.open(path); })});
  }

 private:
  // Shared ownership is what keeps the handlers' references valid: they can be used for as long as
  // this module, or another owner, holds the services.
  std::shared_ptr<FullProgressService> progress_;
  std::shared_ptr<AwardLogService> log_;
  std::shared_ptr<AwardService> awards_;
};

}  // namespace

// The class is local to this source, so callers get it as a plain Module and reach it through name
// and addRoutes.
std::unique_ptr<Module> MakeAwardProgressModule(std::shared_ptr<FullProgressService> progress,
                                                std::shared_ptr<AwardLogService> log,
                                                std::shared_ptr<AwardService> awards) {
  return std::make_unique<AwardProgressModule>(std::move(progress), std::move(log), std::move(awards));
}

}  // namespace vorq::app
