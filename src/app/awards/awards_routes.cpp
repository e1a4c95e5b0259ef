// The award routes: each reads its query or body and answers the service's
// record.
#include "app/awards/awards_routes.hpp"

#include "app/awards/aspen_status.hpp"
#include "app/awards/awards_service.hpp"
#include "web/api.hpp"

namespace vorq::app {

web::Handler handleGetBaseAwardsHeld(AwardService& awards) {
  // The service is captured by reference and must outlive the handler, as with the other routes in
  // these functions.
  return [&awards](web::Request& r, web::Response& w) {
    // A request without the parameter is not refused: the service gets an empty string and decides
    // what to answer.
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, awards.GetBaseAwardsHeld(vorq));
  };
}

web::Handler handleGetDHJAwardStatus(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    // The value goes on as the text found in the query; no number is parsed here.
    web::jsonResponse(w, awards.GetDHJAwardStatus(vorq));
  };
}

web::Handler handleGenerateDHJApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GenerateDHJApplicationInput>(r, w);
    // An empty result means the body was no such record, so the service is not called and no
    // application is made.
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
    // Stops here on a body that did not decode, since *in below needs a value.
    if (!in) return;
    web::jsonResponse(w, awards.GenerateAspenApplication(*in));
  };
}

namespace {

// A status route: the operator's number from the query, the record answered.
template <class Status>
web::Handler statusRoute(Status status) {
  // The callable is copied into the handler because the parameter is gone once statusRoute
  // returns. The copy still refers to the service, so the service's lifetime matters as before.
  return [status](web::Request& r, web::Response& w) {
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, status(vorq));
  };
}

// An application route: the body decoded (400 when it is no such record),
// the result answered; a refusal is a result, never an HTTP error.
template <class Input, class Apply>
web::Handler applicationRoute(Apply apply) {
  // Copied for the same reason as in statusRoute. The handler calls it through a const copy, so a
  // callable passed here must be callable when const.
  return [apply](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<Input>(r, w);
    if (!in) return;
    web::jsonResponse(w, apply(*in));
  };
}

}  // namespace

web::Handler handleGetQRPAwardStatus(AwardService& awards) {
  // The string_view looks into the handler's own string, which lives until the answer has been
  // written.
  return statusRoute([&awards](std::string_view vorq) { return awards.GetQRPAwardStatus(vorq); });
}

web::Handler handleGenerateQRPApplication(AwardService& awards) {
  // The input type is named because it cannot be deduced: apply is an opaque callable, and Input
  // appears nowhere in the parameters.
  return applicationRoute<GenerateQRPApplicationInput>(
      [&awards](const GenerateQRPApplicationInput& in) { return awards.GenerateQRPApplication(in); });
}

web::Handler handleGetRagChewAwardStatus(AwardService& awards) {
  return statusRoute([&awards](std::string_view vorq) { return awards.GetRagChewAwardStatus(vorq); });
}

web::Handler handleGenerateRagChewApplication(AwardService& awards) {
  return applicationRoute<GenerateRagChewApplicationInput>(
      [&awards](const GenerateRagChewApplicationInput& in) { return awards.GenerateRagChewApplication(in); });
}

web::Handler handleGetTLVAwardStatus(AwardService& awards) {
  return statusRoute([&awards](std::string_view vorq) { return awards.GetTLVAwardStatus(vorq); });
}

web::Handler handleGenerateTLVApplication(AwardService& awards) {
  return applicationRoute<GenerateTLVApplicationInput>(
      [&awards](const GenerateTLVApplicationInput& in) { return awards.GenerateTLVApplication(in); });
}

web::Handler handleGetDXAwardStatus(AwardService& awards) {
  // Written out rather than built with statusRoute, which passes on a single text, while this
  // status needs an entity number too.
  return [&awards](web::Request& r, web::Response& w) {
    std::string vorq;
    std::int64_t dxcc = 291;  // the operator's entity when the window sends none
    // Fills both variables declared above, so their starting values serve as defaults:
    // "vorq=12&dxcc=5" asks for entity 5, "vorq=12" alone for 291. When it reports failure the
    // handler stops without asking the service.
    if (!web::decodeQuery(r, w, {web::queryText("vorq", vorq), web::queryInt("dxcc", dxcc)})) return;
    web::jsonResponse(w, awards.GetDXAwardStatus(vorq, dxcc));
  };
}

web::Handler handleGenerateDXApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GenerateDXApplicationInput>(r, w);
    // Without a decoded record there is nothing to apply with, so the request ends here.
    if (!in) return;
    web::jsonResponse(w, awards.GenerateDXApplication(*in));
  };
}

web::Handler handleGetPrefixAwardStatus(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    // As with the other status routes that take one value, a missing parameter becomes an empty
    // string.
    const std::string vorq = web::firstQueryValue(r.query, "vorq").value_or("");
    web::jsonResponse(w, awards.GetPrefixAwardStatus(vorq));
  };
}

web::Handler handleGeneratePrefixApplication(AwardService& awards) {
  return [&awards](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<GeneratePrefixApplicationInput>(r, w);
    if (!in) return;
    // The service's result is answered as it stands, so a refused application reaches the client
    // inside the record.
    web::jsonResponse(w, awards.GeneratePrefixApplication(*in));
  };
}

}  // namespace vorq::app
