/*
 * Registers the HTTP handlers that connect, disconnect and query the spot feed and that serve
 * skimmer lookups. The handlers turn a request into calls on SpotsService and write a JSON answer;
 * a connect only gets started here, so its outcome reaches the windows as a status push, not this
 * response. They capture the service, the season and the window hub by reference, so these must
 * live as long as the routes are served.
 */
#include "app/spots/spots_routes.hpp"

#include <boost/json.hpp>

#include "app/spots/spots_service.hpp"
#include "web/api.hpp"
#include "web/ws_hub.hpp"

namespace vorq::app {

namespace json = boost::json;

namespace {

json::value reply(bool success, std::string_view message) { return json::value{{"success", success}, {"message", message}}; }

}  // namespace

void addSpotsRoutes(web::RouteTable& t, SpotsService& spots, const TGMSeason& season, web::WSHub& push) {
  t.add({"POST", "/rbn/connect", "handleRBNConnect", [&spots](web::Request&, web::Response& w) {
           if (spots.IsRBNConnected()) return web::jsonResponse(w, reply(true, "Already connected"));
           // The check above is only a shortcut: StartConnectRBN claims the attempt again under
           // the service's own lock, so two requests at once start one connect.
           spots.StartConnectRBN();
           web::jsonResponse(w, reply(true, "Connecting..."));
         }});
  t.add({"POST", "/rbn/disconnect", "handleRBNDisconnect", [&spots, &season, &push](web::Request& r, web::Response& w) {
           // Compared exactly: another case is no keep-alive reason.
           const std::string reason = web::firstQueryValue(r.query, "reason").value_or("");
           // A kept feed also answers success true, so a caller can tell it from a real disconnect
           // only by the message.
           if (reason == "window-close" && push.HasWindowType("tgm") && season.tgmSeasonActive())
             return web::jsonResponse(w, reply(true, "Feed kept alive for Telegraph Month window"));
           if (reason == "tgm-window-close" && push.HasWindowType("skimmer"))
             return web::jsonResponse(w, reply(true, "Feed kept alive for Skimmer window"));
           // Disconnecting outdates the old connection's status callback, so the windows are told
           // from here.
           spots.DisconnectRBN();
           spots.sendStatus(false, "Disconnected from RBN");
           web::jsonResponse(w, reply(true, "Disconnected"));
         }});
  t.add({"GET", "/rbn/status", "handleRBNStatus", [&spots](web::Request&, web::Response& w) {
           web::jsonResponse(w, json::value{{"connected", spots.IsRBNConnected()}});
         }});
  t.add({"GET", "/rbn/nearby-spotters", "handleRBNNearbySpotters", [&spots](web::Request&, web::Response& w) {
           web::jsonResponse(w, spots.nearbySpottersPayload());
         }});
  t.add({"POST", "/rbn/refresh-spotters", "handleRBNRefreshSpotters", [&spots](web::Request&, web::Response& w) {
           spots.startSpotterRefresh();
           web::jsonResponse(w, reply(true, "Refreshing..."));
         }});
  t.add({"GET", "/skimmer/lookup", "handleSkimmerLookup", [&spots](web::Request& r, web::Response& w) {
           web::jsonResponse(w, spots.skimmerLookup(web::firstQueryValue(r.query, "q").value_or("")));
         }});
}

}  // namespace vorq::app
