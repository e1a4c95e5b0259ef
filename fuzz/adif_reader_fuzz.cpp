// The ADIF reader on arbitrary bytes: it must never crash, hang or read out
// of bounds, and what it reads must write back stably: write(read(x)) read
// and written again gives the same bytes.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adif/reader.hpp"
#include "adif/writer.hpp"

namespace {

std::string writeLog(const vorq::model::LogFile& log) {
  std::string out;
  vorq::util::StringSink sink(out);
  (void)vorq::adif::WriteADIFAt(sink, log, std::chrono::system_clock::time_point{});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = vorq::adif::ParseText(text, true);
  if (first.summary->LoadedRecords != static_cast<std::int64_t>(first.log.QSOs.size())) std::abort();
  for (const auto& n : first.summary->Notes) (void)n.RawData.size();
  (void)first.summary->GenerateNotesFileContent();

  const std::string w1 = writeLog(first.log);
  const std::string w2 = writeLog(vorq::adif::ParseText(w1, false).log);
  if (w1 != w2) std::abort();
  return 0;
}
