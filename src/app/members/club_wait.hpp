#pragma once
// How long a request waits for a transfer from the club web site (a roster
// refresh, a member-list download), and how many wait at once: see
// app/kernel/outside_wait.hpp.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "app/kernel/outside_wait.hpp"

namespace vorq::app {

// Under the window's own limit for a download (120 seconds), so that the
// window shows the program's words rather than its own time-out.
inline constexpr std::chrono::seconds kClubWait{30};
// Requests waiting for one transfer at a time.
inline constexpr std::size_t kClubWaiters = 16;
// The site as the operator's texts name it.
inline constexpr std::string_view kClubSite = "the club web site";

}  // namespace vorq::app
