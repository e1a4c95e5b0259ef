/*
 * Pins the contents of the radio table as AllModels and FindModel hand it out. One test checks
 * rules that hold for each row along with totals per maker, another compares chosen rows field by
 * field, and the rest cover shared CI-V addresses, lookup by name and the JSON text. The tests
 * share no state, since each fetches its own rows, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>

#include "radio/models.hpp"
#include "util/json.hpp"

namespace vorq::radio {
namespace {

TEST(Models, TableShape) {
  auto rows = AllModels();
  ASSERT_EQ(rows.size(), 70u);
  std::map<std::string, int> makers;
  std::vector<std::string> network;
  for (const auto& m : rows) {
    ++makers[m.Manufacturer];
    if (m.NetworkCIV) network.push_back(m.Name);
    EXPECT_EQ(m.Parity, "none") << m.Name;
    EXPECT_TRUE(m.StopBits == "1" || m.StopBits == "2") << m.Name;
    // The default has to be one of the rates offered, as 4800 is for the Icom IC-7300.
    EXPECT_NE(std::find(m.BaudRates.begin(), m.BaudRates.end(), m.DefaultBaud), m.BaudRates.end()) << m.Name;
    // Each command set takes its own format field and leaves the others 0.
    EXPECT_EQ(m.FreqDigits != 0, m.Protocol == "kenwood") << m.Name;
    // Comparing two booleans tests both directions: a "kenwood" row with 5 here fails, and so does
    // an "icom_civ" row with 0. A "yaesu_legacy" row has to hold 0 in both fields.
    EXPECT_EQ(m.FreqBytes != 0, m.Protocol == "icom_civ") << m.Name;
  }
  // The counts add up to the 70 rows asserted above (5 + 25 + 10 + 8 + 3 + 1 + 18), so adding a
  // radio means changing both places. Comparing whole maps also catches a misspelt maker, which
  // would appear as an extra key.
  EXPECT_EQ(makers, (std::map<std::string, int>{{"Elecraft", 5}, {"Icom", 25}, {"Kenwood", 10}, {"Ten-Tec", 8},
                                                {"Xiegu", 3}, {"QRP Labs", 1}, {"Yaesu", 18}}));
  EXPECT_EQ(network, (std::vector<std::string>{"Icom IC-705", "Icom IC-7610", "Icom IC-7850/51"}));
  EXPECT_EQ(rows.front().Name, "Elecraft K2");
  EXPECT_EQ(rows.back().Name, "Yaesu FT-897D");
}

TEST(Models, SpotRows) {
  struct Case {
    const char* name;
    const char* protocol;
    int baud;
    int addr;
    int digits;
    int bytes;
    const char* stop;
    std::vector<int> rates;
  };
  for (const Case& c : std::vector<Case>{
           {"Icom IC-7300", "icom_civ", 4800, 0x94, 0, 5, "1", {4800, 9600, 19200, 38400, 57600, 115200}},
           {"Icom IC-735", "icom_civ", 1200, 0x04, 0, 4, "1", {1200, 9600}},
           {"Ten-Tec Omni V (QX7ZR V.9)", "icom_civ", 9600, 0x04, 0, 4, "1", {1200, 9600}},
           {"Icom (other CI-V radio)", "icom_civ", 9600, 0x00, 0, 5, "1",
            {300, 1200, 4800, 9600, 19200, 38400, 57600, 115200}},
           {"Elecraft K4", "kenwood", 38400, 0, 11, 0, "2", {9600, 19200, 38400}},
           {"Kenwood TS-570", "kenwood", 1200, 0, 11, 0, "1", {1200, 2400, 4800, 9600, 19200, 38400, 57600}},
           {"Yaesu FT-710", "kenwood", 4800, 0, 9, 0, "1", {4800, 9600, 19200, 38400, 115200}},
           {"Yaesu FT-950", "kenwood", 4800, 0, 8, 0, "2", {4800, 9600, 19200, 38400}},
           {"Ten-Tec Jupiter", "tentec_pegasus", 57600, 0, 0, 0, "1", {57600}},
           {"Yaesu FT-1000MP Mark V", "yaesu_mp1", 4800, 0, 0, 0, "2", {4800, 9600, 19200, 38400}},
           {"Yaesu FT-847", "yaesu_legacy", 4800, 0, 0, 0, "2", {4800, 9600, 57600}},
       }) {
    auto m = FindModel(c.name);
    // ASSERT leaves the test on an unknown name, before the empty optional would be dereferenced
    // below.
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->Protocol, c.protocol) << c.name;
    EXPECT_EQ(m->DefaultBaud, c.baud) << c.name;
    EXPECT_EQ(m->CIVAddr, c.addr) << c.name;
    EXPECT_EQ(m->FreqDigits, c.digits) << c.name;
    EXPECT_EQ(m->FreqBytes, c.bytes) << c.name;
    EXPECT_EQ(m->StopBits, c.stop) << c.name;
    EXPECT_EQ(m->BaudRates, c.rates) << c.name;
  }
  auto k3 = FindModel("Elecraft K3");
  EXPECT_EQ(k3->BaudNote, "4800 baud requires stop bits 2.0");
  EXPECT_EQ(k3->DTRRTSNote, "If unable to connect try enabling RTS On");
  auto omni = FindModel("Ten-Tec Omni VI Plus");
  EXPECT_EQ(omni->Notes, "Uses Icom CI-V protocol. Disable continuous data echo (CdE) in User Menu 2");
  EXPECT_EQ(FindModel("Yaesu FT-991A")->DTRRTSNote,
            "CAT RTS handshake: set RTS On (DTR Off), or set the radio's CAT RTS menu to OFF.");
}

TEST(Models, SharedAddressesAreToldApartByName) {
  std::map<int, std::vector<std::string>> byAddr;
  for (const auto& m : AllModels()) {
    if (m.Protocol == "icom_civ") byAddr[m.CIVAddr].push_back(m.Name);
  }
  // Rows were collected in table order, so the expected lists depend on it too. An address that no
  // row uses gives an empty vector from operator[] and fails the comparison.
  EXPECT_EQ(byAddr[0x66], (std::vector<std::string>{"Icom IC-746Pro", "Icom IC-7400"}));
  EXPECT_EQ(byAddr[0x70], (std::vector<std::string>{"Icom IC-7000", "Xiegu G90", "Xiegu X6100"}));
  EXPECT_EQ(byAddr[0xA4], (std::vector<std::string>{"Icom IC-705", "Xiegu X6200"}));
  EXPECT_EQ(byAddr[0x04],
            (std::vector<std::string>{"Icom IC-735", "Ten-Tec Omni VI Plus", "Ten-Tec Omni V (QX7ZR V.9)"}));
}

TEST(Models, FindIgnoresCaseAndGivesACopy) {
  auto m = FindModel("icom ic-7300");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Name, "Icom IC-7300");
  EXPECT_FALSE(FindModel("Icom IC-9999"));
  EXPECT_FALSE(FindModel(""));
  m->CIVAddr = 0x42;
  // A second lookup has to give 0x94 again, because 0x42 went only into the caller's copy.
  EXPECT_EQ(FindModel("Icom IC-7300")->CIVAddr, 0x94);
  auto rows = AllModels();
  rows[0].Name = "changed";
  EXPECT_EQ(AllModels()[0].Name, "Elecraft K2");
}

TEST(Models, JSONKeysAsTheSetupWindowReadsThem) {
  auto m = FindModel("Icom IC-705");
  std::string text = util::json::toText(util::json::toValue(*m));
  // The whole text is compared, so key order counts and empty or zero fields must still be
  // written. The address 0xA4 appears as the decimal number 10 * 16 + 4 = 164.
  EXPECT_EQ(text,
            R"({"Name":"Icom IC-705","Manufacturer":"Icom","Protocol":"icom_civ","DefaultBaud":4800,)"
            R"("BaudRates":[4800,9600,19200,38400,57600,115200],"CIVAddr":164,"FreqDigits":0,"FreqBytes":5,)"
            R"("Parity":"none","StopBits":"1","BaudNote":"","CIVNote":"Change only if you changed it in the radio",)"
            R"("DTRRTSNote":"","Notes":"","NetworkCIV":true})");
}

}  // namespace
}  // namespace vorq::radio
