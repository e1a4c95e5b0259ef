/*
 * Trims, re-cases and folds UTF-8 text, finds sprint codes in it, and groups digits. Trimming,
 * case mapping and folding take ASCII bytes directly and pass the rest to DecodeUTF8, which moves
 * the index it is given past the character it read. Case mapping and both foldings share
 * RewriteNonASCII, and accent folding works on the output of the typographic folding. The accent
 * table is built on first use and not changed afterwards; its lookup depends on code-point order.
 */
#include "util/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "util/number.hpp"
#include "util/utf8.hpp"

namespace vorq::util {

namespace {

// Copies ASCII bytes as they are and hands every other character to
// rewrite(c, out).
template <typename F>
std::string RewriteNonASCII(std::string_view s, F&& rewrite) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // DecodeUTF8 advances i itself, so an increment here would skip a character.
    rewrite(DecodeUTF8(s, i), out);
  }
  return out;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters are mapped byte by byte (UTF-8 multi-byte sequences have no
// byte below 0x80), the other characters one by one.
template <char (*Ascii)(char), char32_t (*Rune)(char32_t)>
std::string MapCase(std::string_view s) {
  std::string out(s);
  // Collects the top bit of all bytes, so the pass that maps ASCII also tells whether a second,
  // decoding pass is needed.
  unsigned char high = 0;
  for (char& c : out) {
    high |= static_cast<unsigned char>(c);
    c = Ascii(c);
  }
  if (high < 0x80) return out;
  // Letters mapped above are copied as they are. The rest go rune for rune, so ß cannot become SS.
  return RewriteNonASCII(out, [](char32_t c, std::string& o) { AppendUTF8(o, Rune(c)); });
}

}  // namespace

// Moves begin forward, then end backward. The result is a view into s and lives no longer than the
// caller's bytes. In a text of blanks alone begin reaches the end, the second loop does not run
// and the view is empty.
std::string_view TrimSpace(std::string_view s) {
  // Only the ends are decoded, and ASCII not at all: trimming runs on every
  // field of every record.
  auto asciiAt = [&](std::size_t i) { return static_cast<unsigned char>(s[i]) < 0x80; };
  std::size_t begin = 0;
  while (begin < s.size()) {
    if (asciiAt(begin)) {
      if (!IsASCIISpace(static_cast<char32_t>(s[begin]))) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    if (!IsUnicodeSpace(DecodeUTF8(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    if (asciiAt(end - 1)) {
      if (!IsASCIISpace(static_cast<char32_t>(s[end - 1]))) break;
      --end;
      continue;
    }
    const std::size_t at = PrevUTF8(s, end);
    std::size_t i = at;
    const char32_t c = DecodeUTF8(s, i);
    // The character found backwards must finish exactly at end; a broken sequence there stops the
    // trimming.
    if (i != end || !IsUnicodeSpace(c)) break;
    end = at;
  }
  return s.substr(begin, end - begin);
}

std::string ToUpper(std::string_view s) { return MapCase<AsciiUpper, ToUpperRune>(s); }
std::string ToLower(std::string_view s) { return MapCase<AsciiLower, ToLowerRune>(s); }

// Bytes from 0x80 up pass AsciiUpper unchanged and must be equal, so é and É differ here.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Normalize(std::string_view s) { return ToUpper(TrimSpace(s)); }

// The round trip through an integer drops a plus sign and leading zeros and turns "-0" into "0".
// Without a value from ParseInt64, as for 9223372036854775808, one past the largest int64, the
// trimmed text is kept.
std::string NormalizeNumber(std::string_view s) {
  const std::string_view t = TrimSpace(s);
  const auto n = ParseInt64(t);
  return n ? std::to_string(*n) : std::string(t);
}

std::string NormalizeTextToASCII(std::string_view s) {
  if (!HasNonASCII(s)) return std::string(s);
  // The lambda receives no ASCII, so a tab stays a tab while U+00A0 becomes a blank.
  return RewriteNonASCII(s, [](char32_t c, std::string& out) {
    if (IsUnicodeSpace(c)) {
      out.push_back(' ');
    } else if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) {
      out.push_back('-');
    } else if ((c >= 0x2018 && c <= 0x201B) || c == 0x2032) {
      out.push_back('\'');
    } else if ((c >= 0x201C && c <= 0x201F) || c == 0x2033) {
      out.push_back('"');
    } else if (c == 0x2026) {
      out += "...";
    } else {
      AppendUTF8(out, c);
    }
  });
}

namespace {

// The accent folding table: these code points (ranges inclusive) become the
// base letter of their canonical decomposition, except the letters without
// one (ligatures, eth, thorn, stroke letters, dotless i, sharp s).
constexpr std::array<std::pair<char32_t, char32_t>, 19> kFoldRanges{{
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x0107}, {0x010C, 0x0113}, {0x0116, 0x011B},
    {0x011E, 0x011F}, {0x0122, 0x0123}, {0x012A, 0x012B}, {0x012E, 0x0131}, {0x0136, 0x0137},
    {0x0139, 0x013E}, {0x0141, 0x0148}, {0x014C, 0x014D}, {0x0150, 0x0155}, {0x0158, 0x015B},
    {0x015E, 0x0165}, {0x016A, 0x016B}, {0x016E, 0x017E}, {0x021A, 0x021B},
}};

// Consulted before the decomposition. An entry takes effect only if its code point also lies in
// kFoldRanges; the order is free because the search is linear.
constexpr std::array<std::pair<char32_t, std::string_view>, 16> kFoldExceptions{{
    {0x00C6, "AE"}, {0x00E6, "ae"}, {0x00D0, "D"},  {0x00F0, "d"},  {0x00D8, "O"},  {0x00F8, "o"},
    {0x00DE, "TH"}, {0x00FE, "th"}, {0x00DF, "ss"}, {0x0110, "D"},  {0x0111, "d"},  {0x0131, "i"},
    {0x0141, "L"},  {0x0142, "l"},  {0x0152, "OE"}, {0x0153, "oe"},
}};

using FoldTable = std::vector<std::pair<char32_t, std::string>>;

// Walks kFoldRanges in order. FoldAccentsToASCII does a binary search on the result, so the ranges
// must stay ascending and must not overlap.
FoldTable BuildFoldTable() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  FoldTable table;
  for (auto [from, to] : kFoldRanges) {
    for (char32_t c = from; c <= to; ++c) {
      auto exc = std::find_if(kFoldExceptions.begin(), kFoldExceptions.end(),
                              [c](const auto& e) { return e.first == c; });
      if (exc != kFoldExceptions.end()) {
        table.emplace_back(c, std::string(exc->second));
        continue;
      }
      icu::UnicodeString decomposition;
      // NFD splits É into E and U+0301; the E is kept and the mark dropped. The status check comes
      // first because nfd is not usable when ICU reports an error; the table then holds just the
      // exceptions.
      if (U_SUCCESS(status) && nfd->getDecomposition(static_cast<UChar32>(c), decomposition) &&
          decomposition.length() > 0 && decomposition.char32At(0) < 0x80) {
        table.emplace_back(c, std::string(1, static_cast<char>(decomposition.char32At(0))));
      }
    }
  }
  return table;  // built in code-point order
}

// The static is initialised once, even when several threads make the first call together.
const FoldTable& FoldTableInstance() {
  static const FoldTable table = BuildFoldTable();
  return table;
}

}  // namespace

std::size_t AccentFoldTableSize() { return FoldTableInstance().size(); }

std::string FoldAccentsToASCII(std::string_view s) {
  std::string text = NormalizeTextToASCII(s);
  if (!HasNonASCII(text)) return text;
  const FoldTable& table = FoldTableInstance();
  return RewriteNonASCII(text, [&](char32_t c, std::string& out) {
    auto it = std::lower_bound(table.begin(), table.end(), c,
                               [](const auto& e, char32_t key) { return e.first < key; });
    // lower_bound may land on another character: × (U+00D7) has no entry and finds Ø (U+00D8), so
    // without the equality check it would become O.
    if (it != table.end() && it->first == c) {
      out += it->second;
    } else {
      AppendUTF8(out, c);
    }
  });
}

namespace {

std::string TitleCaseWord(std::string_view word) {
  std::u32string runes;
  for (std::size_t i = 0; i < word.size();) runes.push_back(DecodeUTF8(word, i));
  // Roman numerals and initials stay; the word is re-encoded all the same so
  // that invalid bytes come out as U+FFFD like everywhere else.
  if (word != "II" && word != "III" && word != "IV" && runes.size() > 1) {
    bool capNext = true;
    for (char32_t& r : runes) {
      r = ToLowerRune(r);
      // capNext stays set until a letter uses it, so the bracket in (BOB) does not cost B its
      // capital.
      if (capNext && IsLetter(r)) {
        r = ToUpperRune(r);
        capNext = false;
      }
      if (r == U'-' || r == U'\'') capNext = true;
    }
    // Runs after the lowering, when MCDONALD reads Mcdonald. The size check keeps a bare MC from
    // being indexed past its end.
    if (runes.size() > 2 && runes[0] == U'M' && runes[1] == U'c') runes[2] = ToUpperRune(runes[2]);
  }
  std::string out;
  for (char32_t r : runes) AppendUTF8(out, r);
  return out;
}

}  // namespace

// The first pass decides, the second rewrites. Text that does not qualify is returned byte for
// byte, with its blanks and any invalid bytes.
std::string TitleCaseIfUpper(std::string_view s) {
  bool anyLetter = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = DecodeUTF8(s, i);
    if (IsLower(c)) return std::string(s);
    if (IsLetter(c)) anyLetter = true;
  }
  if (!anyLetter) return std::string(s);
  std::string out;
  std::size_t wordStart = std::string_view::npos;
  // npos means that no word is open, so a run of blanks adds nothing. The separator goes in front
  // of a later word, which leaves no blank at either end.
  auto flush = [&](std::size_t end) {
    if (wordStart == std::string_view::npos) return;
    if (!out.empty()) out.push_back(' ');
    out += TitleCaseWord(s.substr(wordStart, end - wordStart));
    wordStart = std::string_view::npos;
  };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = DecodeUTF8(s, i);
    if (IsUnicodeSpace(c)) {
      flush(at);
    } else if (wordStart == std::string_view::npos) {
      wordStart = at;
    }
  }
  flush(s.size());
  return out;
}

