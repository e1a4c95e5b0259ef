#pragma once
#include "web/route_table.hpp"

namespace vorq::app {

class AwardService;

web::Handler handleGetBaseAwardsHeld(AwardService& awards);
web::Handler handleGetDHJAwardStatus(AwardService& awards);
web::Handler handleGenerateDHJApplication(AwardService& awards);
web::Handler handleGetDXAwardStatus(AwardService& awards);
web::Handler handleGenerateDXApplication(AwardService& awards);
web::Handler handleGetPrefixAwardStatus(AwardService& awards);
web::Handler handleGeneratePrefixApplication(AwardService& awards);

}  // namespace vorq::app
