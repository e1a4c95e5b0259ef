#include "update/update.hpp"

#include <curl/curl.h>

#include <mutex>

namespace vorq::update {

namespace {

bool digitsAt(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

size_t appendBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<util::SysTime> ParseTimestamp(std::string_view text) {
  if (auto t = util::ParseRFC3339(text)) return *t;
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || !digitsAt(text, 0, 4, y) || text[4] != '-' || !digitsAt(text, 5, 2, m) ||
      text[7] != '-' || !digitsAt(text, 8, 2, d))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return util::SysTime(std::chrono::sys_days(ymd));
}

bool isNewer(std::string_view manifestDate, std::string_view buildDate) {
  auto a = ParseTimestamp(manifestDate);
  auto b = ParseTimestamp(buildDate);
  if (a && b) return *a > *b;
  return manifestDate != buildDate;
}

Checker::Checker(std::chrono::milliseconds timeout, std::string userAgent)
    : timeout_(timeout), userAgent_(std::move(userAgent)) {
  globalInit();
}

CheckResult Checker::checkURL(const std::string& url, std::string_view buildDate) const {
  CheckResult out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = "network error: cannot create an HTTP client";
    return out;
  }
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  if (!userAgent_.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent_.c_str());

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (rc != CURLE_OK) {
    out.error = "network error: " + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    return out;
  }
  if (status != 200) {
    out.error = "HTTP " + std::to_string(status);
    return out;
  }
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
