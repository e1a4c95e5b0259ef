#pragma once
// The log's sort order: 28 named keys, each an ascending comparison, and a
// direction.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.hpp"

namespace vorq::model {

using SortField = std::string_view;  // "date", "call", ... (see SortFieldNames)
using SortOrder = int;               // -1 descending, anything else ascending

// What decides among contacts the key leaves equal. kPosition: their order in
// the list (the sort is stable). kTeamID: their team contact ids as bytes, in
// the key's direction, then their order: a team log holds the same contacts
// under the same ids at every member, however they arrived, so that every
// member's copy lists them in the same order.
enum class SortTie { kPosition, kTeamID };

// The tie-break a log is kept in: kTeamID for a team log.
SortTie SortTieOf(const LogFile& log);

// The 28 sort keys, in table order.
std::span<const std::string_view> SortFieldNames();
bool IsSortField(std::string_view field);

// The ascending comparison behind a key: -1 (a first), 0, 1; with kTeamID a
// tie of the key is broken by the team contact ids. An unknown key answers 0
// for every pair.
int CompareQSOs(std::string_view field, const QSO& a, const QSO& b, SortTie tie = SortTie::kPosition);

// Sorts in place; stable, so a list already in order (and any list under an
// unknown key) is left exactly as it is. Descending negates the comparison,
// ties stay in their order.
void SortQSOs(std::vector<QSO>& qsos, SortField field, SortOrder order, SortTie tie = SortTie::kPosition);

// As SortQSOs, and answers m with m[position before] = position after.
std::vector<std::size_t> SortQSOsWithIndexMap(std::vector<QSO>& qsos, SortField field, SortOrder order,
                                              SortTie tie = SortTie::kPosition);

// Helpers of the comparisons, exposed for the table tests and other callers.
int GetBandNum(std::string_view band);               // 2m -> 2, unknown -> 999
std::int64_t VorqToNum(std::string_view vorq);       // leading digits; "NONE", empty at the end

}  // namespace vorq::model
