#include "fetch/fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <boost/beast/http/status.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace vorq::fetch {

namespace {

using Clock = std::chrono::steady_clock;

// The process-wide share: connection cache, DNS cache and TLS sessions,
// guarded by one mutex per kind of data as libcurl asks.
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
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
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

// Keeps the reason phrase of the last status line (redirects and interim
// answers come first).
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->response.statusText.clear();
    auto sp = line.find(' ');
    auto sp2 = sp == line.npos ? line.npos : line.find(' ', sp + 1);
    if (sp2 != line.npos) {
      std::string_view reason = line.substr(sp2 + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
      t->response.statusText = reason;
    }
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

}  // namespace

Context Context::WithTimeout(std::chrono::steady_clock::duration timeout, std::stop_token stop) {
  return Context{std::move(stop), Clock::now() + timeout};
}

util::Result<Response> Get(const Context& ctx, const Request& req) {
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
  for (const auto& [name, value] : req.headers) {
    std::string line = name + ": " + value;
    // Appending to a list gives back its head; only the first append makes one.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return util::fail("cannot create an HTTP client");
    if (!headers) headers.reset(head);
  }

  Transfer t;
  t.maxBody = req.maxBody;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, req.url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, timeout.count())));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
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
  if (rc != CURLE_OK) {
    if (ctx.stop.stop_requested()) return util::fail(ErrCanceled);
    if (rc == CURLE_OPERATION_TIMEDOUT && deadlineBinds) return util::fail(ErrDeadlineExceeded);
    if (t.tooLarge) return util::fail("response body larger than " + std::to_string(req.maxBody) + " bytes");
    return util::fail(withoutQuery(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)), req.url));
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.response.status);
  t.response.statusText = statusText(t.response.status, t.response.statusText);
  return std::move(t.response);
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
