#pragma once
// Dates as the club's member list and the award-application settings write
// them ("05 Mar 2009", "20090305", "03/05/2009", ...).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorq::membership {

// The calendar day of a member date, or nullopt when the text is empty or
// fits none of the layouts. Layouts, first match wins: "05 Mar 2009",
// "5 Mar 2009", "20090305", "2009-03-05", "03/05/2009", "3/5/2009".
std::optional<std::chrono::year_month_day> parseMemberDateStr(std::string_view text);

// A date column of the member list: "05 Mar 2010", "5 Mar 2010" or
// "2010-03-05"; nullopt for an empty text, "0000-00-00" and anything else.
std::optional<std::chrono::year_month_day> parseSourceDate(std::string_view text);

// YYYY-MM-DD, or the empty text for an unset date.
std::string FormatYMD(const std::optional<std::chrono::year_month_day>& d);

// YYYY-MM-DD of a member date, empty when it does not parse.
std::string memberDateYMD(std::string_view text);

}  // namespace vorq::membership
