/*
 * Turns one HTTP fetch of a release manifest into a CheckResult. checkURL tests transport, status,
 * JSON and version in that order and returns at the first that fails, with just the error text
 * set. A manifest that passes is copied into the result, and isNewer sets the available flag from
 * the two dates read by ParseTimestamp.
 */
#include "update/update.hpp"

#include "fetch/fetch.hpp"

namespace vorq::update {

namespace {

// Reads exactly n ASCII digits from pos. A text too short or another character answers false, and
// out may then hold a partial value.
bool digitsAt(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<util::SysTime> ParseTimestamp(std::string_view text) {
  if (auto t = util::ParseRFC3339(text)) return *t;
  int y = 0, m = 0, d = 0;
  // The length test comes first, so the fixed positions read after it exist. "2026-12-8" has nine
  // characters and stops here.
  if (text.size() != 10 || !digitsAt(text, 0, 4, y) || text[4] != '-' || !digitsAt(text, 5, 2, m) ||
      text[7] != '-' || !digitsAt(text, 8, 2, d))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Digits alone do not make a date: "2026-02-30" passes the test above and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return util::SysTime(std::chrono::sys_days(ymd));
}

bool isNewer(std::string_view manifestDate, std::string_view buildDate) {
  auto a = ParseTimestamp(manifestDate);
  auto b = ParseTimestamp(buildDate);
  if (a && b) return *a > *b;
  // With a date that cannot be read there is no order in time, so any difference counts as newer.
  return manifestDate != buildDate;
}

Checker::Checker(std::chrono::milliseconds timeout, std::string userAgent)
    : timeout_(timeout), userAgent_(std::move(userAgent)) {}

CheckResult Checker::checkURL(const std::string& url, std::string_view buildDate, std::stop_token stop) const {
  CheckResult out;
  auto resp = fetch::Get({.stop = std::move(stop)}, {.url = url, .userAgent = userAgent_, .timeout = timeout_});
  if (!resp) {
    out.error = "network error: " + resp.error().message();
    return out;
  }
  if (resp->status != 200) {
    out.error = "HTTP " + std::to_string(resp->status);
    return out;
  }
  const std::string& body = resp->body;
  auto manifest = util::json::read<Manifest>(body);
  if (!manifest) {
    out.error = "invalid manifest: " + manifest.error().message();
    return out;
  }
  if (manifest->version.empty()) {
    out.error = "manifest missing version";
    return out;
  }
  out.latestVersion = manifest->version;
  out.latestDate = manifest->date;
  out.downloadURL = manifest->url;
  out.releaseNotes = manifest->notes;
  out.downloads = manifest->downloads;
  out.available = isNewer(manifest->date, buildDate);
  return out;
}

}  // namespace vorq::update
