#pragma once
// The log's check of the diagnostics report: which log the logger and the
// skimmer's award counts read.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/kernel/diagnostics.hpp"
#include "model/qso.hpp"
#include "util/error.hpp"

namespace vorq::app {

struct ActiveLogFacts {
  std::string path;  // empty for a log never saved
  std::size_t qsos = 0;
};

// `active` none when there is no open log; `mode` and `watchLogPath` the
// skimmer settings; `loadWatchLog` reads the watch log as the skimmer would.
DiagCheck SkimmerAwardLogCheck(const std::optional<ActiveLogFacts>& active, const std::string& mode,
                               const std::string& watchLogPath,
                               const std::function<util::Result<model::LogFile>(const std::string&)>& loadWatchLog);

}  // namespace vorq::app
