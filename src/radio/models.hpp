#pragma once
// The radios a user can pick for a CAT connection: for each, its command
// set, the baud rates it offers, its CI-V address, its frequency format,
// its default line settings and the hints the setup window shows.
#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorq::radio {

// Members are named as the JSON keys the setup window reads, in order; every
// key is always written.
struct RadioModel {
  std::string Name;
  std::string Manufacturer;
  std::string Protocol;  // "kenwood", "icom_civ", "yaesu_legacy", "yaesu_mp1", "tentec_eagle", "tentec_pegasus"
  int DefaultBaud = 0;
  std::vector<int> BaudRates;
  std::uint8_t CIVAddr = 0;  // 0 for other command sets
  int FreqDigits = 0;        // Kenwood-style digit count, else 0
  int FreqBytes = 0;         // CI-V BCD byte count, else 0
  std::string Parity;        // "none", "even", "odd"
  std::string StopBits;      // "1", "1.5", "2"
  std::string BaudNote;
  std::string CIVNote;
  std::string DTRRTSNote;
  std::string Notes;
  bool NetworkCIV = false;  // reachable over the Icom network protocol
};
BOOST_DESCRIBE_STRUCT(RadioModel, (),
                      (Name, Manufacturer, Protocol, DefaultBaud, BaudRates, CIVAddr, FreqDigits, FreqBytes, Parity,
                       StopBits, BaudNote, CIVNote, DTRRTSNote, Notes, NetworkCIV))

// A fresh copy of the whole table, in display order; the caller may change it.
std::vector<RadioModel> AllModels();

// The row whose name equals `name` without regard to letter case, as the
// caller's own copy.
std::optional<RadioModel> FindModel(std::string_view name);

}  // namespace vorq::radio
