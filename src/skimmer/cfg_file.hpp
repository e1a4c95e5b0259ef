#pragma once
// The settings file of the club's older skimmer program, "vorq_skimmer.cfg",
// read into the spot side's Config so that a user can carry it over. Two
// layouts: the program's own KEY = value lines (with multi-line {...}
// dictionaries searched as text, not parsed), and a small TOML subset, chosen
// by a name ending in ".toml". Nothing here writes a file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "skimmer/award_map.hpp"
#include "util/error.hpp"

namespace vorq::skimmer {

// The tokens the older program understood, in its order.
inline constexpr std::string_view kCfgGoalTokens[] = {"D",  "H",     "J",    "WAS", "WAS-D", "WAS-H",
                                                      "WAS-J", "P", "VAUNT", "QZ5V", "CTGM", "QRP",
                                                      "DX", "TLV",  "RC",   "ASPEN"};
inline constexpr std::string_view kCfgTargetTokens[] = {"D", "H", "J"};

// The longest line, line end included, that either layout accepts.
inline constexpr std::size_t kCfgMaxLineBytes = 65536;
// The most a settings file may hold: the older program's files are a few
// KiB, and even a long friends list stays far below this.
inline constexpr std::uint64_t kCfgMaxFileBytes = 256 * 1024;

// The reader's own start values (they differ from the feed's defaults).
Config cfgStartValues();

// The text of a settings file that a request names: only a regular file of
// at most kCfgMaxFileBytes is read (a pipe, a device or a folder is refused
// at once, unread). Errors read "read <path>: <reason>".
util::Result<std::string> readCfgFile(const std::filesystem::path& path);

// A record read so far and, beside it, the error that ended the reading.
struct CfgParse {
  Config config;
  std::optional<util::Error> error;
  // Some line set a key of the layout (or, in TOML, opened one of its
  // sections): without one the text holds no skimmer settings at all.
  bool anySetting = false;
};

// Start values, then the text in the layout its file's `name` asks for (a
// name ending in ".toml" is read as TOML); errors name the file.
CfgParse parseConfig(std::string_view name, std::string_view text);
CfgParse parseConfigTOML(std::string_view text, Config start);

// The TOML subset as a table: text, boolean, integer, or a section.
struct TomlTable;
using TomlValue = std::variant<std::string, bool, std::int64_t, std::shared_ptr<TomlTable>>;
struct TomlTable {
  std::map<std::string, TomlValue, std::less<>> values;
};
util::Result<TomlTable> parseTOML(std::string_view text);

// "NONE", "ALL", "-TOKEN" and tokens of `allowed`; the result sorted and
// unique. Unknown tokens give "unrecognized <kind>(s): A, B".
util::Result<std::vector<std::string>> parseGoalsTargets(std::string_view text,
                                                          std::span<const std::string_view> allowed,
                                                          std::string_view kind);
// Every blank-separated word that is a whole number, in order.
std::vector<int> parseBands(std::string_view text);

// Text searches over a dictionary value of the key-value layout.
std::optional<int> extractDictInt(std::string_view dict, std::string_view key);
std::optional<bool> extractDictBool(std::string_view dict, std::string_view key);
std::optional<std::string> extractDictActionLabel(std::string_view dict, std::string_view key,
                                                  std::span<const std::string_view> labels);

void parseHighWPM(std::string_view dict, Config& c);
void parseOffFrequency(std::string_view dict, Config& c);
void parseNotification(std::string_view dict, Config& c);
void parseSked(std::string_view dict, Config& c);
void parseSpotWindow(std::string_view dict, Config& c);
void parseProgressDots(std::string_view dict, Config& c);

// The value without a trailing "# comment": the first "#" ends the value
// only when it stands outside quotes. `singleQuotes` says whether the single
// quote opens quotes too (it does in the key-value layout, not in TOML).
std::string stripCfgComment(std::string_view value, bool singleQuotes = true);

// Reads a text line by line as both layouts do: trimmed, empty lines and
// "#" lines skipped; a line longer than kCfgMaxLineBytes is an error.
class CfgLineReader {
 public:
  explicit CfgLineReader(std::string_view text) : text_(text) {}
  // The next trimmed line (also empty and "#" lines when `raw`), nothing at
  // the end or on an error (then error() says which).
  std::optional<std::string> next(bool raw = false);
  const std::optional<util::Error>& error() const { return error_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool first_ = true;
  std::optional<util::Error> error_;
};

// Checks every GOALS and TARGETS line of the text (any layout) for tokens the
// older program would not accept; the error holds one sentence per kind.
// `name` names the file in a read error.
util::Status validateSkimmerCfgTokens(std::string_view name, std::string_view text);

// The skimmer settings record made from a file read, and the notes on what
// was not carried over, in their fixed order.
std::vector<std::string> skimmerCfgToSettings(const Config& cfg, config::SkimmerConfig& out);

}  // namespace vorq::skimmer
