// The consumer-exit backstop: a skimmer or Telegraph Month window whose
// browser died never asked for the disconnect, so the feed would run on for
// nobody. A moment after the exit the feed is dropped unless a consumer
// window is open again or the feed moved on meanwhile.
#include "app/spots/spots_service.hpp"
#include "logger/logger.hpp"

namespace vorq::app {

using namespace std::chrono_literals;

bool rbnExitBackstopDue(bool skimmerOpen, bool liveTGMOpen, bool connected, bool connecting, std::uint64_t genAtExit,
                        std::uint64_t genNow, std::chrono::system_clock::time_point connectStartedAt,
                        std::chrono::system_clock::time_point exitAt) {
  if (skimmerOpen || liveTGMOpen || !connected || connecting || genAtExit != genNow) return false;
  // A connect begun just before the exit belongs to a window still on its
  // way (a reload, a new window): it is left alone.
  return connectStartedAt <= exitAt - 3s;
}

void SpotsService::onConsumerProcessExit(const std::string& windowType) {
  if (windowType != "skimmer" && windowType != "tgm") return;
  const auto exitAt = std::chrono::system_clock::now();
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(rbnMu_);
    gen = rbnGen_;
  }
  startTask("rbn-exit-backstop-" + windowType, [this, windowType, gen, exitAt](std::stop_token stop) {
    runExitBackstop(windowType, gen, exitAt, stop);
  });
}

void SpotsService::runExitBackstop(const std::string& windowType, std::uint64_t genAtExit,
                                   std::chrono::system_clock::time_point exitAt, std::stop_token stop) {
  if (util::SleepUnlessStopped(stop, env_.exitBackstop)) return;
  const bool skimmerOpen = env_.push.HasWindowType("skimmer");
  const bool liveTGMOpen = env_.push.HasWindowType("tgm") && env_.season.tgmSeasonActive();
  bool connected = false, connecting = false;
  std::uint64_t genNow = 0;
  std::chrono::system_clock::time_point startedAt;
  {
    util::MutexLock lk(rbnMu_);
    connected = rbnConn_ != nullptr;
    connecting = rbnConnecting_;
    genNow = rbnGen_;
    startedAt = rbnConnectStartedAt_;
  }
  if (rbnExitBackstopDue(skimmerOpen, liveTGMOpen, connected, connecting, genAtExit, genNow, startedAt, exitAt)) {
    logger::Printf("RBN: {} window's browser exited without releasing the feed; disconnecting", windowType);
    DisconnectRBN();
  } else if (connected) {
    // Said too, so that a feed left running after a crash can be told from
    // one that the backstop never looked at.
    logger::Printf("RBN: {} window's browser exited; the feed is kept", windowType);
  }
  backstopsDecided_.fetch_add(1);
}

}  // namespace vorq::app
