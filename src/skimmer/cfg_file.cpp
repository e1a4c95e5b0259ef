/*
 * Turns the text of a skimmer settings file into a Config, and a Config into the application's
 * SkimmerConfig. One line reader feeds two layouts, picked by file name: key = value lines whose
 * grouped settings are Python-style dictionaries, or a line-based subset of TOML that is first
 * stored as nested tables. Both overwrite a shared set of start values, so an absent key keeps its
 * start value. For an import, a separate check collects unknown goal and target tokens, and the
 * conversion returns the names of settings it leaves behind. Callers of the reader must look at
 * its error once the lines run out.
 */
#include "skimmer/cfg_file.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/fileio.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::skimmer {
namespace {

constexpr std::string_view kQuotes = "'\"";
constexpr std::string_view kHighWPMLabels[] = {"suppress", "warn", "always-display"};
constexpr std::string_view kOffFreqLabels[] = {"suppress", "warn"};

// A fixed ASCII set, so the result depends on no locale and bytes of multi-byte characters never
// count as blanks.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) { return util::TrimSpace(s); }

// Strips characters of `set` from both ends in whatever mix they come, without pairing them: with
// kQuotes, "'x' becomes x. An empty `set` leaves the text as it is. The result is a view into the
// caller's text.
std::string_view trimAny(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// Splits on runs of blanks only; commas stay inside a field. Leading, trailing and repeated blanks
// give no empty fields.
std::vector<std::string> splitFields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isAsciiSpace(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !isAsciiSpace(s[i])) ++i;
    // Trailing blanks leave start at the end of the text, and this test keeps that from adding an
    // empty field.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// Gives nothing for a number outside the range of int instead of wrapping it, so 3000000000 is
// refused just as unparsable text is.
std::optional<int> wholeNumber(std::string_view s) {
  auto v = util::ParseInt64(s);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*v);
}

// Quotes at either end, then a raw-text prefix r'...' or r"...", then quotes
// again: the older program wrote Python literals.
std::string cleanValue(std::string_view v) {
  v = trimAny(v, kQuotes);
  // Only the r goes here; the quote behind it falls to the second trim. r'log.adi' loses its last
  // quote, then the r, then the first quote. A plain word such as radio keeps its r, because no
  // quote follows it.
  if (v.size() >= 2 && v[0] == 'r' && (v[1] == '\'' || v[1] == '"')) v.remove_prefix(1);
  return std::string(trimAny(v, kQuotes));
}

// Unlike splitFields this also splits at commas, so "A, B" and "A B" give the same two tokens.
std::vector<std::string> splitTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next token is
      // built up.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The pieces between commas, trimmed of blanks and then of `quotes`; empty
// pieces are dropped.
std::vector<std::string> splitConditions(std::string_view text, std::string_view quotes) {
  std::vector<std::string> out;
  while (true) {
    auto comma = text.find(',');
    // Without a comma, substr takes all the remaining text, which makes the last piece go through
    // the same trimming before the loop returns.
    auto piece = trimAny(util::TrimSpace(text.substr(0, comma)), quotes);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

util::Error readError(std::string_view name, const util::Error& e) {
  return util::Error(fmt::format("read {}: {}", name, e.message()));
}

using Dict = void (*)(std::string_view, Config&);

// The key-value layout over the start values in `out.config`.
void parseKeyValue(std::string_view name, CfgLineReader& in, CfgParse& out) {
  // Errors are reported through out.error, and out.config then still holds what the lines before
  // the error set. A repeated key is simply applied again, so for plain values the last line wins.
  Config& c = out.config;
  // Maps a key to the function that reads its dictionary. The views point at string literals,
  // which live as long as the program, and std::less<> allows lookup with a std::string key.
  static const std::map<std::string_view, Dict, std::less<>> kDicts = {
      {"HIGH_WPM", parseHighWPM},       {"OFF_FREQUENCY", parseOffFrequency}, {"NOTIFICATION", parseNotification},
      {"SKED", parseSked},              {"SPOT_WINDOW", parseSpotWindow},     {"PROGRESS_DOTS", parseProgressDots}};
  while (auto line = in.next()) {
    // The first '=' divides the line, so a value may contain further ones. Lines without any are
    // skipped.
    auto eq = line->find('=');
    if (eq == std::string::npos) continue;
    std::string key(trim(std::string_view(*line).substr(0, eq)));
    std::string value = stripCfgComment(trim(std::string_view(*line).substr(eq + 1)));
    // Only a value that opens with a brace may run over several lines. The first '}' left after
    // comment stripping ends it, wherever it stands in the line.
    if (value.starts_with('{')) {
      while (!contains(value, "}")) {
        // Raw mode also returns blank and comment lines; stripCfgComment turns a line that starts
        // with '#' into nothing, so it adds just a space.
        auto more = in.next(true);
        if (!more) {
          // No further line means either that the reader failed or that the text ended; the
          // reader's own error is the more exact one and goes first.
          out.error = in.error() ? readError(name, *in.error())
                                 : util::Error(fmt::format("malformed {}: unterminated multi-line value for \"{}\" "
                                                           "(missing closing '}}')",
                                                           name, key));
          return;
        }
        // The space stands in for the line break, so words at the end of one line and the start of
        // the next don't run together.
        value += ' ';
        // Comments are removed line by line, before the brace test. A '}' inside a comment
        // therefore doesn't close the value, and a '#' can't cut off the lines that follow.
        value += stripCfgComment(*more);
      }
    }
    // Dictionaries pass through here too; their outer braces shield the quotes inside from being
    // trimmed.
    std::string v = cleanValue(value);
    bool known = true;
    if (key == "MY_CALLSIGN") {
      c.MyCallsign = util::ToUpper(v);
    } else if (key == "MY_GRIDSQUARE") {
      c.MyGridsquare = util::ToUpper(v);
    } else if (key == "ADI_FILE") {
      c.ADIFile = v;
    } else if (key == "GOALS" || key == "TARGETS") {
      bool goals = key == "GOALS";
      auto list = goals ? parseGoalsTargets(v, kCfgGoalTokens, "goal") : parseGoalsTargets(v, kCfgTargetTokens, "target");
      if (!list) {
        // An unknown token ends the whole parse; the list in the config keeps its former value.
        out.error = list.error();
        return;
      }
      (goals ? c.Goals : c.Targets) = std::move(*list);
    } else if (key == "BANDS") {
      c.Bands = parseBands(v);
    } else if (key == "EXCLUSIONS") {
      c.Exclusions = splitFields(v);
    } else if (key == "FRIENDS") {
      c.Friends = splitFields(v);
    } else if (key == "SPOTTER_RADIUS") {
      // Text that is no int leaves the radius as it was, yet the key still counts as known.
      if (auto n = wholeNumber(v)) c.SpotterRadius = *n;
    } else if (key == "VERBOSE") {
      // Anything but true, in any letter case, or 1 switches it off.
      c.Verbose = util::EqualFoldASCII(v, "true") || v == "1";
    } else if (auto it = kDicts.find(key); it != kDicts.end()) {
      it->second(v, c);
    } else {
      known = false;
    }
    // Records that at least one recognised key was seen, whatever its value. Callers can so tell a
    // file that sets something from one that holds only other text.
    out.anySetting = out.anySetting || known;
  }
  // The loop also ends when the reader fails, so without this test an overlong line would look
  // like a normal end of text.
  if (in.error()) out.error = readError(name, *in.error());
}

// Null when the name is absent or holds a plain value rather than a table. The table stays owned
// by `t`, so the pointer must not outlive it.
const TomlTable* section(const TomlTable& t, std::string_view name) {
  auto it = t.values.find(name);
  if (it == t.values.end()) return nullptr;
  auto* p = std::get_if<std::shared_ptr<TomlTable>>(&it->second);
  return p ? p->get() : nullptr;
}

// A present key of another type gives the type's empty value; an absent key
// leaves the field alone.
template <typename T>
void tomlGet(const TomlTable* t, std::string_view key, T& field) {
  // A missing section arrives as null and changes nothing, so callers needn't test for it.
  if (!t) return;
  auto it = t->values.find(key);
  if (it == t->values.end()) return;
  // The parser stores integers as 64 bits, so an int field needs its own branch; a value that
  // doesn't fit becomes 0.
  if constexpr (std::is_same_v<T, int>) {
    auto* v = std::get_if<std::int64_t>(&it->second);
    field = v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max()
                ? static_cast<int>(*v)
                : 0;
  } else {
    auto* v = std::get_if<T>(&it->second);
    field = v ? *v : T{};
  }
}

}  // namespace

// The values a setting keeps when the file doesn't name it. DistanceUnits can be changed by the
// TOML layout only, and SpotPersistenceMinutes by neither layout, so its 30 goes through to the
// converted settings.
Config cfgStartValues() {
  Config c;
  c.SpotterRadius = 750;
  c.Goals.clear();
  c.Targets.clear();
  c.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
  c.DistanceUnits = "mi";
  c.SpotPersistenceMinutes = 30;
  c.HighWPM = {.Action = "always-display", .Threshold = 15};
  c.OffFrequency = {.Action = "suppress", .Tolerance = 0};
  c.Notification = {.Enabled = true, .Condition = {"goals", "targets", "friends"}, .RenotificationDelaySeconds = 30};
  c.SpotWindow = {.Enabled = false, .Seconds = 10};
  c.Sked = {.Enabled = true, .CheckSeconds = 60};
  c.ProgressDots = {.Enabled = true, .DisplaySeconds = 5, .DotsPerLine = 30};
  return c;
}

// ---- lines ----

util::Result<std::string> readCfgFile(const std::filesystem::path& path) {
  auto text = util::ReadRegularFile(path, kCfgMaxFileBytes);
  if (!text) return util::fail(fmt::format("read {}: {}", path.string(), util::RegularFileErrorText(text.error())));
  return std::move(*text);
}

// Returns the next trimmed line, or nothing at the end of the text and after an error; error()
// tells the two apart. Blank lines and lines starting with '#' are passed over unless `raw` is
// set. An error is final: later calls return nothing.
std::optional<std::string> CfgLineReader::next(bool raw) {
  while (!error_ && pos_ < text_.size()) {
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    // The line end counts, and so does the one a last line still lacks.
    if (end + 1 - pos_ > kCfgMaxLineBytes) {
      error_ = util::Error(fmt::format("line longer than {} bytes", kCfgMaxLineBytes));
      return std::nullopt;
    }
    std::string_view line = text_.substr(pos_, end - pos_);
    // On a last line without a line break this lands one past the size, which the loop condition
    // treats as the end.
    pos_ = end + 1;
    // Editors on some systems begin a text file with a byte-order mark; it
    // is no part of the first key.
    if (first_) {
      first_ = false;
      if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    }
    auto t = trim(line);
    if (!raw && (t.empty() || t.front() == '#')) continue;
    return std::string(t);
  }
  return std::nullopt;
}

// Cuts the value at its first '#', unless an odd number of quotes before it shows that it lies
// inside quoted text. 750 # miles becomes 750, while "a#b" comes back whole. With `singleQuotes`
// false an apostrophe is plain text and doesn't open a quote.
std::string stripCfgComment(std::string_view value, bool singleQuotes) {
  auto hash = value.find('#');
  if (hash == std::string_view::npos) return std::string(value);
  bool inQuotes = false;
  for (std::size_t i = 0; i < hash; ++i) {
    if (value[i] == '"' || (singleQuotes && value[i] == '\'')) inQuotes = !inQuotes;
  }
  if (inQuotes) return std::string(value);
  return std::string(trim(value.substr(0, hash)));
}

// ---- tokens, bands, dictionaries ----

util::Result<std::vector<std::string>> parseGoalsTargets(std::string_view text,
                                                          std::span<const std::string_view> allowed,
                                                          std::string_view kind) {
  // The set drops duplicates and puts the result in sorted order, not in the order of the file.
  std::set<std::string> selected;
  std::vector<std::string> removed, unknown;
  bool all = false;
  for (auto& tok : splitTokens(util::ToUpper(text))) {
    // NONE adds nothing and cancels nothing: next to another token, that token still counts.
    if (tok == "NONE") continue;
    if (tok == "ALL") {
      all = true;
    } else if (tok.starts_with('-')) {
      // Removals aren't checked against `allowed`; one that names nothing selected has no effect.
      removed.push_back(tok.substr(1));
    } else if (std::find(allowed.begin(), allowed.end(), tok) != allowed.end()) {
      selected.insert(tok);
    } else {
      unknown.push_back(tok);
    }
  }
  if (!unknown.empty()) return util::fail(fmt::format("unrecognized {}(s): {}", kind, fmt::join(unknown, ", ")));
  // ALL and the removals are applied after the loop, so their order in the text doesn't matter.
  // With A, B and C allowed, "-b all" is read as -B and ALL, selects all three, then drops B and
  // gives A and C.
  if (all) selected.insert(allowed.begin(), allowed.end());
  for (auto& r : removed) selected.erase(r);
  return std::vector<std::string>(selected.begin(), selected.end());
}

// Words that are no int are skipped without an error. Text with no usable number gives an empty
// list, which replaces the start bands.
std::vector<int> parseBands(std::string_view text) {
  std::vector<int> out;
  for (auto& w : splitFields(text)) {
    if (auto n = wholeNumber(w)) out.push_back(*n);
  }
  return out;
}

// Finds the key, an optional closing quote, a colon and then digits: 'THRESHOLD': 20 gives 20. A
// minus sign or a quoted number doesn't match, and digits too large for int give nothing. The
// match isn't anchored, so a key also matches as the tail of a longer one.
std::optional<int> extractDictInt(std::string_view dict, std::string_view key) {
  RE2 re(RE2::QuoteMeta(re2::StringPiece(key.data(), key.size())) + R"(['"]?\s*:\s*(\d+))");
  std::string digits;
  if (!RE2::PartialMatch(re2::StringPiece(dict.data(), dict.size()), re, &digits)) return std::nullopt;
  return wholeNumber(digits);
}

// Nothing if the key is absent. Otherwise True or true anywhere in the dictionary counts, not just
// behind the key, so this relies on the dictionary holding a single boolean.
std::optional<bool> extractDictBool(std::string_view dict, std::string_view key) {
  if (!contains(dict, key)) return std::nullopt;
  return contains(dict, "True") || contains(dict, "true");
}

// The key only has to occur; the label is then searched for in the whole dictionary, and the first
// match in the order of `labels` wins. An unlisted label gives nothing, and the caller keeps its
// former action.
std::optional<std::string> extractDictActionLabel(std::string_view dict, std::string_view key,
                                                  std::span<const std::string_view> labels) {
  if (!contains(dict, key)) return std::nullopt;
  for (auto label : labels) {
    // The label must stand between matching quotes, so the same word inside a longer string isn't
    // taken for it.
    if (contains(dict, fmt::format("'{}'", label)) || contains(dict, fmt::format("\"{}\"", label)))
      return std::string(label);
  }
  return std::nullopt;
}

namespace {
// The setters write only when something was found, which is how a partial dictionary keeps the
// start values of its other fields.
void setInt(std::string_view dict, std::string_view key, int& field) {
  if (auto v = extractDictInt(dict, key)) field = *v;
}
void setBool(std::string_view dict, bool& field) {
  if (auto v = extractDictBool(dict, "ENABLED")) field = *v;
}
}  // namespace

void parseHighWPM(std::string_view dict, Config& c) {
  if (auto a = extractDictActionLabel(dict, "ACTION", kHighWPMLabels)) c.HighWPM.Action = *a;
  setInt(dict, "THRESHOLD", c.HighWPM.Threshold);
}

void parseOffFrequency(std::string_view dict, Config& c) {
  if (auto a = extractDictActionLabel(dict, "ACTION", kOffFreqLabels)) c.OffFrequency.Action = *a;
  setInt(dict, "TOLERANCE", c.OffFrequency.Tolerance);
}

void parseNotification(std::string_view dict, Config& c) {
  setBool(dict, c.Notification.Enabled);
  if (contains(dict, "CONDITION")) {
    // The pattern is fixed, so it is compiled once, while extractDictInt builds one for each key.
    // It needs at least one character between the brackets: [] doesn't match and leaves the
    // conditions alone, while ['goals', 'friends'] gives goals and friends.
    static const RE2 re(R"(CONDITION['"]?\s*:\s*\[([^\]]+)\])");
    std::string inner;
    if (RE2::PartialMatch(re2::StringPiece(dict.data(), dict.size()), re, &inner)) {
      c.Notification.Condition = splitConditions(inner, kQuotes);
    }
  }
  setInt(dict, "RENOTIFICATION_DELAY_SECONDS", c.Notification.RenotificationDelaySeconds);
}

