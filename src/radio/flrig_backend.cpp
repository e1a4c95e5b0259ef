/*
 * Turns frequency reads and writes into single XML-RPC requests over HTTP, and the answers back
 * into text and numbers. The constructor settles the address and the verdict on the host; Connect
 * acts on that verdict and then proves the link with one real read. Reads and writes hold the same
 * mutex through the whole request, so calls of one backend never overlap. A read decodes its
 * answer with ExtractXMLRPCValue, while a write only looks for a fault.
 */
#include "radio/flrig_backend.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "fetch/fetch.hpp"
#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::radio {

namespace {

// flrig's answers are a few hundred bytes.
constexpr std::size_t kMaxAnswer = 64 * 1024;

// The bracket test comes first, because "[::1]" holds colons too and would otherwise gain a second
// pair.
std::string UrlHost(const std::string& host) {
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') return host;  // bracketed already
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

std::optional<util::Error> CheckHost(const std::string& host) {
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative and fall
  // under c <= ' '.
  for (unsigned char c : host) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c <= ' ' || c == 0x7f) {
      return util::Error(fmt::format("invalid flrig host {}: a host may not hold \"/\", \"?\", \"#\", \"@\" or blanks",
                                     util::Quote(host)));
    }
  }
  return std::nullopt;
}

std::string Trimmed(std::string_view s) { return std::string(util::TrimSpace(s)); }

}  // namespace

util::Result<std::string> ExtractXMLRPCValue(std::string_view body) {
  // Tested before parsing: a fault's first <value> holds a <struct>, so it would otherwise be
  // reported as an unexpected type and the fault's own text would be lost.
  if (body.find("<fault>") != std::string_view::npos) {
    return util::fail("XML-RPC fault: " + Trimmed(body));
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) {
    // For text that is not well-formed XML, a plain search picks the message; the parser's offset
    // is given only when both tags are there.
    if (body.find("<value>") == std::string_view::npos) return util::fail("no <value> in response");
    if (body.find("</value>") == std::string_view::npos) return util::fail("no </value> in response");
    return util::fail(fmt::format("malformed XML at byte {}: {}", parsed.offset, parsed.description()));
  }
  pugi::xml_node value = doc.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "value"; });
  if (!value) return util::fail("no <value> in response");
  pugi::xml_node typed = value.first_child();
  while (typed && typed.type() != pugi::node_element) typed = typed.next_sibling();
  if (!typed) return Trimmed(value.text().get());  // a bare value is a string
  for (std::string_view type : {"string", "double", "i4", "int"}) {
    if (typed.name() == type) return Trimmed(typed.text().get());
  }
  return util::fail(fmt::format("unexpected XML-RPC value type <{}>", typed.name()));
}

// Members are initialised in the order the class declares them, so host_ is filled before url_ and
// badHost_ are made from it.
FlrigBackend::FlrigBackend(std::string host, int port, FlrigOptions options)
    : host_(std::move(host)),
      port_(port),
      options_(options),
      url_(fmt::format("http://{}:{}", UrlHost(host_), port_)),
      badHost_(CheckHost(host_)) {}

std::string FlrigBackend::Name() const { return fmt::format("flrig ({}:{})", host_, port_); }

util::Result<std::string> FlrigBackend::CallLocked(std::string_view method, std::string_view params) {
  const std::string body = fmt::format(
      "<?xml version=\"1.0\"?><methodCall><methodName>{}</methodName><params>{}</params></methodCall>", method,
      params);
  // The request's own limit words a late answer "timed out", which the
  // radio window turns into advice.
  auto answer = fetch::Post({}, {.url = url_, .timeout = options_.callLimit, .maxBody = kMaxAnswer, .direct = true},
                            body, "text/xml");
  if (!answer) return util::fail(answer.error().wrap("flrig request failed"));
  if (answer->status != 200) {
    return util::fail(fmt::format("flrig HTTP {}: {}", answer->status, Trimmed(answer->body)));
  }
  return std::move(answer->body);
}

util::Status FlrigBackend::Connect() {
  if (badHost_) return util::fail(badHost_->wrap("flrig connect"));
  {
    // Raised before the probe, since ReadFrequency refuses to call while the flag is down. The
    // block ends here because ReadFrequency takes mu_ itself.
    util::MutexLock lock(mu_);
    connected_ = true;
  }
  BackendRead probe = ReadFrequency();
  if (probe.error) {
    util::MutexLock lock(mu_);
    connected_ = false;
    return util::fail(probe.error->wrap("flrig connect"));
  }
  return {};
}

util::Status FlrigBackend::Close() {
  util::MutexLock lock(mu_);
  connected_ = false;
  return {};
}

BackendRead FlrigBackend::ReadFrequency() {
  util::MutexLock lock(mu_);
  // The traffic text shows how far a read came: empty when nothing was sent, the method alone when
  // no value came back, both when only the number was bad.
  if (!connected_) return {0, "", util::Error("flrig not connected")};
  auto body = CallLocked("rig.get_vfo", "");
  if (!body) return {0, "rig.get_vfo", body.error()};
  auto value = ExtractXMLRPCValue(*body);
  if (!value) return {0, "rig.get_vfo", value.error().wrap("flrig parse")};
  std::string traffic = "rig.get_vfo → " + *value;
  std::string whole = *value;
  // The fraction is cut off, not rounded: "14060000.000000" becomes "14060000".
  if (auto dot = whole.find('.'); dot != std::string::npos) whole.erase(dot);
  auto hz = ParseHzText(whole);
  if (!hz) return {0, traffic, hz.error().wrap(fmt::format("flrig invalid frequency {}", util::Quote(whole)))};
  return {*hz, traffic, std::nullopt};
}

BackendWrite FlrigBackend::WriteFrequency(std::int64_t hz) {
  util::MutexLock lock(mu_);
  if (!connected_) return {"", util::Error("flrig not connected")};
  std::string traffic = fmt::format("rig.set_vfo {}", hz);
  auto body = CallLocked("rig.set_vfo", fmt::format("<param><value><double>{}</double></value></param>", hz));
  if (!body) return {traffic, body.error()};
  // A successful set may answer without a value, as in <params/>, which ExtractXMLRPCValue would
  // report as an error.
  if (body->find("<fault>") != std::string::npos) return {traffic, util::Error("flrig fault: " + Trimmed(*body))};
  return {traffic + " → OK", std::nullopt};
}

}  // namespace vorq::radio
