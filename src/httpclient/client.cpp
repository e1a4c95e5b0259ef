/*
 * Runs a blocking HTTP request through libcurl and gathers the answer in memory. While curl runs,
 * its callbacks fill an Exchange on the caller's stack; afterwards the status and length are read
 * from the handle, and the outcome becomes a Response or an error. A transfer that breaks after
 * the final headers still yields a Response, marked incomplete. The date parser below is separate
 * from that path and tries three layouts with a cursor.
 */
#include "httpclient/client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include <boost/beast/http/status.hpp>

#include "util/text.hpp"

namespace vorq::httpclient {
namespace {

// curl's global set-up must come before its handles are used. call_once makes concurrent first
// callers wait for the one run.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks gather while curl runs.
struct Exchange {
  Response response;
  std::string reason;
  // True once the blank line after the latest header block has been seen; a new status line resets
  // it.
  bool headersDone = false;
};

// curl may deliver the body in many pieces, so each is appended. Returning anything but the full
// byte count would make curl abort the transfer.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Exchange*>(user)->response.body.append(data, size * n);
  return size * n;
}

// curl calls this per header line, status lines and the closing blank line included. The data is
// not null-terminated, hence the view with an explicit length.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start afresh.
    ex->response.headers.clear();
    ex->headersDone = false;
    ex->reason.clear();
    // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". Without a
    // second space it stays empty and Do fills it in.
    const std::size_t code = line.find(' ');
    const std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) ex->reason = std::string(util::TrimSpace(line.substr(reason + 1)));
  } else if (line.empty()) {
    ex->headersDone = true;
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so a value holding a time like 08:49:37 stays whole. Repeated
    // names are kept as separate entries in order of arrival.
    ex->response.headers.emplace_back(std::string(util::TrimSpace(line.substr(0, colon))),
                                      std::string(util::TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

// ---- HTTP-date ----

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};

// A cursor over the text; every step answers false when the text does not fit.
struct Scan {
  std::string_view s;

  bool lit(std::string_view want) {
    if (!s.starts_with(want)) return false;
    s.remove_prefix(want.size());
    return true;
  }
  bool opt(std::string_view want) {
    lit(want);
    return true;
  }
  // On success the digits are consumed; on failure the cursor stays put but `out` has already
  // changed.
  bool num(int& out, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t n = 0;
    out = 0;
    while (n < maxDigits && n < s.size() && s[n] >= '0' && s[n] <= '9') out = out * 10 + (s[n++] - '0');
    if (n < minDigits) return false;
    s.remove_prefix(n);
    return true;
  }
  bool month(int& out) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (s.size() >= 3 && util::EqualFoldASCII(s.substr(0, 3), kMonths[i])) {
        out = static_cast<int>(i) + 1;
        s.remove_prefix(3);
        return true;
      }
    }
    return false;
  }
  // A day name, in full or as its first three letters.
  bool weekday(bool full) {
    for (std::string_view day : kDays) {
      const std::string_view name = full ? day : day.substr(0, 3);
      if (s.size() >= name.size() && util::EqualFoldASCII(s.substr(0, name.size()), name)) {
        s.remove_prefix(name.size());
        return true;
      }
    }
    return false;
  }
  // The hour may have one digit. Ranges are left to makeTime, so 24:00:00 scans and is then
  // refused.
  bool clock(int& h, int& m, int& sec) { return num(h, 1, 2) && lit(":") && num(m, 2, 2) && lit(":") && num(sec, 2, 2); }
};

std::optional<util::SysTime> makeTime(int y, int mo, int d, int h, int mi, int sec) {
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return util::SysTime(std::chrono::sys_days(ymd)) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(sec);
}

}  // namespace

// Names match in any ASCII case and the first match wins. The view points into this Response and
// must not outlive it or a change to its headers.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::EqualFoldASCII(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Client::Client(std::chrono::milliseconds timeout) : timeout_(timeout) { globalInit(); }

// Each call creates and destroys its own curl handle, so connections and options do not carry over
// to the next call.
util::Result<Response> Client::Do(std::string_view method, const std::string& url, const Headers& headers) const {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return util::fail("cannot create an HTTP client");
  Exchange ex;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* list = nullptr;
  // curl_slist_append copies the string, so the temporary may go. The list itself must last until
  // the transfer is over.
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // curl expects a null-terminated string, which a string_view does not promise.
  const std::string verb(method);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, so their targets are held to the same two protocols as the first URL.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // The limit spans the whole transfer, redirects and body included; curl takes 0 as no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // Keeps curl from using signals for timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (verb == "HEAD") {
    // Tells curl that no body follows. Merely changing the verb to HEAD would leave it waiting for
    // the announced bytes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (verb != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Both values must be read before the cleanup, which destroys the handle. The length stays -1
  // when the server gave none.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);

  Response& r = ex.response;
  r.status = static_cast<int>(status);
  r.contentLength = length;
  if (rc != CURLE_OK) {
    const std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The final answer's headers arrived and then the body broke off: the
    // caller decides what a partial body means.
    const bool finalHeaders = ex.headersDone && status >= 200 && (status < 300 || status >= 400);
    // A 3xx status here means the redirect was not followed to its end, so it is an error like a
    // missing answer. A 200 that times out midway passes, with the bytes received so far and the
    // error text in `incomplete`.
    if (!finalHeaders) return util::fail(text);
    r.incomplete = text;
  }
  // HTTP/2 answers carry no reason phrase, so the standard one is used: status 200 becomes "200
  // OK".
  if (ex.reason.empty()) {
    ex.reason = std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
  }
  r.statusText = std::to_string(status) + (ex.reason.empty() ? "" : " " + ex.reason);
  // The explicit move is needed because a member of a local object is not moved implicitly; `r`
  // refers to it and must not be used after this.
  return std::move(ex.response);
}

std::optional<util::SysTime> ParseHTTPDate(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
  if (Scan c{text}; c.weekday(false) && c.lit(", ") && c.num(d, 2, 2) && c.lit(" ") && c.month(mo) && c.lit(" ") &&
                    c.num(y, 4, 4) && c.lit(" ") && c.clock(h, mi, sec) && c.lit(" GMT") && c.s.empty()) {
    return makeTime(y, mo, d, h, mi, sec);
  }
  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
  if (Scan c{text}; c.weekday(true) && c.lit(", ") && c.num(d, 2, 2) && c.lit("-") && c.month(mo) && c.lit("-") &&
                    c.num(y, 2, 2) && c.lit(" ") && c.clock(h, mi, sec) && c.lit(" GMT") && c.s.empty()) {
    // Two-digit years pivot at 69: 94 becomes 1994 and 68 becomes 2068.
    return makeTime(y >= 69 ? 1900 + y : 2000 + y, mo, d, h, mi, sec);
  }
  // asctime: Sun Nov  6 08:49:37 1994
  if (Scan c{text}; c.weekday(false) && c.lit(" ") && c.month(mo) && c.lit(" ") && c.opt(" ") &&
                    c.num(d, 1, 2) && c.lit(" ") && c.clock(h, mi, sec) && c.lit(" ") && c.num(y, 4, 4) &&
                    c.s.empty()) {
    return makeTime(y, mo, d, h, mi, sec);
  }
  return std::nullopt;
}

}  // namespace vorq::httpclient
