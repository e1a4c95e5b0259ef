/*
 * Runs the web server for the app on its own thread. Bind() sets the options and claims a port
 * before any thread exists, so a port failure comes back as an error; start() then serves, and
 * stop() or the destructor ends the thread.
 */
#include "app/app_http.hpp"

#include "app/app.hpp"
#include "app/core/api.hpp"
#include "app/shell/api.hpp"
#include "config/config.hpp"
#include "config/max_upload.hpp"
#include "util/json.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

util::Result<std::unique_ptr<HTTPService>> HTTPService::Bind(App& app, ShellService& shell, const web::RouteTable& routes, int port) {
  web::setHTTPLogSink([](std::string_view line) { logger::Line(line); });
  web::ServerOptions opts;
  opts.port = static_cast<std::uint16_t>(port);
  // Allows up to ten further ports, capped at the highest valid one: 8080 gives 8090, 65530 gives
  // 65535. Port 0 gets no range.
  opts.lastPort = port == 0 ? 0 : static_cast<std::uint16_t>(std::min(port + 10, 65535));
  opts.api = routes.router();
  // Read from the settings snapshot at every request.
  opts.maxBodyBytes = [&app] { return app.LoadConfig()->maxUploadMb * 1'048'576; };
  opts.maxBodyAdvice = [](std::optional<std::uint64_t> bytes) { return config::MaxUploadAdvice(bytes); };
  opts.logRequests = logger::Enabled();
  opts.launchCodes = shell.launchCodes;
  auto server = std::make_unique<web::Server>(std::move(opts));
  if (auto st = server->bind(); !st) return util::fail(st.error());
  // Set only after binding, as the port in use may differ from the one asked for.
  shell.port = server->port();
  return std::unique_ptr<HTTPService>(new HTTPService(std::move(server)));
}

HTTPService::~HTTPService() {
  // Skipped after an explicit stop(), which has already joined the thread.
  if (thread_.joinable()) stop(std::chrono::seconds(5));
}

void HTTPService::start() {
  logger::Printf("{} server starting on {}", kDisplayName, server_->url());
  thread_ = std::thread([this] {
    if (auto st = server_->run(); !st) logger::Fatalf("Server error: {}", st.error().message());
  });
}

void HTTPService::stop(std::chrono::milliseconds timeout) {
  if (auto st = server_->stop(timeout); !st) logger::Printf("Server shutdown error: {}", st.error().message());
  if (thread_.joinable()) thread_.join();
  logger::Printf("Server stopped");
}

}  // namespace vorq::app
