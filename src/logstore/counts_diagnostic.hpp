#pragma once
// The counts diagnostic: which contacts stand behind the log's counts, as a
// CSV of counted items ("counts_detailed.csv") and a readable summary
// ("counts_summary.txt"), both written into a given folder.
#include <string>
#include <vector>

#include "model/qso.hpp"
#include "util/error.hpp"

namespace vorq::logstore {

inline constexpr const char* kCountsCSVName = "counts_detailed.csv";
inline constexpr const char* kCountsSummaryName = "counts_summary.txt";

util::Status WriteCountsDiagnostic(const std::vector<model::QSO>& qsos, const std::string& folder);

}  // namespace vorq::logstore
