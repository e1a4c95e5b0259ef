#include "fetch/fetch.hpp"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <boost/beast/http/status.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::fetch {

namespace {

using Clock = std::chrono::steady_clock;

// The process-wide share: DNS cache and TLS sessions, guarded by one mutex
// per kind of data as libcurl asks. The connection cache is not shared:
// libcurl does not support one cache used by transfers on several threads
// at once (a connection can be handed to two of them and freed twice), and
// every request here runs on the thread that asked for it. Each transfer
// keeps its connections in its own multi handle; a TLS session resumed from
// the share keeps a new connection to the same site cheap.
class Share {
 public:
  static CURLSH* get() {
    static Share* share = new Share;  // lives as long as the process
    return share->handle_;
  }

 private:
  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    handle_ = curl_share_init();
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mu_[static_cast<std::size_t>(data) % kSlots].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mu_[static_cast<std::size_t>(data) % kSlots].unlock();
  }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* handle_ = nullptr;
  std::array<std::mutex, kSlots> mu_;
};

struct Transfer {
  Response response;
  std::size_t maxBody = 0;
  bool tooLarge = false;
  bool headersDone = false;  // the blank line after the latest answer's headers came
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->response.body.size() + len > t->maxBody) {
    t->tooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->response.body.append(data, len);
  return len;
}

// Keeps the reason phrase and the headers of the last answer: redirects and
// interim answers come first, each starting with its status line.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.statusText.clear();
    t->response.headers.clear();
    t->headersDone = false;
    auto sp = line.find(' ');
    auto sp2 = sp == line.npos ? line.npos : line.find(' ', sp + 1);
    if (sp2 != line.npos) t->response.statusText = util::TrimSpace(line.substr(sp2 + 1));
  } else if (line.empty()) {
    t->headersDone = true;
  } else if (auto colon = line.find(':'); colon != line.npos && !t->headersDone) {
    // Trailers after a chunked body are not headers of the answer.
    t->response.headers.emplace_back(util::TrimSpace(line.substr(0, colon)), util::TrimSpace(line.substr(colon + 1)));
  }
  return size * n;
}

std::string statusText(long code, std::string_view reason) {
  if (reason.empty()) {
    auto known = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
    if (known != "<unknown-status>") reason = std::string_view(known.data(), known.size());
  }
  std::string out = std::to_string(code);
  if (!reason.empty()) out.append(" ").append(reason);
  return out;
}

// libcurl's descriptions name at most the host; should one ever quote the
// address, its query (where callers put secrets) is cut out all the same.
std::string withoutQuery(std::string text, std::string_view url) {
  auto q = url.find('?');
  if (q == url.npos || q + 1 == url.size()) return text;
  std::string_view query = url.substr(q + 1);
  for (auto at = text.find(query); at != text.npos; at = text.find(query, at)) text.erase(at, query.size());
  return text;
}

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiPtr = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Whether the answer's body came in a content coding that libcurl decoded.
bool decoded(const Response& r) {
  auto coding = r.header("Content-Encoding");
  return coding && !coding->empty() && !util::EqualFoldASCII(*coding, "identity");
}

struct Method {
  bool head = false;
  bool post = false;
  std::string_view body;
  std::string_view contentType;
};

