/*
 * Turns HTTP requests for radio control into calls on RadioService, and its results into JSON or
 * plain error text. A handler that takes a body decodes it first and returns when decoding yields
 * nothing, then checks single fields where needed, and only then calls the service. Failures get
 * their status in one of two ways: a RadioOutcome brings its own, while a util::Status or
 * util::Result is mapped to a code in the handler. The handlers keep no state between requests;
 * what they share is the service, captured by reference.
 */
#include "app/radio/radio_routes.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "app/radio/radio_service.hpp"
#include "radio/models.hpp"
#include "radio/serial_transport.hpp"
#include "web/api.hpp"

namespace vorq::app {

namespace json = boost::json;

BOOST_DESCRIBE_STRUCT(ConnectRequest, (), (configId, model, port, baud, civAddr, pollMs, dtr, rts))
// Through the program's codec, so each profile leaves out its unset keys as
// it does when answered alone, and an absent list answers null.
BOOST_DESCRIBE_STRUCT(RadioService::Configs, (), (configs, activeId))

namespace {

// The default of 0 lies outside what the frequency handler accepts, which is positive values only.
struct FrequencyRequest {
  std::int64_t freqHz = 0;
};
BOOST_DESCRIBE_STRUCT(FrequencyRequest, (), (freqHz))

struct ReorderRequest {
  std::vector<std::string> ids;
};
BOOST_DESCRIBE_STRUCT(ReorderRequest, (), (ids))

struct PasswordRequest {
  std::string password;
};
BOOST_DESCRIBE_STRUCT(PasswordRequest, (), (password))

struct ActiveRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(ActiveRequest, (), (id))

const json::value kOK{{"ok", true}};

// Sends the outcome's own status and message on failure, else the fixed ok object. RadioService
// chooses the codes (404, 409, 500, 504), so a new kind of failure there needs no change here.
void answer(web::Response& w, const RadioOutcome& o) {
  if (!o) return web::textError(w, static_cast<unsigned>(o.status), o.message);
  web::jsonResponse(w, kOK);
}

bool PrivateIPv4(std::uint32_t a) {
  const unsigned b0 = a >> 24, b1 = (a >> 16) & 0xFF;
  return b0 == 10 || (b0 == 172 && b1 >= 16 && b1 <= 31) || (b0 == 192 && b1 == 168);
}

}  // namespace

// Walks the interface list in the system's order and stops at the first private address, since a
// filled `out` ends the loop. No match and a failed getifaddrs both give an empty string.
std::string LocalSubnetPrefix() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs* i = list; i != nullptr && out.empty(); i = i->ifa_next) {
    // An interface without an address is listed with a null pointer, which must be skipped before
    // the family is read.
    if (i->ifa_addr == nullptr) continue;
    std::uint32_t a = 0;
    if (i->ifa_addr->sa_family == AF_INET) {
      // The socket address is in network byte order; the shifts below and PrivateIPv4 need host
      // order.
      a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      // Of the IPv6 addresses only the IPv4-mapped ones (::ffff:a.b.c.d) count. Their last four
      // bytes are the IPv4 address, joined below with the first number on top, as ntohl leaves it
      // above.
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      a = (std::uint32_t{v6.s6_addr[12]} << 24) | (std::uint32_t{v6.s6_addr[13]} << 16) |
          (std::uint32_t{v6.s6_addr[14]} << 8) | v6.s6_addr[15];
    } else {
      continue;
    }
    if ((a >> 24) == 127 || !PrivateIPv4(a)) continue;
    out = fmt::format("{}.{}.{}.", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF);
  }
  ::freeifaddrs(list);
  // The list is released on the one path that leaves the loop, so an early return added inside the
  // loop would have to free it too.
  return out;
}

