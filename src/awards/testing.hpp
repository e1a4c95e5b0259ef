#pragma once
// Test helpers of the award package's users: a calendar day written plainly.
#include <chrono>

#include "awards/rules.hpp"

namespace vorq::awards::testing {

constexpr Date D(int y, unsigned m, unsigned d) {
  return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

}  // namespace vorq::awards::testing
