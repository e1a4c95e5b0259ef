#pragma once
// Text helpers shared by every package: Unicode-aware trimming and case
// mapping, the folding of typographic and accented characters to plain
// ASCII, title case for names written in capitals, and number formatting.
// All are pure functions; invalid UTF-8 never makes them fail (such bytes
// come out as U+FFFD where a function rewrites the text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorq::util {

// The text without leading and trailing white space (Unicode White_Space).
std::string_view TrimSpace(std::string_view s);

// Unicode simple case mapping, character by character.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// ASCII-only case-insensitive comparison (for codes, tags and field names).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// True when s is non-empty and every byte is an ASCII decimal digit.
bool IsDigits(std::string_view s);

// The trimmed text in upper case.
std::string Normalize(std::string_view s);

// A trimmed text that reads as a decimal integer in its plain form
// ("007" gives "7", "+5" gives "5"); any other text trimmed, unchanged.
std::string NormalizeNumber(std::string_view s);

// Typographic characters to ASCII: every Unicode white space to one blank,
// dashes and minus to "-", single quotes and prime to "'", double quotes and
// double prime to '"', the ellipsis to "...". Other characters are kept;
// invalid UTF-8 becomes U+FFFD. Not trimmed.
std::string NormalizeTextToASCII(std::string_view s);

// NormalizeTextToASCII, then the Latin letters with accents and the
// ligatures of the folding table to their ASCII spelling (Å to A, ß to ss).
// Characters outside the table (Greek, Cyrillic, ...) stay. Not trimmed.
std::string FoldAccentsToASCII(std::string_view s);

// The number of characters the accent folding table replaces.
std::size_t AccentFoldTableSize();

// A text whose letters are all capitals becomes title case word by word
// ("JOHN O'BRIEN-SMITH" gives "John O'Brien-Smith", "MCDONALD" gives
// "McDonald"); words are joined by single blanks. A text with a lower-case
// letter or without letters is answered unchanged.
std::string TitleCaseIfUpper(std::string_view s);

// The club sprint named in free text as a token of its own: "QDR", "GRM",
// "QDRA" or "QDRE" ("QDR-A" and "QDR-E" count too); empty when none.
std::string_view DetectSprintName(std::string_view s);

// Decimal with thousands separators: 1234567 gives "1,234,567".
std::string FormatWithCommas(std::int64_t n);

}  // namespace vorq::util
