/*
 * Declares the functions that build the web handlers of the awards routes. Apart from the lookup
 * of base awards held, they come in pairs for one award: one for its status, one for writing its
 * application. Each takes the service by reference, so ownership stays with the caller.
 */
#pragma once
#include "web/route_table.hpp"

namespace vorq::app {

// A forward declaration is enough because only references to the service appear below.
class AwardService;

web::Handler handleGetBaseAwardsHeld(AwardService& awards);
web::Handler handleGetDHJAwardStatus(AwardService& awards);
web::Handler handleGenerateDHJApplication(AwardService& awards);
web::Handler handleGetWASAwardStatus(AwardService& awards);
web::Handler handleGenerateWASApplication(AwardService& awards);
web::Handler handleGetAspenAwardStatus(AwardService& awards);
web::Handler handleGenerateAspenApplication(AwardService& awards);
web::Handler handleGetQRPAwardStatus(AwardService& awards);
web::Handler handleGenerateQRPApplication(AwardService& awards);
web::Handler handleGetRagChewAwardStatus(AwardService& awards);
web::Handler handleGenerateRagChewApplication(AwardService& awards);
web::Handler handleGetTLVAwardStatus(AwardService& awards);
web::Handler handleGenerateTLVApplication(AwardService& awards);
web::Handler handleGetDXAwardStatus(AwardService& awards);
web::Handler handleGenerateDXApplication(AwardService& awards);
web::Handler handleGetPrefixAwardStatus(AwardService& awards);
web::Handler handleGeneratePrefixApplication(AwardService& awards);

}  // namespace vorq::app
