/*
 * Looks up parts of requests and answers, wraps handlers in middlewares, writes plain-text errors
 * and passes on HTTP log lines. The lookups return views into the Request or Response, valid only
 * while that object lives unchanged. The log sink is the one shared state, guarded by a mutex.
 */
#include "web/http.hpp"

#include "web/http_log.hpp"

#include <cstdio>
#include <mutex>

namespace vorq::web {

namespace {
std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }
boost::beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}
LogSink& sinkRef() {
  static LogSink sink;
  return sink;
}
}  // namespace

std::string_view Request::header(std::string_view name) const {
  auto it = msg.find(bsv(name));
  return it == msg.end() ? std::string_view() : sv(it->value());
}

std::string_view Request::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

// For `a=1; sid="x=y"` and the name `sid`, the second part is trimmed, cut at its first `=` and
// stripped of its quotes, giving `x=y`. The first match wins, and names are case-sensitive.
std::optional<std::string_view> Request::cookie(std::string_view name) const {
  // Several Cookie headers may be present; each holds "a=b; c=d".
  for (const auto& f : msg) {
    if (f.name() != http::field::cookie) continue;
    std::string_view rest = sv(f.value());
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (part.substr(0, eq) == name) {
        std::string_view v = part.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
      }
    }
  }
  return std::nullopt;
}

std::string_view Response::header(std::string_view name) const {
  auto it = headers.find(bsv(name));
  return it == headers.end() ? std::string_view() : sv(it->value());
}

Handler chain(const std::vector<Middleware>& middlewares, Handler h) {
  // Wraps from the last to the first: for {A, B} it builds B(h), then A(B(h)), so A sees the
  // request first.
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

// Replaces any body already written but keeps other headers that were set.
void textError(Response& w, unsigned status, std::string_view message) {
  w.status = status;
  w.set("Content-Type", "text/plain; charset=utf-8");
  w.set("X-Content-Type-Options", "nosniff");
  w.body.assign(message);
  w.body.push_back('\n');
}

void setHTTPLogSink(LogSink sink) {
  std::lock_guard lock(sinkMu());
  sinkRef() = std::move(sink);
}

void httpLog(std::string_view line) {
  LogSink sink;
  {
    std::lock_guard lock(sinkMu());
    // Copied under the lock and called outside it, so a sink may itself log or replace the sink
    // without a deadlock. A replaced sink can thus still receive a line already under way.
    sink = sinkRef();
  }
  if (sink) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace vorq::web
