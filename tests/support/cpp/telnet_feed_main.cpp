// vorq-telnet-feed: serves a scripted spot feed on 127.0.0.1 for the
// end-to-end tests.
//
//   vorq-telnet-feed script.json
//
// Prints "FEED_URL=telnet://127.0.0.1:<port>" once it listens, then one line
// per event: "CONNECTION <n>", "CALL <n> <json text>", "RECEIVED <n> <json
// text>", "CLOSED <n>". Reads commands on standard input, one per line:
// "drop" (close every connection), "stop-listening", "listen",
// "send <json list of lines>" (to every open connection now),
// "long-line <bytes>" (that many bytes and a line end, to every open
// connection now),
// "sessions <json script>" (a new script for the next connections); answers
// each with "OK <command>" once done. Ends at the end of its input, or on
// SIGTERM or SIGINT. The script's format is that of loadFeedScript.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "standin_main.hpp"
#include "telnet_feed.hpp"
#include "util/fileio.hpp"
#include "util/number.hpp"
#include "util/syserr.hpp"

int main(int argc, char** argv) {
  using namespace vorq;
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorq-telnet-feed script.json\n");
    return 2;
  }
  auto bytes = util::ReadFileBytes(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "vorq-telnet-feed: %s\n", util::SysError("read", argv[1], bytes.error()).message().c_str());
    return 2;
  }
  auto sessions = testing::loadFeedScript(*bytes);
  if (!sessions) {
    std::fprintf(stderr, "vorq-telnet-feed: %s\n", sessions.error().message().c_str());
    return 2;
  }

  testing::StopSignals stop;
  testing::TelnetFeed feed(std::move(*sessions));
  testing::LinePrinter say;
  feed.onEvent([&](std::string_view kind, std::size_t n, std::string_view data) {
    if (kind == "connection") say("CONNECTION " + std::to_string(n));
    if (kind == "call") say("CALL " + std::to_string(n) + " " + boost::json::serialize(boost::json::string(data)));
    if (kind == "received") say("RECEIVED " + std::to_string(n) + " " + boost::json::serialize(boost::json::string(data)));
    if (kind == "closed") say("CLOSED " + std::to_string(n));
  });
  say("FEED_URL=" + feed.url());

  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "drop") {
        feed.drop();
      } else if (line == "stop-listening") {
        feed.stopListening();
      } else if (line == "listen") {
        feed.listen();
      } else if (line.rfind("send ", 0) == 0) {
        // A JSON list of lines for the open connections.
        boost::system::error_code ec;
        boost::json::value v = boost::json::parse(line.substr(5), ec);
        if (ec || !v.is_array()) {
          say("ERROR send wants a JSON list of lines");
          continue;
        }
        std::vector<std::string> lines;
        for (const auto& l : v.as_array())
          if (l.is_string()) lines.emplace_back(l.as_string());
        line = "send " + std::to_string(feed.sendLines(lines));
      } else if (line.rfind("long-line ", 0) == 0) {
        // That many bytes without a line end, then one.
        auto bytes = util::ParseInt64(line.substr(10));
        if (!bytes || *bytes < 0) {
          say("ERROR long-line wants a number of bytes");
          continue;
        }
        line = "long-line " + std::to_string(feed.sendLongLine(static_cast<std::uint64_t>(*bytes)));
      } else if (line.rfind("sessions ", 0) == 0) {
        auto next = testing::loadFeedScript(line.substr(9));
        if (!next) {
          say("ERROR " + next.error().message());
          continue;
        }
        feed.setSessions(std::move(*next));
        line = "sessions";
      } else {
        say("ERROR unknown command " + line);
        continue;
      }
      say("OK " + line);
    }
    ::kill(::getpid(), SIGTERM);
  });
  commands.detach();
  stop.waitForStop();
  std::_Exit(0);
}
