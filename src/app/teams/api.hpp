#pragma once
// What the rest of the program uses of the teams room: the memberships kept
// on this computer, the team session service and the room's module.
#include <functional>
#include <memory>
#include <string>

#include "app/teams/memberships_store.hpp"
#include "app/teams/teams_service.hpp"

namespace vorq::app {
class Module;
}

namespace vorq::app::teams {

// The memberships store of the data folder named by dataDir, its tokens
// sealed with this computer's and user's key.
std::shared_ptr<MembershipsStore> MakeMembershipsStore(std::function<std::string()> dataDir,
                                                       std::function<util::SysTime()> now);

std::unique_ptr<Module> MakeTeamsModule(std::shared_ptr<MembershipsStore> store, std::shared_ptr<TeamsService> teams);

}  // namespace vorq::app::teams
