#pragma once
// What other rooms may use of the awards room: the application's own award
// rules, the first day each award counts.
#include <optional>

#include "awards/rules.hpp"

namespace vorq::app {

// The start dates the application's award computations use, copied at
// start-up from the award package's table by key. A missing date filters
// nothing.
struct AwardRules {
  std::optional<awards::Date> halvertStart;
  std::optional<awards::Date> jorvathStart;
  std::optional<awards::Date> dxqStart;
  std::optional<awards::Date> dxcStart;
  std::optional<awards::Date> prefixStart;
  std::optional<awards::Date> ragChewStart;
  std::optional<awards::Date> tlvStart;
  std::optional<awards::Date> wasDStart;
  std::optional<awards::Date> wasHStart;
  std::optional<awards::Date> wasJStart;
};

// The ten start dates of the award package, each under its key ("Halvert",
// "Jorvath", "DXQ", "DXC", "Prefix", "RagChew", "TLV", "WASD", "WASH",
// "WASJ").
AwardRules AwardRulesFromStarts();

}  // namespace vorq::app