void parseSked(std::string_view dict, Config& c) {
  setBool(dict, c.Sked.Enabled);
  setInt(dict, "CHECK_SECONDS", c.Sked.CheckSeconds);
}

void parseSpotWindow(std::string_view dict, Config& c) {
  setBool(dict, c.SpotWindow.Enabled);
  setInt(dict, "SECONDS", c.SpotWindow.Seconds);
}

void parseProgressDots(std::string_view dict, Config& c) {
  setBool(dict, c.ProgressDots.Enabled);
  setInt(dict, "DISPLAY_SECONDS", c.ProgressDots.DisplaySeconds);
  setInt(dict, "DOTS_PER_LINE", c.ProgressDots.DotsPerLine);
}

// ---- the two layouts ----

CfgParse parseConfig(std::string_view name, std::string_view text) {
  Config start = cfgStartValues();
  if (util::ToLower(name).ends_with(".toml")) return parseConfigTOML(text, std::move(start));
  CfgLineReader in(text);
  CfgParse out{std::move(start), std::nullopt};
  parseKeyValue(name, in, out);
  return out;
}

// Understands section headers and one-line key = value pairs. Other lines are skipped, and the one
// failure is a line the reader refuses.
util::Result<TomlTable> parseTOML(std::string_view text) {
  CfgLineReader in(text);
  TomlTable top;
  // Points at the table that receives the keys: `top` until the first header, then the latest
  // section.
  TomlTable* cur = &top;
  while (auto line = in.next()) {
    if (line->starts_with('[') && line->ends_with(']')) {
      std::string name(trimAny(*line, "[]"));
      if (name.empty()) {
        // A header with nothing between its brackets leads back to the top level.
        cur = &top;
      } else {
        auto t = std::make_shared<TomlTable>();
        cur = t.get();
        // Moving the shared_ptr doesn't move the table, so `cur` stays valid. A repeated header
        // replaces the earlier table together with its keys.
        top.values.insert_or_assign(name, std::move(t));
      }
      continue;
    }
    auto eq = line->find('=');
    if (eq == std::string::npos) continue;
    std::string key(trim(std::string_view(*line).substr(0, eq)));
    std::string v = stripCfgComment(trim(std::string_view(*line).substr(eq + 1)), false);
    TomlValue value;
    // The quote test comes before the others, so "5" and "true" stay text while bare 5 and true
    // become a number and a boolean. Bare text of another kind, a bracketed list included, is kept
    // as written.
    bool quoted = v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''));
    if (quoted) {
      value = std::string(trimAny(v, kQuotes));
    } else if (v == "true" || v == "false") {
      value = v == "true";
    } else if (auto n = util::ParseInt64(v)) {
      value = *n;
    } else {
      value = v;
    }
    cur->values.insert_or_assign(std::move(key), std::move(value));
  }
  if (in.error()) return util::fail(*in.error());
  return top;
}