// Tries the codes wherever a word can start and answers with the leftmost hit. The view points at
// the static table, not at s or the local copy, so it outlives both.
std::string_view DetectSprintName(std::string_view s) {
  // The hyphenated codes stand before QDR: in QDR-A the hyphen would already end a plain QDR and
  // give that name instead.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCodes{{
      {"QDR-A", "QDRA"}, {"QDRA", "QDRA"}, {"QDR-E", "QDRE"}, {"QDRE", "QDRE"}, {"GRM", "GRM"}, {"QDR", "QDR"},
  }};
  const std::string upper = ToUpper(s);
  auto isWordRune = [](char32_t c) { return IsLetter(c) || IsDigit(c); };
  bool prevIsWord = false;
  for (std::size_t i = 0; i < upper.size();) {
    if (!prevIsWord) {
      const std::string_view rest = std::string_view(upper).substr(i);
      for (const auto& [code, name] : kCodes) {
        if (!rest.starts_with(code)) continue;
        std::size_t after = i + code.size();
        // The code must also end as a word: QDRA5 matches neither QDRA nor QDR.
        if (after == upper.size() || !isWordRune(DecodeUTF8(upper, after))) return name;
      }
    }
    prevIsWord = isWordRune(DecodeUTF8(upper, i));
  }
  return {};
}

std::string FormatWithCommas(std::int64_t n) {
  const bool negative = n < 0;
  // The magnitude as unsigned, so that the most negative number works too.
  std::uint64_t v = negative ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(v);
  std::string out = negative ? "-" : "";
  // The first group takes the digits left over from groups of three: 1234567 has seven, so 1 comes
  // first, then 234 and 567. A remainder of zero counts as three, or 999 would start with a comma.
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out += digits.substr(0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out.push_back(',');
    out += digits.substr(i, 3);
  }
  return out;
}

}  // namespace vorq::util
