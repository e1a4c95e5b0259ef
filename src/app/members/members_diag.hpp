#pragma once
// The member list's check of the diagnostics report.
#include <cstdint>
#include <optional>
#include <string>

#include "app/kernel/diagnostics.hpp"
#include "membership/download.hpp"

namespace vorq::app {

// `memberCount` none while no list is loaded; `lastDownloaded` the setting
// as stored; `cache` the member cache's state (none when it could not be
// examined).
DiagCheck MembershipRosterCheck(std::optional<std::size_t> memberCount, const std::string& lastDownloaded,
                                const std::optional<membership::FileStatus>& cache);

}  // namespace vorq::app
