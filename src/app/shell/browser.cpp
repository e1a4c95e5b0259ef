#include "app/shell/browser.hpp"

#include <charconv>
#include <map>

namespace vorq::app {

namespace {

// The shortest plain decimal that reads back exactly (no exponent).
std::string ShortestDecimal(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string shortest(buf, p);
  // to_chars with `fixed` and no precision already gives the shortest
  // round-tripping form in fixed notation.
  return ec == std::errc() ? shortest : std::to_string(v);
}

}  // namespace

std::string AppendBootstrapParams(const std::string& url, const BootstrapValues& v) {
  std::map<std::string, std::string> q;  // sorted keys
  q["dark"] = v.dark ? "1" : "0";
  if (v.zoom > 0 && v.zoom != 1) q["zoom"] = ShortestDecimal(v.zoom);
  if (v.fontSize > 0 && v.fontSize != 14) q["fontSize"] = std::to_string(v.fontSize);
  if (v.fontBold) q["fontBold"] = "1";
  if (v.diag) q["diag"] = "1";
  std::string query;
  for (const auto& [k, val] : q) query += (query.empty() ? "" : "&") + k + "=" + val;
  std::string base = url, frag;
  if (auto hash = url.find('#'); hash != std::string::npos) {
    base = url.substr(0, hash);
    frag = url.substr(hash);
  }
  base += (base.find('?') != std::string::npos ? "&" : "?") + query;
  return base + frag;
}

}  // namespace vorq::app
