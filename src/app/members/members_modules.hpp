#pragma once
// The module of this room, made by the wiring around the room's service.
#include <memory>

#include "app/kernel/module.hpp"

namespace vorq::app {

class MemberService;
class MemberLogService;

// The member list: its routes, the operator record, the cached list at
// start-up and the task "membership-refresh" (when the service's settings
// ask for it).
std::unique_ptr<Module> MakeMembersModule(std::shared_ptr<MemberService> members);

class RosterService;

// The award rosters: their routes and the task "roster-refresh" (when the
// service's settings ask for it).
std::unique_ptr<Module> MakeRosterModule(std::shared_ptr<RosterService> rosters);

// The member list applied to the open log: earlier contacts with a call and
// the member-number fill.
std::unique_ptr<Module> MakeMemberLogModule(std::shared_ptr<MemberLogService> svc);

}  // namespace vorq::app