// The lambdas hold `radio` by reference and run long after this function has returned, so the
// service must outlive the route table.
void addRadioRoutes(web::RouteTable& t, RadioService& radio) {
  t.add({"GET", "/radio/models", "handleRadioModels",
         [](web::Request&, web::Response& w) { web::jsonResponse(w, radio::AllModels()); }});
  t.add({"GET", "/radio/ports", "handleRadioPorts", [](web::Request&, web::Response& w) {
           auto ports = radio::ListSerialPorts();
           // A failed listing is answered as an empty list, so the caller cannot tell it from a
           // machine without serial ports.
           web::jsonResponse(w, ports ? *ports : std::vector<std::string>{});
         }});
  t.add({"GET", "/radio/subnet", "handleRadioSubnet", [](web::Request&, web::Response& w) {
           web::jsonResponse(w, json::value{{"subnet", LocalSubnetPrefix()}});
         }});
  t.add({"GET", "/radio/status", "handleRadioStatus",
         [&radio](web::Request&, web::Response& w) { web::jsonResponse(w, radio.status()); }});
  t.add({"POST", "/radio/connect", "handleRadioConnect", [&radio](web::Request& r, web::Response& w) {
           // Even a request refused below ends a start-up connect.
           radio.noteUserRequest();
           auto in = web::decodeJSON<ConnectRequest>(r, w);
           if (!in) return;
           answer(w, radio.connect(*in));
         }});
  t.add({"POST", "/radio/disconnect", "handleRadioDisconnect", [&radio](web::Request&, web::Response& w) {
           radio.noteUserRequest();
           answer(w, radio.disconnect());
         }});
  t.add({"POST", "/radio/frequency", "handleRadioFrequency", [&radio](web::Request& r, web::Response& w) {
           auto in = web::decodeJSON<FrequencyRequest>(r, w);
           if (!in) return;
           // Zero and negative values are refused here, before the radio is involved; an upper
           // bound comes back from the set itself as kFrequencyOutOfRange.
           if (in->freqHz <= 0) return web::textError(w, 400, "freqHz must be positive");
           auto st = radio.setFrequency(in->freqHz);
           // No radio, or a frequency its commands cannot carry: the request's
           // fault. A radio that fails the set is the peer's.
           if (!st) {
             const util::Error& e = st.error();
             // The order of the tests does not matter, as each asks for a different sentinel: 409
             // without a radio, 400 for a frequency out of range, 500 for the rest.
             const unsigned code = e.is(radio::kNotConnected) ? 409 : e.is(radio::kFrequencyOutOfRange) ? 400 : 500;
             return web::textError(w, code, e.message());
           }
           web::jsonResponse(w, kOK);
         }});
  t.add({"GET", "/radio/log", "handleRadioLog",
         [&radio](web::Request&, web::Response& w) { web::jsonResponse(w, radio.manager().Log()); }});
  // The traffic log is emptied only by a successful connect; the clear is
  // acknowledged and changes nothing.
  t.add({"POST", "/radio/log/clear", "handleRadioLogClear",
         [](web::Request&, web::Response& w) { web::jsonResponse(w, kOK); }});
  t.add({"GET", "/radio/configs", "handleRadioConfigs",
         [&radio](web::Request&, web::Response& w) { web::jsonResponse(w, radio.configs()); }});
  t.add({"POST", "/radio/configs", "handleCreateRadioConfig", [&radio](web::Request& r, web::Response& w) {
           auto in = web::decodeJSON<config::RadioConfig>(r, w);
           if (!in) return;
           RadioOutcome o;
           auto c = radio.createConfig(std::move(*in), o);
           // `o` is filled by createConfig just when it fails, so it may be read only on this
           // branch.
           if (!c) return answer(w, o);
           web::jsonResponse(w, *c);
         }});
  t.add({"PUT", "/radio/configs/reorder", "handleReorderRadioConfigs", [&radio](web::Request& r, web::Response& w) {
           auto in = web::decodeJSON<ReorderRequest>(r, w);
           if (!in) return;
           answer(w, radio.reorderConfigs(in->ids));
         }});
  t.add({"PUT", "/radio/configs/active", "handleSetActiveRadioConfig", [&radio](web::Request& r, web::Response& w) {
           auto in = web::decodeJSON<ActiveRequest>(r, w);
           if (!in) return;
           answer(w, radio.setActiveConfig(in->id));
         }});
  t.add({"PUT", "/radio/configs/{id}", "handleUpdateRadioConfig", [&radio](web::Request& r, web::Response& w) {
           // The id in the path decides which profile is replaced; updateConfig overwrites any id
           // in the body with it.
           auto id = web::requireURLParam(r, w, "id");
           if (!id) return;
           auto in = web::decodeJSON<config::RadioConfig>(r, w);
           if (!in) return;
           RadioOutcome o;
           auto c = radio.updateConfig(*id, std::move(*in), o);
           if (!c) return answer(w, o);
           web::jsonResponse(w, *c);
         }});
  // The Icom network password: saved, asked after and removed, never shown.
  t.add({"GET", "/radio/icomlan/password", "handleIcomLANPasswordStatus", [&radio](web::Request&, web::Response& w) {
           web::jsonResponse(w, json::value{{"saved", radio.networkPasswordSaved()}});
         }});
  t.add({"PUT", "/radio/icomlan/password", "handleIcomLANPasswordSave", [&radio](web::Request& r, web::Response& w) {
           auto in = web::decodeJSON<PasswordRequest>(r, w);
           if (!in) return;
           // Stored as typed: a blank may be part of a password.
           if (in->password.empty()) return web::textError(w, 400, "password is empty");
           if (auto st = radio.saveNetworkPassword(in->password); !st) {
             return web::textError(w, 500, "could not save the password: " + st.error().message());
           }
           // The answer tells only that a password is saved; the password itself is not echoed.
           web::jsonResponse(w, json::value{{"saved", true}});
         }});
  t.add({"DELETE", "/radio/icomlan/password", "handleIcomLANPasswordForget",
         [&radio](web::Request&, web::Response& w) {
           if (auto st = radio.forgetNetworkPassword(); !st) {
             return web::textError(w, 500, "could not remove the password: " + st.error().message());
           }
           web::jsonResponse(w, json::value{{"saved", false}});
         }});
  // Radio Setup's unsaved edits, kept as they are typed and offered at the
  // window's next opening.
  t.add({"GET", "/radio/draft", "handleRadioDraft", [&radio](web::Request&, web::Response& w) {
           auto d = radio.draft().load();
           // Nothing kept is a normal answer, JSON null, and not an error. load() gives the same
           // for a cleared draft and for a file it cannot read.
           if (!d) return web::jsonResponseValue(w, json::value(nullptr));
           web::jsonResponse(w, *d);
         }});
  t.add({"PUT", "/radio/draft", "handleKeepRadioDraft", [&radio](web::Request& r, web::Response& w) {
           auto in = web::decodeJSON<RadioDraftWrite>(r, w);
           if (!in) return;
           // The store orders writes by window name. An empty name equals the window of a blank
           // kept record, so it would take that record's opening number 0 instead of a new one.
           if (in->window.empty()) return web::textError(w, 400, "window is required");
           auto kept = radio.draft().write(*in);
           // Tested before the general failure below, so that a form over the size limit is
           // reported as the request's fault and not as a server error.
           if (!kept && kept.error().is(kRadioDraftTooLarge)) return web::textError(w, 413, kept.error().message());
           if (!kept) return web::textError(w, 500, "could not keep the unsaved radio settings: " + kept.error().message());
           // `kept` false is still a success: a newer write was already taken and this one changed
           // nothing.
           web::jsonResponse(w, json::value{{"kept", *kept}});
         }});
  t.add({"DELETE", "/radio/configs/{id}", "handleDeleteRadioConfig", [&radio](web::Request& r, web::Response& w) {
           auto id = web::requireURLParam(r, w, "id");
           if (!id) return;
           answer(w, radio.deleteConfig(*id));
         }});
}

}  // namespace vorq::app
