#pragma once
// The log lines of the HTTP server, the API helpers and the WebSocket hub go
// through one sink, which start-up points at the program log. Until then
// they go to standard error.
#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace vorq::web {

using LogSink = std::function<void(std::string_view line)>;

// Installs the sink (nullptr restores standard error). Call before serving.
void setHTTPLogSink(LogSink sink);
void httpLog(std::string_view line);

template <typename... Args>
void httpLogf(fmt::format_string<Args...> f, Args&&... args) {
  httpLog(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace vorq::web
