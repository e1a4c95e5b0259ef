// Every field of every contact read from the ADIF fixtures (other loggers'
// export shapes among them), and the file the writer makes of each, pinned
// against one golden text. A change to how a contact is held in memory must
// leave all of it as it stands.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "util/byte_sink.hpp"

namespace vorq::adif {
namespace {

using namespace std::chrono;

const std::string kDir = std::string(VORQ_SOURCE_DIR) + "/src/adif/testdata/";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One line per field, unset values shown as such, so that a field lost,
// moved to another or changed in any byte shows in the diff.
std::string dumpContact(const model::QSO& q) {
  std::string out;
  auto text = [&](const char* name, std::string_view v) { out += fmt::format("  {}=[{}]\n", name, v); };
  auto date = [&](const char* name, const std::optional<model::Date>& d) {
    text(name, d ? model::FormatYYYYMMDD(d) : "unset");
  };
  auto time = [&](const char* name, const std::optional<model::TimeOfDay>& t) {
    text(name, t ? model::FormatHHMMSS(t) : "unset");
  };
  date("Date", q.Date);
  date("DateOff", q.DateOff);
  time("TimeOn", q.TimeOn);
  time("TimeOff", q.TimeOff);
  text("Call", q.Call);
  text("Name", q.Name);
  text("QTH", q.QTH);
  text("State", q.State);
  text("Country", q.Country);
  text("DXCC", fmt::format("{}", q.DXCC));
  text("VORQ", q.VORQ);
  text("VORQPre", q.VORQPre);
  text("VORQSuf", q.VORQSuf);
  text("Freq", q.Freq);
  text("Band", q.Band);
  text("Mode", q.Mode);
  text("KeyType", q.KeyType);
  text("RSTSent", q.RSTSent);
  text("RSTRcvd", q.RSTRcvd);
  text("TXPower", q.HasTXPower ? model::FormatPower(q.TXPower) : fmt::format("unset {}", q.TXPower));
  text("RXPower", q.HasRXPower ? model::FormatPower(q.RXPower) : fmt::format("unset {}", q.RXPower));
  text("QSLSent", q.QSLSent);
  text("QSLRcvd", q.QSLRcvd);
  text("Grid", q.Grid);
  text("MyGrid", q.MyGrid);
  text("Comment", q.Comment);
  text("SPC", q.SPC);
  text("Operator", q.Operator);
  text("StationCallsign", q.StationCallsign);
  text("ContestID", q.ContestID);
  text("VorqEvent", q.VorqEvent);
  for (const auto& [name, value] : q.AppFields) text(fmt::format("App {}", name).c_str(), value);
  text("OriginalIndex", fmt::format("{}", q.OriginalIndex));
  text("IsVORQExchange", q.IsVORQExchange ? "true" : "false");
  text("Modified", q.Modified ? "true" : "false");
  return out;
}

// VORQ_UPDATE_GOLDEN=1 rewrites the golden text from the current output.
TEST(Fixtures, EveryFieldOfEveryContactAndTheWrittenFile) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kDir))
    if (e.path().extension() == ".adi") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 8u);

  std::string out;
  for (const auto& name : names) {
    auto r = ParseText(readFile(kDir + name), false);
    const auto& log = r.log;
    out += fmt::format("== {}: {} contacts, bonus [{}] {} station [{}] operator [{}] team {}\n", name, log.QSOs.size(),
                       log.SprintBonusStation, log.SprintAddlBonusPoints, log.StationCallsign, log.OperatorCall,
                       log.TeamLog);
    for (std::size_t i = 0; i < log.QSOs.size(); ++i) out += fmt::format("-- {}\n{}", i, dumpContact(log.QSOs[i]));
    std::string written;
    util::StringSink sink(written);
    ASSERT_TRUE(WriteADIFAt(sink, log, sys_days{2024y / 3 / 5} + 14h + 2min + 3s)) << name;
    out += "-- written\n" + written + "\n";
  }
  const std::string golden = kDir + "fixtures_fields.golden";
  if (std::getenv("VORQ_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << out;
  EXPECT_EQ(out, readFile(golden));
}

}  // namespace
}  // namespace vorq::adif
