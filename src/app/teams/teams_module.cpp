#include "app/teams/api.hpp"

#include "app/kernel/module.hpp"
#include "logger/logger.hpp"

namespace vorq::app::teams {

namespace {

class TeamsModule final : public Module {
 public:
  explicit TeamsModule(std::shared_ptr<MembershipsStore> store) : store_(std::move(store)) {}
  std::string_view name() const override { return "teams"; }
  void addRoutes(web::RouteTable&) override {}
  void dataFolderFiles(DataFolderFiles& out) const override {
    // The memberships go along only when the new folder keeps none of its own.
    out.add({.relativePath = std::string(kTeamsFolderName) + "/" + std::string(kMembershipsFileName),
             .what = "team memberships",
             .mode = 0600});
  }

 private:
  std::shared_ptr<MembershipsStore> store_;
};

}  // namespace

std::shared_ptr<MembershipsStore> MakeMembershipsStore(std::function<std::string()> dataDir,
                                                       std::function<util::SysTime()> now) {
  std::shared_ptr<credstore::TextSealer> sealer;
  if (auto s = credstore::TextSealer::New(std::string(kTokenSealLabel)); s) {
    sealer = std::move(*s);
  } else {
    logger::Printf("teams: token store has no key, memberships are not kept: {}", s.error().message());
  }
  return std::make_shared<MembershipsStore>(
      MembershipsStore::Deps{.dataDir = std::move(dataDir), .now = std::move(now), .sealer = std::move(sealer)});
}

std::unique_ptr<Module> MakeTeamsModule(std::shared_ptr<MembershipsStore> store) {
  return std::make_unique<TeamsModule>(std::move(store));
}

}  // namespace vorq::app::teams
