/*
 * Answers the exit request first and raises the quit signal from a detached thread 100 ms later,
 * so that the answer has time to leave.
 */
#include "app/handlers_exit.hpp"

#include <chrono>
#include <thread>

#include <boost/json.hpp>

#include "web/api.hpp"
#include "app/app.hpp"

namespace vorq::app {

web::Handler handleExit(App& app) {
  return [&app](web::Request&, web::Response& w) {
    web::jsonResponse(w, boost::json::value{{"success", true}, {"message", "Shutting down..."}});
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app.quit.Raise();
    }).detach();
  };
}

}  // namespace vorq::app
