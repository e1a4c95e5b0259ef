#pragma once
// Writing a log as an ADI file, and single contacts as ADIF records.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "model/qso.hpp"
#include "util/byte_sink.hpp"
#include "util/error.hpp"

namespace vorq::adif {

// The program's name for the first header line ("VORQLogger" until set) and
// its version for PROGRAMVERSION ("0.0.0" until set). Set once at start-up.
void SetProgramName(std::string name);
void SetProgramVersion(std::string version);
std::string ProgramName();
std::string ProgramVersion();

// Writes the whole file: header, log-wide lines, one record per contact in
// list order. The first failing write ends it; what was written stays in the
// sink. CREATED_TIMESTAMP is the machine clock in UTC.
util::Status WriteADIF(util::ByteSink& sink, const model::LogFile& log);
// From this many contacts on, the records are formatted on several threads
// (the bytes are the same).
inline constexpr std::size_t kParallelFrom = 8192;
// As WriteADIF with the creation time given.
util::Status WriteADIFAt(util::ByteSink& sink, const model::LogFile& log,
                         std::chrono::system_clock::time_point created);

// One record: its fields sorted by name, "<EOR>" and two CR LF.
std::string FormatQSORecord(const model::QSO& q);
// As FormatQSORecord, appended to out.
void AppendQSORecord(std::string& out, const model::QSO& q);
// Appends "<NAME:len>value" and CR LF.
void writeField(std::string& out, std::string_view name, std::string_view value);

}  // namespace vorq::adif
