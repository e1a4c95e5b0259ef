#pragma once
#include "web/route_table.hpp"

namespace vorq::app {

class AwardService;

web::Handler handleGetBaseAwardsHeld(AwardService& awards);
web::Handler handleGetDHJAwardStatus(AwardService& awards);
web::Handler handleGenerateDHJApplication(AwardService& awards);
web::Handler handleGetWASAwardStatus(AwardService& awards);
web::Handler handleGenerateWASApplication(AwardService& awards);
web::Handler handleGetAspenAwardStatus(AwardService& awards);
web::Handler handleGenerateAspenApplication(AwardService& awards);

}  // namespace vorq::app
