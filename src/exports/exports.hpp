#pragma once
// The log as text tables: CSV (23 columns), pipe-separated (25 "Log_"
// columns) and delimited (27 ADIF-named columns, delimiter from the
// settings). All three write the contacts in chronological order and end
// every line with a single line feed.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/qso.hpp"
#include "util/byte_sink.hpp"
#include "util/error.hpp"

namespace vorq::exports {

// "comma", "semicolon" or "pipe"; anything else means comma.
using Delimiter = std::string_view;
std::string_view DelimiterChar(Delimiter d);

util::Status WriteCSV(util::ByteSink& sink, const std::vector<model::QSO>& qsos);
util::Status WritePipe(util::ByteSink& sink, const std::vector<model::QSO>& qsos);
util::Status WriteDelimited(util::ByteSink& sink, const std::vector<model::QSO>& qsos, Delimiter delimiter);

// A copy ordered by date (unset first), start time (unset as 00:00:00) and
// original position; equal contacts keep their order.
std::vector<model::QSO> sortChronologically(const std::vector<model::QSO>& qsos);
// "1234Hx8" gives ("1234", "Hx8"); "NONE" gives ("", "NONE").
std::pair<std::string, std::string> parseVORQParts(std::string_view vorq);

// One line without its line feed.
std::string formatCSVRow(std::int64_t rowNum, const model::QSO& q);
std::string formatPipeRow(const model::QSO& q);
std::string formatDelimitedRow(std::string_view delim, const model::QSO& q);

}  // namespace vorq::exports
