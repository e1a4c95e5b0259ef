/*
 * Reads feed lines and free status text into spots, calls, frequencies and bands. parseSpotLine
 * turns one feed line into a Spot or refuses it as a whole. For a status, statusFreqTokens cuts
 * out the candidates, readStatusFreqTokenKHz converts each to kHz, and ExportedStatusFreqKHz takes
 * the first one that whichBand finds in an enabled row of kBandTable. The band and status lookups
 * answer 0 for nothing found, so 0 must never become a real band or frequency.
 */
#include "skimmer/spot.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits at runs of white space; stops once `max` fields are found, as a
// line longer than any feed line is not one.
void fields(std::string_view s, std::vector<std::string_view>& out) {
  // Clearing keeps the capacity, which lets parseSpotLine reuse one vector per thread. The fields
  // are views into `s` and live no longer than it does.
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
}

std::optional<int> wholeNumber(std::string_view s) {
  auto v = util::ParseInt64(s);
  // Checked before the cast, which would otherwise quietly change a number too big for int.
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*v);
}

const RE2& zuluPattern() {
  static const RE2 re("^([01]?[0-9]|2[0-3])[0-5][0-9]Z$");
  return re;
}

const RE2& statusFreqPattern() {
  // The form with two dots stands first, so that 14.050.5 is taken whole and not as 14.050. The
  // word boundaries keep 2000Z from matching.
  static const RE2 re(R"(\b\d{1,2}\.\d{3}\.\d{1,3}\b|\b\d{1,2}\.\d{1,5}\b|\b\d{4,5}(?:\.\d{1,3})?\b)");
  return re;
}

}  // namespace

const BandRow* bandRow(int metres) {
  for (const BandRow& r : kBandTable)
    if (r.metres == metres) return &r;
  return nullptr;
}

int whichBand(double kHz) {
  for (const BandRow& r : kBandTable)
    if (r.enabled && kHz >= r.fromKHz && kHz <= r.toKHz) return r.metres;
  return 0;
}

std::string formatBand(int metres) { return metres == 0 ? std::string() : fmt::format("{}M", metres); }

bool onCallingFrequency(double kHz, double toleranceKHz) {
  if (kHz >= kSixtyFromKHz && kHz <= kSixtyToKHz) return true;
  for (double f : kCallingKHz)
    if (kHz >= f - toleranceKHz && kHz <= f + toleranceKHz) return true;
  return false;
}

bool isWARCBandText(std::string_view upperBand) {
  return std::find(kWARCBandsUpper.begin(), kWARCBandsUpper.end(), upperBand) != kWARCBandsUpper.end();
}

std::string extractCallsign(std::string_view text) {
  std::string s = util::ToUpper(util::TrimSpace(text));
  auto slash = s.find('/');
  if (slash == std::string::npos) return s;
  // A slash after more than three characters ends the call: QX2AB/4 gives QX2AB. An earlier one
  // follows a prefix: QX/QX2AB gives QX2AB too.
  if (slash > 3) return s.substr(0, slash);
  return s.substr(slash + 1);
}

bool sprintTypeBlocksWARC(std::string_view sprintType) {
  std::string t = util::ToUpper(util::TrimSpace(sprintType));
  return !t.empty() && t != "QZ5V" && t != "LPW" && t != "CTGM";
}

std::optional<Spot> parseSpotLine(std::string_view line) {
  if (line.size() <= 5 || !line.starts_with("DX de ")) return std::nullopt;
  thread_local std::vector<std::string_view> f;
  fields(line, f);
  // The fields up to WPM have fixed places counted from the front, while the time is taken from
  // the back, so any number of words may stand between them.
  if (f.size() < 12 || f[0] != "DX" || f[1] != "de" || f[5] != "CW" || f[7] != "dB" || f[9] != "WPM")
    return std::nullopt;
  if (f[2].size() < 3 || !f[2].ends_with("-#:")) return std::nullopt;
  for (std::size_t i = 10; i + 1 < f.size(); ++i)
    if (f[i] == "BEACON" || f[i] == "NCDXF") return std::nullopt;
  if (!RE2::FullMatch(f.back(), zuluPattern())) return std::nullopt;
  auto db = wholeNumber(f[6]);
  auto wpm = wholeNumber(f[8]);
  auto kHz = util::ParseDecimal(f[3]);
  // A negative frequency or speed is no reading at all, as a frequency of
  // nan or inf is not; the signal-to-noise ratio may well be negative.
  if (!db || !wpm || !kHz || *kHz < 0 || *wpm < 0) return std::nullopt;
  Spot s;
  s.Zulu = std::string(f.back());
  s.Spotter = std::string(f[2].substr(0, f[2].size() - 3));
  s.FrequencyKHz = *kHz;
  std::string_view call = f[4];
  if (auto slash = call.find('/'); slash != std::string_view::npos) {
    s.CallSign = std::string(call.substr(0, slash));
    s.CallSignSuffix = util::ToUpper(call.substr(slash + 1));
  } else {
    s.CallSign = std::string(call);
  }
  s.DB = *db;
  s.WPM = *wpm;
  return s;
}

std::optional<double> readStatusFreqTokenKHz(std::string_view token) {
  const auto dots = std::count(token.begin(), token.end(), '.');
  std::optional<double> v;
  // With two dots the first only groups digits: 14.050.5 becomes 14050.5 kHz. A single dot after
  // at most two digits means MHz, so 7.0385 becomes 7038.5. Anything else, such as 14050 or
  // 14050.5, is in kHz already.
  if (dots == 2) {
    std::string t(token);
    t.erase(t.find('.'), 1);
    v = util::ParseDecimal(t);
  } else if (dots == 1 && token.find('.') <= 2) {
    v = util::ParseDecimal(token);
    if (v) *v *= 1000;
  } else {
    v = util::ParseDecimal(token);
  }
  return v;
}

double parseStatusFreqTokenKHz(std::string_view token) { return readStatusFreqTokenKHz(token).value_or(0); }

std::vector<std::string_view> statusFreqTokens(std::string_view text) {
  std::vector<std::string_view> out;
  const RE2& re = statusFreqPattern();
  std::size_t pos = 0;
  re2::StringPiece match;
  // Matching from an offset of the whole text keeps the context of \b.
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    out.emplace_back(match.data(), match.size());
    std::size_t end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    // An empty match would be found again at the same place forever, hence the extra step.
    pos = match.empty() ? end + 1 : end;
  }
  return out;
}

double ExportedStatusFreqKHz(std::string_view status) {
  for (std::string_view token : statusFreqTokens(status)) {
    double kHz = parseStatusFreqTokenKHz(token);
    // A number outside the enabled rows is skipped: 1405 or 7.040 answers 7040.
    if (kHz > 0 && whichBand(kHz) > 0) return kHz;
  }
  return 0;
}

}  // namespace vorq::skimmer
