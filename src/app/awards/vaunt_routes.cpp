// The Vaunt routes of the tools menu.
#include "app/awards/vaunt_routes.hpp"

#include "app/awards/vaunt.hpp"
#include "web/api.hpp"

namespace vorq::app {

web::Handler handleGetVauntReportDates(const VauntService& vaunt) {
  return [&vaunt](web::Request& r, web::Response& w) {
    int month = 0, year = 0;
    if (!web::decodeQuery(r, w, {web::queryInt("month", month), web::queryInt("year", year)})) return;
    // Half a month is no month: the default month is the one before now.
    if (month == 0 || year == 0) month = year = 0;
    web::jsonResponse(w, vaunt.GetVauntReportDates(month, year));
  };
}

web::Handler handleGenerateVauntReport(const VauntService& vaunt) {
  return [&vaunt](web::Request& r, web::Response& w) {
    auto req = web::decodeJSON<VauntReportRequest>(r, w);
    if (!req) return;
    web::jsonResponse(w, vaunt.GenerateVauntReport(*req));
  };
}

web::Handler handleGetVauntCounts(const VauntService& vaunt) {
  return [&vaunt](web::Request&, web::Response& w) { web::jsonResponse(w, vaunt.GetVauntCounts()); };
}

}  // namespace vorq::app
