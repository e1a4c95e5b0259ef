// The award routes: each reads its query or body and answers the service's
// record.
#include "app/awards/awards_routes.hpp"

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

web::Handler handleGetDXAwardStatus(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    std::string vorq;
    std::int64_t dxcc = 291;  // the operator's entity when the window sends none
    if (!web::decodeQuery(r, w, {web::queryText("vorq", vorq), web::queryInt("dxcc", dxcc)})) return;
    web::jsonResponse(w, awards.GetDXAwardStatus(vorq, dxcc));
  };
}

web::Handler handleGenerateDXApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GenerateDXApplicationInput>(r, w);
    if (!in) return;
    web::jsonResponse(w, awards.GenerateDXApplication(*in));
  };
}

web::Handler handleGetPrefixAwardStatus(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, awards.GetPrefixAwardStatus(vorq));
  };
}

web::Handler handleGeneratePrefixApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GeneratePrefixApplicationInput>(r, w);
    if (!in) return;
    web::jsonResponse(w, awards.GeneratePrefixApplication(*in));
  };
}

}  // namespace vorq::app
