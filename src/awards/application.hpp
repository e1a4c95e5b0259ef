#pragma once
// The award application files: plain-text claims the operator sends to the
// club's award managers, judged byte by byte. The records each generator
// receives, the layout helpers they share and the nine generators. Every
// generator creates the folder, lays the rows out and writes the file whole
// (an exclusive private temporary file renamed over the target); it returns
// the file's path, or an error and no file under the target name.
//
// All lengths, cuts and columns count bytes. A cut never splits a UTF-8
// sequence: it moves back to the start of the character it would split.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "awards/rules.hpp"
#include "util/error.hpp"

namespace vorq::awards {

// The moment an application is made (the application clock); its UTC day
// names the file and fills the submission and certification dates.
using AppTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The applicant. A missing date prints as an empty text.
struct ApplicationOperator {
  std::string Callsign;
  std::string FirstName;
  std::string LastName;
  std::string VORQ;  // printed as given, level suffix included
  std::string QTH;
  std::string SPC;
  std::string DXCCCode;  // the DX application only
  std::optional<Date> MbrDate;
  std::optional<Date> DovrDate;
  std::optional<Date> HalvDate;
  std::optional<Date> JorvDate;
  std::optional<Date> Hx8Date;
};

// One row of a three-level, WAS or Aspen application. State is the US state
// for WAS and the entity code for Aspen; Index the QSO's place in the log.
struct ApplicationQSO {
  awards::Date Date;
  std::string TimeOn;
  std::string Call;
  std::string VORQNr;
  std::string Name;
  std::string State;
  std::string Band;
  int Index = 0;
};

struct PrefixApplicationQSO {
  awards::Date Date;
  std::string TimeOn;
  std::string Call;
  std::string VORQNr;
  std::string Name;
  std::string Prefix;
  std::string Band;
  std::int64_t Points = 0;
};

struct QRPApplicationQSO {
  awards::Date Date;
  std::string TimeOn;
  std::string Call;
  std::string VORQNr;
  std::string Band;
  double Points = 0;
  double TXPower = 0;  // watts
  double RXPower = 0;
};

struct RagChewApplicationQSO {
  awards::Date Date;
  std::string TimeOn;
  std::string TimeOff;
  std::string Call;
  std::string VORQNr;
  std::string Name;
  std::string SPC;
  std::string Band;
  int Minutes = 0;
  // The rag chew on another band that separates a repeat with the same
  // member; none for most rows.
  std::shared_ptr<const RagChewApplicationQSO> Separator;
};

struct TLVApplicationQSO {
  awards::Date Date;
  std::string Call;
  std::string VORQNr;
  std::string Name;
  std::string SPC;
  std::string KeyType;
};

struct DXApplicationQSO {
  awards::Date Date;
  std::string Call;
  std::string Country;
  std::string VORQNr;
  std::string Name;
  std::string Band;
  int DXCode = 0;
};

// ---- The generators ----

using Folder = std::filesystem::path;
using Written = util::Result<std::string>;

// award type "D", "H" or "J"; band "ALL" or an award band; count the number
// of qualifying members.
Written GenerateDHJApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                               std::int64_t count, const std::vector<ApplicationQSO>& qsos, const Folder& folder,
                               AppTime at);
// award type "WAS", "WASD", "WASH" or "WASJ"; the file counts the states
// itself (count is not used).
Written GenerateWASApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                               std::int64_t count, const std::vector<ApplicationQSO>& qsos, const Folder& folder,
                               AppTime at);
Written GeneratePrefixApplication(const ApplicationOperator& op, std::string_view band, std::int64_t points,
                                  const std::vector<PrefixApplicationQSO>& qsos, const Folder& folder, AppTime at);

// The rag chews of one band (a normalised band such as "20m") from the
// qualifying rag chews of all bands in time order, each repeat with the same
// member carrying the QSO that separated it.
std::vector<RagChewApplicationQSO> RagChewBandQSOs(const std::vector<RagChewApplicationQSO>& qsos,
                                                   std::string_view band);
Written GenerateRagChewApplication(const ApplicationOperator& op, std::string_view band,
                                   const std::vector<RagChewApplicationQSO>& qsos, const Folder& folder, AppTime at);
// award type "QRPx1" or "QRPx2".
Written GenerateQRPApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                               const std::vector<QRPApplicationQSO>& qsos, const Folder& folder, AppTime at);
Written GenerateTLVApplication(const ApplicationOperator& op, const std::vector<TLVApplicationQSO>& qsos,
                               const Folder& folder, AppTime at);
// award type "DXQ" or "DXC".
Written GenerateDXApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                              const std::vector<DXApplicationQSO>& qsos, const Folder& folder, AppTime at);
// tier one of AspenTiers exactly; band "ALL" or an Aspen band.
Written GenerateAspenApplication(const ApplicationOperator& op, AspenTier tier, std::string_view band,
                                 const std::vector<ApplicationQSO>& qsos, const Folder& folder, AppTime at);

// ---- Layout helpers shared by the generators ----

// One blank more than exact centring in front; nothing behind. A text as
// long as the width or longer is returned as it is.
std::string centerText(std::string_view text, std::size_t width);
// " Address: <QTH>, <SPC> " padded to 45 bytes, then "Submission Date: <day>".
std::string addressAndDateLine(const ApplicationOperator& op, std::string_view day);
// The four lines of the certification block; the indent is one blank.
void appendCertification(std::vector<std::string>& lines, const ApplicationOperator& op, AppTime at, bool indent);
// The field cut to `max` bytes appended, then blanks up to `column` bytes.
void truncateAndPad(std::string& line, std::string_view field, std::size_t max, std::size_t column);
// Creates the folder and its missing parents (0755); the error names it.
util::Status createAppFolder(const Folder& folder);
// The band without its trailing "m"s in either case ("160M" gives "160").
std::string_view bandWithoutM(std::string_view band);
// The band lower-cased with one final "m" removed ("20M" gives "20").
std::string bandNumber(std::string_view band);
// Characters a file name cannot hold (" * / : < > ? \ | and controls) as "_".
std::string sanitizeFilename(std::string_view name);
// Writes the lines joined by LF (and one LF more with finalNewline) to the
// sanitised name in the folder, through a private temporary file renamed
// over the target. The path written, or the failing step's error.
Written writeAppFile(const Folder& folder, std::string_view name, const std::vector<std::string>& lines,
                     bool finalNewline);

// YYYY-MM-DD; the empty text for a missing date.
std::string FormatDay(const std::optional<Date>& d);
// The UTC day of the application time as YYYY-MM-DD.
std::string ApplicationDay(AppTime at);
// The English long form of the application day: "Friday, March 08, 2024".
std::string CertificationDate(AppTime at);

}  // namespace vorq::awards