CfgParse parseConfigTOML(std::string_view text, Config c) {
  auto parsed = parseTOML(text);
  // The older program fell back to its start values on any trouble reading
  // this layout.
  if (!parsed) return {std::move(c), std::nullopt};
  const TomlTable* top = &*parsed;
  static constexpr std::string_view kKeys[] = {
      "MY_CALLSIGN", "MY_GRIDSQUARE", "ADI_FILE", "GOALS",      "TARGETS",       "BANDS",        "EXCLUSIONS",
      "FRIENDS",     "SPOTTER_RADIUS", "VERBOSE", "DISTANCE_UNITS", "HIGH_WPM", "OFF_FREQUENCY", "NOTIFICATION",
      "SKED",        "SPOT_WINDOW",   "PROGRESS_DOTS"};
  // Sections are entries of the top table too, so a lone [SKED] counts. This is worked out before
  // any value is read, so the early returns below can pass it on.
  const bool anySetting = std::ranges::any_of(kKeys, [&](std::string_view k) { return top->values.contains(k); });
  // Tells an absent key (nothing, so the field stays) from a present one that isn't text (an empty
  // string, so the field is emptied).
  auto textOf = [&](std::string_view key) -> std::optional<std::string> {
    auto it = top->values.find(key);
    if (it == top->values.end()) return std::nullopt;
    auto* s = std::get_if<std::string>(&it->second);
    return s ? *s : std::string();
  };
  if (auto v = textOf("MY_CALLSIGN")) c.MyCallsign = util::ToUpper(*v);
  if (auto v = textOf("MY_GRIDSQUARE")) c.MyGridsquare = util::ToUpper(*v);
  tomlGet(top, "ADI_FILE", c.ADIFile);
  if (auto v = textOf("GOALS")) {
    auto list = parseGoalsTargets(*v, kCfgGoalTokens, "goal");
    if (!list) return {std::move(c), list.error(), anySetting};
    c.Goals = std::move(*list);
  }
  if (auto v = textOf("TARGETS")) {
    auto list = parseGoalsTargets(*v, kCfgTargetTokens, "target");
    if (!list) return {std::move(c), list.error(), anySetting};
    c.Targets = std::move(*list);
  }
  if (auto v = textOf("BANDS")) c.Bands = parseBands(*v);
  if (auto v = textOf("EXCLUSIONS")) c.Exclusions = splitFields(*v);
  if (auto v = textOf("FRIENDS")) c.Friends = splitFields(*v);
  tomlGet(top, "SPOTTER_RADIUS", c.SpotterRadius);
  tomlGet(top, "VERBOSE", c.Verbose);
  tomlGet(top, "DISTANCE_UNITS", c.DistanceUnits);

  // Here the action is taken as it stands, while the dictionary layout accepts only its listed
  // labels.
  auto* s = section(*top, "HIGH_WPM");
  tomlGet(s, "ACTION", c.HighWPM.Action);
  tomlGet(s, "THRESHOLD", c.HighWPM.Threshold);
  s = section(*top, "OFF_FREQUENCY");
  tomlGet(s, "ACTION", c.OffFrequency.Action);
  tomlGet(s, "TOLERANCE", c.OffFrequency.Tolerance);
  s = section(*top, "NOTIFICATION");
  tomlGet(s, "ENABLED", c.Notification.Enabled);
  // Without this test an absent CONDITION would leave `cond` empty and wipe the start conditions.
  if (s && s->values.contains("CONDITION")) {
    std::string cond;
    tomlGet(s, "CONDITION", cond);
    // The list is one quoted string here, such as "goals, friends", whose quotes parseTOML has
    // already removed, so no quote set is passed.
    c.Notification.Condition = splitConditions(cond, "");
  }
  tomlGet(s, "RENOTIFICATION_DELAY_SECONDS", c.Notification.RenotificationDelaySeconds);
  s = section(*top, "SKED");
  tomlGet(s, "ENABLED", c.Sked.Enabled);
  tomlGet(s, "CHECK_SECONDS", c.Sked.CheckSeconds);
  s = section(*top, "SPOT_WINDOW");
  tomlGet(s, "ENABLED", c.SpotWindow.Enabled);
  tomlGet(s, "SECONDS", c.SpotWindow.Seconds);
  s = section(*top, "PROGRESS_DOTS");
  tomlGet(s, "ENABLED", c.ProgressDots.Enabled);
  tomlGet(s, "DISPLAY_SECONDS", c.ProgressDots.DisplaySeconds);
  tomlGet(s, "DOTS_PER_LINE", c.ProgressDots.DotsPerLine);
  return {std::move(c), std::nullopt, anySetting};
}

