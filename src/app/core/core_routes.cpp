// HTTP handlers of the settings area: decode, call one service method, answer.
#include "app/core/core_routes.hpp"

#include "web/api.hpp"
#include "util/json.hpp"

namespace vorq::app {

namespace json = boost::json;

namespace {

// Only exactly 200 sends the JSON body. Any other status, even another success code such as 201,
// would go out as plain text from error, with the body dropped.
void answer(web::Response& w, const CoreService::SettingsAnswer& a) {
  if (a.status != 200) {
    web::textError(w, a.status, a.error);
    return;
  }
  web::jsonResponse(w, a.body);
}

struct RelocationInput {
  std::string location;
  std::string customDir;
  bool copyExec = false;
  bool copyMembership = false;
};
// The listed member names are the JSON keys of the request, so renaming a field changes what
// clients must send.
BOOST_DESCRIBE_STRUCT(RelocationInput, (), (location, customDir, copyExec, copyMembership))

bool bodyTooLarge(const web::Request& r) { return r.bodyError.has_value(); }

}  // namespace

// Not a pure read: building the answer drains the start-up notices, so a second GET lacks those
// the first one returned.
web::Handler handleGetSettings(CoreService& core) {
  return [&core](web::Request&, web::Response& w) { web::jsonResponse(w, core.buildSettingsResponse()); };
}

// The raw text is passed on, not a decoded struct, because the service treats absent, null and
// present keys differently.
web::Handler handleSaveSettings(CoreService& core) {
  return [&core](web::Request& r, web::Response& w) { answer(w, core.SaveSettings(r.body(), bodyTooLarge(r))); };
}

web::Handler handlePatchSettings(CoreService& core) {
  return [&core](web::Request& r, web::Response& w) { answer(w, core.PatchSettings(r.body(), bodyTooLarge(r))); };
}

web::Handler handleGetSettingsStatus(CoreService& core) {
  return [&core](web::Request&, web::Response& w) { web::jsonResponse(w, core.SettingsStatus()); };
}

web::Handler handleRelocateSettings(CoreService& core) {
  return [&core](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<RelocationInput>(r, w);
    if (!in) return;
    // The folder matters only for "custom"; with another location, customDir goes to the service
    // as received.
    if (in->location == "custom" && !web::requireUsablePath(w, "customDir", in->customDir)) return;
    // Filled by position: swapping the two bools would still compile.
    answer(w, core.RelocateSettings({in->location, in->customDir, in->copyExec, in->copyMembership}));
  };
}

web::Handler handleGetSprintSettings(CoreService& core, std::shared_ptr<const LogSprintBonus> bonus) {
  return [&core, bonus](web::Request&, web::Response& w) {
    web::jsonResponse(w, util::json::toValue(core.GetSprintSettings(*bonus)));
  };
}

// A points-per-band value of 0 is stored as 0 but read back as its default: saving
// halvertPtsPerBand 0 makes the next GET answer 10.
web::Handler handleSaveSprintSettings(CoreService& core, std::shared_ptr<LogSprintBonus> bonus) {
  return [&core, bonus](web::Request& r, web::Response& w) {
    auto in = web::decodeJSON<SprintSettings>(r, w);
    if (!in) return;
    if (auto st = core.SaveSprintSettings(*bonus, *in); !st) {
      web::textError(w, 500, "Failed to save settings: " + st.error().message());
      return;
    }
    json::object o;
    o["success"] = true;
    o["message"] = "Sprint settings saved successfully";
    web::jsonResponse(w, json::value(std::move(o)));
  };
}

web::Handler handleGetActiveSprint(std::shared_ptr<const ActiveSprint> sprint) {
  // The link is asked on each request, and the captured shared pointer keeps it alive as long as
  // the handler.
  return [sprint](web::Request&, web::Response& w) { web::jsonResponse(w, util::json::toValue(sprint->activeSprint())); };
}

}  // namespace vorq::app
