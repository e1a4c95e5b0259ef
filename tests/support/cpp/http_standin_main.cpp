// vorq-http-standin: serves a scripted outside web service on 127.0.0.1 for
// the end-to-end tests.
//
//   vorq-http-standin script.json     (or the script on standard input)
//
// Prints "STANDIN_URL=http://127.0.0.1:<port>" once it listens, then one line
// "REQUEST <json>" ({"method","target","headers","body"}) per request, and
// runs until SIGTERM or SIGINT. The script's format is that of loadScript.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <boost/json.hpp>

#include "http_standin.hpp"
#include "standin_main.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"

int main(int argc, char** argv) {
  using namespace vorq;
  std::string text;
  if (argc > 1 && std::string_view(argv[1]) != "-") {
    auto bytes = util::ReadFileBytes(argv[1]);
    if (!bytes) {
      std::fprintf(stderr, "vorq-http-standin: %s\n", util::SysError("read", argv[1], bytes.error()).message().c_str());
      return 2;
    }
    text = std::move(*bytes);
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  auto routes = testing::loadScript(text);
  if (!routes) {
    std::fprintf(stderr, "vorq-http-standin: %s\n", routes.error().message().c_str());
    return 2;
  }

  testing::StopSignals stop;
  testing::HttpStandIn server(std::move(*routes));
  testing::LinePrinter say;
  server.onRequest([&](const testing::Request& r) {
    boost::json::object line{{"method", r.method}, {"target", r.target}, {"body", r.body}};
    boost::json::object headers;
    for (const auto& [k, v] : r.headers) headers[k] = v;
    line["headers"] = std::move(headers);
    say("REQUEST " + boost::json::serialize(line));
  });
  say("STANDIN_URL=" + server.url());
  stop.waitForStop();
  return 0;
}