// ---- the import's check and conversion ----

util::Status validateSkimmerCfgTokens(std::string_view name, std::string_view text) {
  CfgLineReader in(text);
  std::vector<std::string> badGoals, badTargets;
  while (auto line = in.next()) {
    auto eq = line->find('=');
    if (eq == std::string::npos) continue;
    auto key = trim(std::string_view(*line).substr(0, eq));
    bool goals = key == "GOALS";
    if (!goals && key != "TARGETS") continue;
    std::span<const std::string_view> allowed = goals ? std::span<const std::string_view>(kCfgGoalTokens)
                                                      : std::span<const std::string_view>(kCfgTargetTokens);
    auto value = cleanValue(stripCfgComment(trim(std::string_view(*line).substr(eq + 1))));
    for (auto& tok : splitTokens(util::ToUpper(value))) {
      // Removals pass unchecked, in line with parseGoalsTargets, which ignores those that match
      // nothing.
      if (tok == "NONE" || tok == "ALL" || tok.starts_with('-')) continue;
      if (std::find(allowed.begin(), allowed.end(), tok) == allowed.end()) (goals ? badGoals : badTargets).push_back(tok);
    }
  }
  // A reader failure takes precedence over tokens already collected, since the rest of the text
  // wasn't checked.
  if (in.error()) return util::fail(readError(name, *in.error()));
  std::vector<std::string> sentences;
  if (!badGoals.empty())
    sentences.push_back(
        fmt::format("Unrecognized goal(s): {}. Valid goals: {} (plus ALL, NONE, and '-TOKEN' negation).",
                    fmt::join(badGoals, ", "), fmt::join(kCfgGoalTokens, ", ")));
  if (!badTargets.empty())
    sentences.push_back(
        fmt::format("Unrecognized target(s): {}. Valid targets: {} (plus ALL, NONE, and '-TOKEN' negation).",
                    fmt::join(badTargets, ", "), fmt::join(kCfgTargetTokens, ", ")));
  if (!sentences.empty()) return util::fail(fmt::format("{}", fmt::join(sentences, " ")));
  return {};
}

