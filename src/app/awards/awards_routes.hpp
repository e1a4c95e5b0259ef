#pragma once
#include "web/route_table.hpp"

namespace vorq::app {

class AwardService;

web::Handler handleGetBaseAwardsHeld(AwardService& awards);
web::Handler handleGetDHJAwardStatus(AwardService& awards);
web::Handler handleGenerateDHJApplication(AwardService& awards);
web::Handler handleGetWASAwardStatus(AwardService& awards);
web::Handler handleGenerateWASApplication(AwardService& awards);

}  // namespace vorq::app
