#pragma once
// One line of the spot feed and the fixed tables the spot side reads: the
// band table, the club calling frequencies, the WARC bands and the patterns
// of feed times and of frequencies in sked statuses.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorq::skimmer {

// One parsed feed line.
struct Spot {
  std::string Zulu;     // "1234Z" as the feed writes it
  std::string Spotter;  // without its "-#:" ending
  double FrequencyKHz = 0;
  std::string CallSign;        // up to its first '/', as written
  std::string CallSignSuffix;  // after the first '/', upper case
  int DB = 0;
  int WPM = 0;
};

// One receiving station of a spot.
struct SpotterSnapshot {
  std::string Callsign;
  int DB = 0;
};

// A marked spot.
struct SpotResult {
  Spot spot;  // the first report that produced it
  std::string Callsign;
  bool IsQZ5V = false;
  std::string QZ5VSuffix;
  std::string MemberNumber, MemberSuffix, MemberName, MemberSPC;
  std::vector<std::string> GoalList;    // what the operator needs from the station
  std::vector<std::string> TargetList;  // what the station needs from the operator
  bool SprintSPCNeeded = false;
  bool ShowSpotter = false;
  bool IsYou = false;
  bool IsFriend = false;
  bool OffFrequencyWarn = false;
  std::string WPMAnnotation;
  bool WPMOverThreshold = false;
  std::string NotificationFlag = " ";
  std::vector<SpotterSnapshot> Spotters;
  std::string Output;  // the classic report line
};

struct BandRow {
  int metres;
  double fromKHz, toKHz;
  bool enabled;
};
inline constexpr std::array<BandRow, 12> kBandTable{{
    {160, 1800, 2000, true},
    {80, 3500, 4000, true},
    {60, 5330, 5405, true},
    {40, 7000, 7300, true},
    {30, 10100, 10150, true},
    {20, 14000, 14350, true},
    {17, 18068, 18168, true},
    {15, 21000, 21450, true},
    {12, 24890, 24990, true},
    {10, 28000, 29700, true},
    {6, 50000, 54000, true},
    {2, 144000, 148000, false},
}};

// The metres of the first enabled row holding the frequency (edges
// included), else 0.
int whichBand(double kHz);
// "40M" for 40; empty for 0.
std::string formatBand(int metres);
// The row of a band in metres, enabled or not; none when the table lacks it.
const BandRow* bandRow(int metres);

// On 60 m the whole range counts as on frequency; it differs from the band
// table's row on purpose.
inline constexpr double kSixtyFromKHz = 5330.5, kSixtyToKHz = 5406.5;
// The club calling frequencies of the other bands, in kHz.
inline constexpr std::array<double, 16> kCallingKHz{1813.5, 3530,  3550,  7038,  7055,  7114,  10120, 14050,
                                                    14114,  18080, 21050, 21114, 24910, 28050, 28114, 50090};
// Within `toleranceKHz` of a calling frequency (edges included), or inside
// the 60 m range.
bool onCallingFrequency(double kHz, double toleranceKHz);

// The WARC bands: lower case as the award engine's monthly count writes
// them, upper case as spot band texts are written.
inline constexpr std::array<std::string_view, 4> kWARCBandsLower{"60m", "30m", "17m", "12m"};
inline constexpr std::array<std::string_view, 4> kWARCBandsUpper{"60M", "30M", "17M", "12M"};
bool isWARCBandText(std::string_view upperBand);

// The base call: trimmed and upper-cased; with a '/', the part before the
// first one when longer than three characters, else the part after.
std::string extractCallsign(std::string_view text);

// During every sprint or event but QZ5V, LPW and CTGM, WARC spots are dropped.
bool sprintTypeBlocksWARC(std::string_view sprintType);

// A feed line as a spot; none for anything else.
std::optional<Spot> parseSpotLine(std::string_view line);

// A frequency token of a sked status in kHz: with two dots the first is
// dropped (kHz); without a dot kHz; with one dot at position 0 to 2 MHz;
// with one dot further right kHz. None when it is no number.
std::optional<double> readStatusFreqTokenKHz(std::string_view token);
// The same, 0 when it is no number.
double parseStatusFreqTokenKHz(std::string_view token);
// Every token of the status-frequency pattern in `text`, left to right.
std::vector<std::string_view> statusFreqTokens(std::string_view text);
// The first token above 0 kHz that lies in an enabled band row; 0 for none.
double ExportedStatusFreqKHz(std::string_view status);

}  // namespace vorq::skimmer