std::vector<std::string> skimmerCfgToSettings(const Config& cfg, config::SkimmerConfig& out) {
  // Starts from a fresh object, so nothing the caller had in `out` survives the conversion.
  out = config::SkimmerConfig{};
  out.spotterRadius = cfg.SpotterRadius;
  out.bands.assign(cfg.Bands.begin(), cfg.Bands.end());
  out.exclusions = cfg.Exclusions;
  out.friends = cfg.Friends;
  out.distanceUnits = cfg.DistanceUnits;
  out.spotPersistenceMinutes = cfg.SpotPersistenceMinutes;
  out.highWPM = {.action = cfg.HighWPM.Action, .threshold = cfg.HighWPM.Threshold};
  out.offFrequency = {.action = cfg.OffFrequency.Action, .tolerance = cfg.OffFrequency.Tolerance};
  out.notification = {.enabled = cfg.Notification.Enabled,
                      .condition = cfg.Notification.Condition,
                      .renotificationDelaySeconds = cfg.Notification.RenotificationDelaySeconds,
                      .sound = {},
                      .muted = false};
  out.spotWindow = {.enabled = cfg.SpotWindow.Enabled, .seconds = cfg.SpotWindow.Seconds};
  out.sked = {.enabled = cfg.Sked.Enabled, .checkSeconds = cfg.Sked.CheckSeconds};
  std::vector<std::string> skipped;
  if (cfg.Verbose) skipped.emplace_back("VERBOSE");
  // Goes by the two numbers and not by Enabled. The start values 5 and 30 already meet the test,
  // so the entry is absent only when both are 0.
  if (cfg.ProgressDots.DotsPerLine != 0 || cfg.ProgressDots.DisplaySeconds != 0) skipped.emplace_back("PROGRESS_DOTS");
  if (!cfg.ADIFile.empty()) skipped.emplace_back("ADI_FILE");
  if (!cfg.MyCallsign.empty()) skipped.emplace_back("MY_CALLSIGN (main settings are authoritative)");
  if (!cfg.MyGridsquare.empty()) skipped.emplace_back("MY_GRIDSQUARE (main settings are authoritative)");
  return skipped;
}

}  // namespace vorq::skimmer
