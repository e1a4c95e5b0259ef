// The award routes: each reads its query or body and answers the service's
// record.
#include "app/awards/awards_routes.hpp"

#include "app/awards/aspen_status.hpp"
#include "app/awards/awards_service.hpp"
#include "web/api.hpp"

namespace vorq::app {

web::Handler handleGetBaseAwardsHeld(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, awards.GetBaseAwardsHeld(vorq));
  };
}

web::Handler handleGetDHJAwardStatus(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, awards.GetDHJAwardStatus(vorq));
  };
}

web::Handler handleGenerateDHJApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GenerateDHJApplicationInput>(r, w);
    if (!in) return;
    web::jsonResponse(w, awards.GenerateDHJApplication(*in));
  };
}

web::Handler handleGetAspenAwardStatus(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, awards.GetAspenAwardStatus(vorq));
  };
}

web::Handler handleGenerateAspenApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GenerateAspenApplicationInput>(r, w);
    if (!in) return;
    web::jsonResponse(w, awards.GenerateAspenApplication(*in));
  };
}

}  // namespace vorq::app
