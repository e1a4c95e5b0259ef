// The worked-all-states routes.
#include "app/awards/awards_routes.hpp"
#include "app/awards/was_status.hpp"
#include "web/api.hpp"

namespace vorq::app {

web::Handler handleGetWASAwardStatus(AwardService& awards) {
  // The service is captured by reference and must outlive the handler.
  return [&awards](web::Request& r, web::Response& w) {
    // A missing parameter becomes an empty operator number; the request is not refused here.
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, awards.GetWASAwardStatus(vorq));
  };
}

web::Handler handleGenerateWASApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GenerateWASApplicationInput>(r, w);
    // Without a decoded body the handler stops before any application is generated.
    if (!in) return;
    web::jsonResponse(w, awards.GenerateWASApplication(*in));
  };
}

}  // namespace vorq::app