util::Result<Response> perform(const Context& ctx, const Request& req, const Method& method) {
  CURLSH* share = Share::get();
  if (ctx.stop.stop_requested()) return util::fail(ErrCanceled);
  auto timeout = req.timeout;
  bool deadlineBinds = false;
  if (ctx.deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return util::fail(ErrDeadlineExceeded);
    if (left <= timeout) {
      timeout = left;
      deadlineBinds = true;
    }
  }

  EasyPtr easy(curl_easy_init(), &curl_easy_cleanup);
  MultiPtr multi(curl_multi_init(), &curl_multi_cleanup);
  if (!easy || !multi) return util::fail("cannot create an HTTP client");
  ListPtr headers(nullptr, &curl_slist_free_all);
  Headers lines = req.headers;
  if (method.post) {
    lines.emplace_back("Content-Type", std::string(method.contentType));
    // An empty value removes the header libcurl would add: the body goes
    // out at once, without asking the server first.
    lines.emplace_back("Expect", "");
  }
  for (const auto& [name, value] : lines) {
    std::string line = name + ": " + value;
    // Appending to a list gives back its head; only the first append makes one.
    curl_slist* first = curl_slist_append(headers.get(), line.c_str());
    if (!first) return util::fail("cannot create an HTTP client");
    if (!headers) headers.reset(first);
  }

  Transfer t;
  t.maxBody = req.maxBody;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  if (method.head) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method.post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, method.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(method.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Only a GET asks for compression: a HEAD's Content-Length then tells
    // the size of the plain body.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  }
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, req.url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, method.post ? 0L : 1L);
  if (req.direct) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // The same trust store as OpenSSL's default paths, which the relay
  // connection uses: libcurl reads SSL_CERT_FILE only in some builds.
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile) {
    curl_easy_setopt(e, CURLOPT_CAINFO, caFile);
  }
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, timeout.count())));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (!req.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, req.userAgent.c_str());

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return util::fail("cannot create an HTTP client");
  CURLcode rc = CURLE_OK;
  bool cancelled = false;
  {
    // A stop request wakes the poll below at once.
    std::stop_callback wake(ctx.stop, [m = multi.get()] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(multi.get(), e);
        return util::fail(curl_multi_strerror(mc));
      }
      if (running == 0) break;
      if (ctx.stop.stop_requested()) {
        cancelled = true;
        break;
      }
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  if (!cancelled) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (cancelled) return util::fail(ErrCanceled);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    if (ctx.stop.stop_requested()) return util::fail(ErrCanceled);
    if (rc == CURLE_OPERATION_TIMEDOUT && deadlineBinds) return util::fail(ErrDeadlineExceeded);
    if (t.tooLarge) return util::fail("response body larger than " + std::to_string(req.maxBody) + " bytes");
    std::string text = withoutQuery(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)), req.url);
    // A time limit that runs out while the name is still being resolved (a
    // busy machine) reads "Failed to resolve host ... with timeout": callers
    // and users know a time-out by these words.
    if (rc == CURLE_OPERATION_TIMEDOUT && text.find("timed out") == std::string::npos) text = "timed out: " + text;
    // libcurl words a failed connect alike for every cause; the system's
    // reason ("connection refused", "no route to host") tells the user what
    // to do.
    // A refused certificate can surface as whatever error OpenSSL queued
    // first ("EVP lib"); the verification result says what was wrong.
    long verify = X509_V_OK;
    if ((rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION) &&
        curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != X509_V_OK) {
      text = std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verify);
    }
    long osErr = 0;
    if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErr) == CURLE_OK && osErr != 0) {
      text += ": " + util::ErrnoText(static_cast<int>(osErr));
    }
    // The final answer's headers came and then its body broke off.
    const bool finalHeaders = t.headersDone && status >= 200 && (status < 300 || status >= 400);
    if (!req.keepPartialBody || !finalHeaders) return util::fail(std::move(text));
    t.response.incomplete = std::move(text);
  }
  curl_off_t length = -1;
  curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.response.status = status;
  t.response.statusText = statusText(status, t.response.statusText);
  t.response.contentLength = decoded(t.response) ? -1 : static_cast<std::int64_t>(length);
  return std::move(t.response);
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::EqualFoldASCII(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Context Context::WithTimeout(std::chrono::steady_clock::duration timeout, std::stop_token stop) {
  return Context{std::move(stop), Clock::now() + timeout};
}

util::Result<Response> Get(const Context& ctx, const Request& req) { return perform(ctx, req, {}); }

util::Result<Response> Head(const Context& ctx, const Request& req) { return perform(ctx, req, {.head = true}); }

util::Result<Response> Post(const Context& ctx, const Request& req, std::string_view body,
                            std::string_view contentType) {
  return perform(ctx, req, {.post = true, .body = body, .contentType = contentType});
}

std::string QueryEscape(std::string_view text) {
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  return boost::urls::encode(text, boost::urls::unreserved_chars, form);
}

std::string EncodeQuery(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

std::string EscapePathSegment(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

}  // namespace vorq::fetch
