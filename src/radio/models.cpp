/*
 * Holds the table of radios the program can be set up for, with each one's protocol, serial
 * settings, address and setup hints. Small helpers, one per protocol family plus a shortcut for
 * common Icom rows, fill in what a family has in common, so a row states just what differs. The
 * table is built anew on each call: AllModels hands it over whole and FindModel takes one row out
 * of it by name. Nothing is changed after start-up, so callers share no state and own what they
 * get.
 */
#include "radio/models.hpp"

#include "util/text.hpp"

namespace vorq::radio {

namespace {

// Rate lists used by several rows. They are filled during static initialisation, so the table must
// not be asked for from another file's static initialiser, which could run earlier.
const std::vector<int> L1{300, 1200, 4800, 9600, 19200};
const std::vector<int> L2{4800, 9600, 19200, 38400};
const std::vector<int> L3{4800, 9600, 19200, 38400, 57600, 115200};
const std::vector<int> L4{1200, 2400, 4800, 9600, 19200, 38400, 57600};

constexpr const char* kRTSHint = "If unable to connect try enabling RTS On";
constexpr const char* kStopBits2At4800 = "4800 baud requires stop bits 2.0";
constexpr const char* kCIVKeep = "Change only if you changed it in the radio";
// Belongs to a row whose address helper is given 4 frequency bytes; rows with 5 take kCIVKeep
// instead, so the hint and the number have to be changed together.
constexpr const char* kCIV4Byte = "4-byte format. Change only if you changed it in the radio";
constexpr const char* kMatchCIVBaud = "Match the CI-V baud rate set in the radio";
constexpr const char* kEnterCIV = "Enter your radio's CI-V address (hex, from its manual)";
constexpr const char* kOmniVIPlus = "Uses Icom CI-V protocol. Disable continuous data echo (CdE) in User Menu 2";
constexpr const char* kCIV735 = "4-byte format (IC-735 compatible). Change only if you changed it in the radio";
constexpr const char* kOmniV =
    "Requires QX7ZR V.9 firmware. Radio uses DB25 female serial; a DB9-to-DB25 adapter (FTDI USB-to-serial "
    "recommended) is needed";
constexpr const char* kDTRRTSCTS = "Enable DTR On and RTS On, and turn on CTS flow control in the radio";
constexpr const char* kRTSCTS = "Enable RTS On; if unable to connect, turn on CTS flow control in the radio";
constexpr const char* kUsesCIV = "Uses Icom CI-V protocol";
constexpr const char* kQMX = "USB serial — no external interface needed";
constexpr const char* kDTRHint = "If unable to connect try enabling DTR On";
constexpr const char* kSuggestRTS = "Suggest setting RTS On";
constexpr const char* kFT710 = "Recommend DTR On: No; RTS On: No";
constexpr const char* kFT991 = "CAT RTS handshake: set RTS On (DTR Off), or set the radio's CAT RTS menu to OFF.";
constexpr const char* kFT847 = "CAT On/Off commands are sent automatically on connect/disconnect";

// Each hint defaults to an empty text and not to a null pointer, so a row may leave out what it
// does not need. Designated initialisers must name the fields in the order declared here.
struct Notes {
  const char* baud = "";
  const char* civ = "";
  const char* dtrrts = "";
  const char* notes = "";
};

// Serves every row with the "kenwood" protocol, whatever the maker: Elecraft, QRP Labs and many
// Yaesu radios too. The values are positional: `digits` stands between the zero address and the
// zero byte count that only CI-V rows fill, and swapping neighbouring numbers could go unnoticed.
// `digits` is 11, 9 or 8 in the table, so a new row needs the right one for its radio.
RadioModel Kenwood(const char* maker, const char* name, int baud, const std::vector<int>& rates, int digits,
                   const char* stop, Notes n = {}) {
  return {name, maker, "kenwood", baud, rates, 0, digits, 0, "none", stop, n.baud, n.civ, n.dtrrts, n.notes, false};
}

// The counterpart for addressed radios: address and byte count are set and the digit count is 0.
// One stop bit is fixed here, and this is the one helper through which a row can be marked as a
// network radio.
RadioModel CIV(const char* maker, const char* name, int baud, const std::vector<int>& rates, std::uint8_t addr,
               int bytes, Notes n, bool network = false) {
  return {name, maker, "icom_civ", baud, rates, addr, 0, bytes, "none", "1", n.baud, n.civ, n.dtrrts, n.notes, network};
}

// For protocols with neither a CI-V address nor a digit count, so all three numbers are 0 and the
// caller names the protocol.
RadioModel Plain(const char* maker, const char* name, const char* protocol, int baud, const std::vector<int>& rates,
                 const char* stop, Notes n = {}) {
  return {name, maker, protocol, baud, rates, 0, 0, 0, "none", stop, n.baud, n.civ, n.dtrrts, n.notes, false};
}

// Fixes 5 frequency bytes and the usual address hint. An Icom radio that differs in either, such
// as the IC-735 with 4 bytes, has to go through CIV directly.
RadioModel Icom(const char* name, int baud, const std::vector<int>& rates, std::uint8_t addr, bool network = false) {
  return CIV("Icom", name, baud, rates, addr, 5, {.civ = kCIVKeep}, network);
}

// The order of the rows is the order callers receive. Names must stay unique even when case is
// ignored, since the search stops at the first match. Addresses are no key: 0x66 stands for both
// the IC-746Pro and the IC-7400. In each row the default rate is also in the row's list of rates,
// which a new row should keep.
std::vector<RadioModel> BuildTable() {
  const Notes rts{.dtrrts = kRTSHint};
  const Notes k3{.baud = kStopBits2At4800, .dtrrts = kRTSHint};
  const Notes dtr{.dtrrts = kDTRHint};
  // As an example, the IC-705 row becomes maker "Icom", protocol "icom_civ", 4800 baud out of L3,
  // address 0xA4, 5 bytes, one stop bit, the kCIVKeep hint and the network mark. The braces first
  // make a temporary list from which the vector copies its rows, so a caller with many lookups
  // does better to keep the result.
  return {
      Kenwood("Elecraft", "Elecraft K2", 4800, {4800}, 11, "1", rts),
      Kenwood("Elecraft", "Elecraft K3", 4800, L2, 11, "1", k3),
      Kenwood("Elecraft", "Elecraft KX2", 4800, L2, 11, "1", k3),
      Kenwood("Elecraft", "Elecraft KX3", 4800, L2, 11, "1", k3),
      Kenwood("Elecraft", "Elecraft K4", 38400, {9600, 19200, 38400}, 11, "2", rts),
      Icom("Icom IC-703", 300, L1, 0x68),
      Icom("Icom IC-705", 4800, L3, 0xA4, true),
      Icom("Icom IC-706MkII-G", 300, L1, 0x58),
      Icom("Icom IC-718", 300, L1, 0x5E),
      CIV("Icom", "Icom IC-735", 1200, {1200, 9600}, 0x04, 4, {.civ = kCIV4Byte}),
      Icom("Icom IC-746", 300, L1, 0x56),
      Icom("Icom IC-746Pro", 300, L1, 0x66),
      Icom("Icom IC-756Pro", 300, L1, 0x5C),
      Icom("Icom IC-756ProII", 300, L1, 0x64),
      Icom("Icom IC-756ProIII", 300, L1, 0x6E),
      Icom("Icom IC-765", 300, L1, 0x2C),
      Icom("Icom IC-775DSP", 300, L1, 0x46),
      Icom("Icom IC-7000", 300, L1, 0x70),
      Icom("Icom IC-7100", 300, L1, 0x88),
      Icom("Icom IC-7200", 300, L1, 0x76),
      Icom("Icom IC-7300", 4800, L3, 0x94),
      Icom("Icom IC-7300MK2", 4800, L3, 0xB6),
      Icom("Icom IC-7400", 300, L1, 0x66),
      Icom("Icom IC-7410", 300, L1, 0x80),
      Icom("Icom IC-7600", 300, L1, 0x7A),
      Icom("Icom IC-7610", 4800, L3, 0x98, true),
      Icom("Icom IC-7700", 300, L1, 0x74),
      Icom("Icom IC-7800", 300, L1, 0x6A),
      Icom("Icom IC-7850/51", 300, L1, 0x8E, true),
      CIV("Icom", "Icom (other CI-V radio)", 9600, {300, 1200, 4800, 9600, 19200, 38400, 57600, 115200}, 0x00, 5,
          {.baud = kMatchCIVBaud, .civ = kEnterCIV}),
      Kenwood("Kenwood", "Kenwood TS-50", 4800, L3, 11, "2", rts),
      Kenwood("Kenwood", "Kenwood TS-440", 4800, L3, 11, "1", rts),
      Kenwood("Kenwood", "Kenwood TS-450", 4800, {4800}, 11, "2", rts),
      Kenwood("Kenwood", "Kenwood TS-480", 4800, L3, 11, "1", rts),
      Kenwood("Kenwood", "Kenwood TS-570", 1200, L4, 11, "1", rts),
      Kenwood("Kenwood", "Kenwood TS-590S", 4800, L3, 11, "1", rts),
      Kenwood("Kenwood", "Kenwood TS-870", 1200, L4, 11, "1", rts),
      Kenwood("Kenwood", "Kenwood TS-890S", 4800, L3, 11, "1", rts),
      Kenwood("Kenwood", "Kenwood TS-990S", 4800, L3, 11, "1", rts),
      Kenwood("Kenwood", "Kenwood TS-2000", 4800, {4800, 9600, 19200, 38400, 57600}, 11, "1", rts),
      CIV("Ten-Tec", "Ten-Tec Omni VI Plus", 1200, {1200, 2400, 4800, 9600, 19200}, 0x04, 5,
          {.civ = kCIVKeep, .notes = kOmniVIPlus}),
      CIV("Ten-Tec", "Ten-Tec Omni V (QX7ZR V.9)", 9600, {1200, 9600}, 0x04, 4, {.civ = kCIV735, .notes = kOmniV}),
      Plain("Ten-Tec", "Ten-Tec Argonaut V", "tentec_pegasus", 1200, {1200}, "1"),
      Plain("Ten-Tec", "Ten-Tec Jupiter", "tentec_pegasus", 57600, {57600}, "1", {.dtrrts = kDTRRTSCTS}),
      Plain("Ten-Tec", "Ten-Tec Orion", "tentec_pegasus", 57600, {57600}, "1", {.dtrrts = kDTRRTSCTS}),
      Plain("Ten-Tec", "Ten-Tec Omni VII", "tentec_pegasus", 57600, {57600}, "1", {.dtrrts = kRTSCTS}),
      Plain("Ten-Tec", "Ten-Tec Argonaut VI", "tentec_eagle", 57600, {57600}, "1", rts),
      Plain("Ten-Tec", "Ten-Tec Eagle", "tentec_eagle", 57600, {57600}, "1", rts),
      CIV("Xiegu", "Xiegu G90", 19200, L3, 0x70, 5, {.civ = kCIVKeep, .notes = kUsesCIV}),
      CIV("Xiegu", "Xiegu X6100", 19200, L3, 0x70, 5, {.civ = kCIVKeep, .notes = kUsesCIV}),
      CIV("Xiegu", "Xiegu X6200", 19200, L3, 0xA4, 5, {.civ = kCIVKeep, .notes = kUsesCIV}),
      Kenwood("QRP Labs", "QRP Labs QMX", 9600, {9600, 38400}, 11, "1", {.notes = kQMX}),
      Kenwood("Yaesu", "Yaesu FT-450", 4800, L2, 8, "2", dtr),
      Kenwood("Yaesu", "Yaesu FT-950", 4800, L2, 8, "2", {.dtrrts = kSuggestRTS}),
      Kenwood("Yaesu", "Yaesu FT-2000", 4800, L2, 8, "2", dtr),
      Kenwood("Yaesu", "Yaesu FTDX-1200", 4800, L2, 8, "2", dtr),
      Kenwood("Yaesu", "Yaesu FTDX-3000", 4800, L2, 8, "2", dtr),
      Kenwood("Yaesu", "Yaesu FTDX-5000", 4800, L2, 8, "2", dtr),
      Kenwood("Yaesu", "Yaesu FT-710", 4800, {4800, 9600, 19200, 38400, 115200}, 9, "1", {.dtrrts = kFT710}),
      Kenwood("Yaesu", "Yaesu FT-891", 4800, L2, 9, "2"),
      Kenwood("Yaesu", "Yaesu FT-991", 4800, L2, 9, "2", {.dtrrts = kFT991}),
      Kenwood("Yaesu", "Yaesu FT-991A", 4800, L2, 9, "2", {.dtrrts = kFT991}),
      Kenwood("Yaesu", "Yaesu FTDX10", 4800, L2, 9, "2"),
      Kenwood("Yaesu", "Yaesu FTDX101D", 4800, L2, 9, "2"),
      Plain("Yaesu", "Yaesu FT-1000MP", "yaesu_mp1", 4800, L2, "2"),
      Plain("Yaesu", "Yaesu FT-1000MP Mark V", "yaesu_mp1", 4800, L2, "2"),
      Plain("Yaesu", "Yaesu FT-817ND", "yaesu_legacy", 4800, {4800, 9600, 38400}, "2"),
      Plain("Yaesu", "Yaesu FT-847", "yaesu_legacy", 4800, {4800, 9600, 57600}, "2", {.notes = kFT847}),
      Plain("Yaesu", "Yaesu FT-857D", "yaesu_legacy", 4800, {4800, 9600, 38400}, "2"),
      Plain("Yaesu", "Yaesu FT-897D", "yaesu_legacy", 4800, {4800, 9600, 38400}, "2"),
  };
}

}  // namespace

// Each call returns a separate table, which the caller may sort or change without effect on
// others.
std::vector<RadioModel> AllModels() { return BuildTable(); }

// Compares the whole name, maker included, without regard to ASCII case: "yaesu ft-891" finds its
// row, "FT-891" alone does not. An unknown or empty name gives an empty result.
std::optional<RadioModel> FindModel(std::string_view name) {
  // The temporary table lives until the loop ends, and it belongs to this call alone, so the
  // matching row can be moved out of it instead of copied.
  for (auto& m : BuildTable()) {
    if (util::EqualFoldASCII(m.Name, name)) return std::move(m);
  }
  return std::nullopt;
}

}  // namespace vorq::radio
