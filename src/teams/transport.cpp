#include "teams/transport.hpp"

#include <boost/url.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "util/fmt_text.hpp"
#include "util/text.hpp"

namespace vorq::teams {

namespace {

bool isLoopbackHost(const boost::urls::url_view& u) {
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      return u.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return u.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return util::EqualFoldASCII(u.encoded_host_name().decode(), "localhost");
    default:
      return false;
  }
}

// Query text as a form encoder writes it: unreserved characters as they are,
// a blank as "+", everything else as %XX.
std::string formEscape(std::string_view s) {
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return boost::urls::encode(s, boost::urls::unreserved_chars, opts);
}

}  // namespace

util::Result<std::string> RelayWSURL(std::string_view relayURL, std::string_view code) {
  auto parsed = boost::urls::parse_uri_reference(relayURL);
  if (!parsed) {
    return util::fail(fmt::format("parse {}: {}", util::Quote(relayURL), parsed.error().message()));
  }
  boost::urls::url u(*parsed);
  if (util::EqualFoldASCII(u.scheme(), "ws") && !isLoopbackHost(u)) return util::fail(std::string(kPlainWSRefused));
  // Returning here leaves the existing query's order and escaping untouched.
  if (code.empty()) return std::string(u.buffer());

  std::vector<std::pair<std::string, std::string>> params;
  for (auto p : u.params()) {
    // Dropping an existing code leaves exactly one in the result.
    if (p.key == "code") continue;
    params.emplace_back(p.key, p.has_value ? p.value : std::string());
  }
  params.emplace_back("code", std::string(code));
  // Stability keeps repeated keys in their given order: b=2&a=1&b=1 with code X gives
  // a=1&b=2&b=1&code=X.
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string query;
  for (const auto& [k, v] : params) {
    if (!query.empty()) query.push_back('&');
    query += formEscape(k) + "=" + formEscape(v);
  }
  u.set_encoded_query(query);
  return std::string(u.buffer());
}

// Matches the end of the message, so wrappers may add text before the refusal but not after it.
bool IsPlainWSRefusal(const util::Error& e) { return std::string_view(e.message()).ends_with(kPlainWSRefused); }

void MemoryTokenStore::DeleteToken(const std::string& code, const std::string& call) {
  std::lock_guard lock(mu_);
  tokens_.erase({code, call});
}

void MemoryTokenStore::SetToken(const std::string& code, const std::string& call, const std::string& token) {
  std::lock_guard lock(mu_);
  tokens_[{code, call}] = token;
}

std::string MemoryTokenStore::Token(const std::string& code, const std::string& call) {
  std::lock_guard lock(mu_);
  auto it = tokens_.find({code, call});
  // A stored empty token reads the same as a missing one.
  return it == tokens_.end() ? std::string() : it->second;
}

std::shared_ptr<MemoryTokenStore> NewMemoryTokenStore() { return std::make_shared<MemoryTokenStore>(); }

}  // namespace vorq::teams
