// vorq-relay-standin: the team relay's stand-in for the end-to-end tests.
//
//   vorq-relay-standin [--state FILE] [--min-version V] [--seats N]
//                      [--history-limit N] [--port N]
//
// Prints "RELAY_WS_URL=wss://127.0.0.1:<port>/v1/ws",
// "RELAY_HEALTH_URL=https://127.0.0.1:<port>/v1/health" and
// "RELAY_CA_FILE=<path>" once it listens. Then reads one control per line on
// standard input, a JSON object {"cmd": ..., ...}, and answers "OK <cmd>" (or
// "ERR <text>") when it is done:
//   {"cmd":"drop","call":C}            {"cmd":"keep-out","call":C,"on":true|false}
//   {"cmd":"stop-reading","call":C,"on":true|false}
//   {"cmd":"ignore","call":C,"on":true|false}
//   {"cmd":"one-way","call":C,"dir":"from-member"|"to-member","ms":N}
//   {"cmd":"end-session","code":X}     {"cmd":"restart"} ("forget":N: losing the
//    last N records of each running epoch, whose numbers go to the next ones)
//   {"cmd":"raw","call":C,"text":T,"binary":false}
//   {"cmd":"rate-limit","call":C,"t":T} (T optional: the next frame of any type;
//    optional "count":N and "every":K refuse every K-th such frame until N
//    were refused, "ms":M all of them for M milliseconds)
//   {"cmd":"hellos","call":C} answers "STATE {"now":ms,"at":[ms, ...]}": when
//   C said hello on each connection, on the stand-in's clock
//   {"cmd":"health","ok":true|false}
//   {"cmd":"drop-next","call":C,"t":T,"stall":true|false}
//   {"cmd":"state"} answers "STATE {"lastCode":..,"connections":..,"dropped":..}"
//   {"cmd":"history","code":X} answers "STATE [record, ...]": the records of
//   the team's running epoch, each the JSON text sent to the members
// Runs until standard input ends, SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "relay_standin.hpp"

int main(int argc, char** argv) {
  using vorq::testing::RelayStandIn;
  RelayStandIn::Options opts;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--state") {
      opts.stateFile = v;
    } else if (k == "--min-version") {
      opts.minVersion = v;
    } else if (k == "--seats") {
      opts.seats = std::stoul(v);
    } else if (k == "--history-limit") {
      opts.historyLimit = std::stoul(v);
    } else if (k == "--port") {
      opts.port = static_cast<unsigned short>(std::stoul(v));
    } else {
      std::fprintf(stderr, "vorq-relay-standin: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  RelayStandIn relay(opts);
  std::cout << "RELAY_WS_URL=" << relay.wsURL() << "\nRELAY_HEALTH_URL=" << relay.healthURL()
            << "\nRELAY_CA_FILE=" << relay.caFile().string() << std::endl;

  std::thread([&relay] {
    namespace json = boost::json;
    std::string line;
    while (std::getline(std::cin, line)) {
      boost::system::error_code ec;
      auto v = json::parse(line, ec);
      if (ec || !v.is_object()) {
        std::cout << "ERR not a JSON object" << std::endl;
        continue;
      }
      const auto& o = v.as_object();
      auto str = [&](const char* k) {
        auto* x = o.if_contains(k);
        return x && x->is_string() ? std::string(x->as_string()) : std::string();
      };
      auto flag = [&](const char* k) {
        auto* x = o.if_contains(k);
        return x && x->is_bool() && x->as_bool();
      };
      const auto cmd = str("cmd");
      if (cmd == "drop") {
        relay.drop(str("call"));
      } else if (cmd == "keep-out") {
        relay.keepOut(str("call"), flag("on"));
      } else if (cmd == "stop-reading") {
        relay.stopReading(str("call"), flag("on"));
      } else if (cmd == "ignore") {
        relay.ignore(str("call"), flag("on"));
      } else if (cmd == "one-way") {
        const auto dir = str("dir");
        auto* ms = o.if_contains("ms");
        if ((dir != "from-member" && dir != "to-member") || !ms || !ms->is_int64() || ms->as_int64() < 0) {
          std::cout << "ERR one-way needs dir from-member or to-member and ms of 0 or more" << std::endl;
          continue;
        }
        relay.oneWay(str("call"),
                     dir == "from-member" ? RelayStandIn::OneWay::kFromMember : RelayStandIn::OneWay::kToMember,
                     std::chrono::milliseconds(ms->as_int64()));
      } else if (cmd == "end-session") {
        relay.endSession(str("code"));
      } else if (cmd == "restart") {
        auto* forget = o.if_contains("forget");
        relay.restartForgetting(forget && forget->is_int64() && forget->as_int64() > 0
                                    ? static_cast<std::size_t>(forget->as_int64())
                                    : 0);
      } else if (cmd == "raw") {
        relay.sendRaw(str("call"), str("text"), flag("binary"));
      } else if (cmd == "rate-limit") {
        auto num = [&](const char* k) -> int64_t {
          auto* x = o.if_contains(k);
          return x && x->is_int64() && x->as_int64() > 0 ? x->as_int64() : 0;
        };
        relay.rateLimit(str("call"), str("t"), static_cast<std::size_t>(std::max<int64_t>(num("count"), 1)),
                        static_cast<std::size_t>(std::max<int64_t>(num("every"), 1)),
                        std::chrono::milliseconds(num("ms")));
      } else if (cmd == "hellos") {
        json::array at;
        for (auto t : relay.hellos(str("call"))) at.push_back(t);
        std::cout << "STATE " << json::serialize(json::object{{"now", relay.clockMs()}, {"at", at}}) << std::endl;
        continue;
      } else if (cmd == "drop-next") {
        relay.dropNext(str("call"), str("t"), flag("stall"));
      } else if (cmd == "health") {
        relay.setHealthy(flag("ok"));
      } else if (cmd == "history") {
        json::array records;
        for (const auto& r : relay.history(str("code"))) records.push_back(json::string(r));
        std::cout << "STATE " << json::serialize(records) << std::endl;
        continue;
      } else if (cmd == "state") {
        std::cout << "STATE "
                  << json::serialize(json::object{{"lastCode", relay.lastCode()},
                                                  {"connections", relay.connections()},
                                                  {"dropped", relay.dropped()}})
                  << std::endl;
        continue;
      } else {
        std::cout << "ERR unknown command " << cmd << std::endl;
        continue;
      }
      std::cout << "OK " << cmd << std::endl;
    }
    kill(getpid(), SIGTERM);  // standard input ended: stop
  }).detach();

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
