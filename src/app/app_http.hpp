#pragma once
// The HTTP side of start-up and shutdown: the API routes over App, the
// loopback server with its guards.
#include "web/route_table.hpp"
#include "web/server.hpp"
#include "util/error.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace vorq::app {

class App;
class ShellService;

class HTTPService {
 public:
  // Serves the routes and binds 127.0.0.1 on the first free port from
  // `port` to `port` + 10 (port 0: any free port). The error is
  // "No available ports in range %d-%d". The server trades the shell's
  // launch codes and the shell learns its port.
  static util::Result<std::unique_ptr<HTTPService>> Bind(App& app, ShellService& shell, const web::RouteTable& routes,
                                                         int port);
  ~HTTPService();

  web::Server& server() { return *server_; }
  // Serves on its own thread; logs "<display name> server starting on <url>".
  // A server failure ends the process ("Server error: %v").
  void start();
  // Stops accepting, ends the windows' connections and waits up to `timeout`
  // for requests under way; logs "Server shutdown error: %v" on a deadline,
  // then "Server stopped".
  void stop(std::chrono::milliseconds timeout);

 private:
  explicit HTTPService(std::unique_ptr<web::Server> s) : server_(std::move(s)) {}
  std::unique_ptr<web::Server> server_;
  std::thread thread_;
};

}  // namespace vorq::app
