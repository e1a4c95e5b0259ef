#pragma once
// UTF-8 stepping shared by the text helpers: decode one character (invalid
// sequences give U+FFFD and advance one byte) and append one.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorq::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at s[i] and advances i past it.
char32_t DecodeUTF8(std::string_view s, std::size_t& i);

// The start of the character that ends at s[end] (end > 0): the nearest
// lead byte within four bytes back, else end - 1.
std::size_t PrevUTF8(std::string_view s, std::size_t end);

void AppendUTF8(std::string& out, char32_t c);

// True when any byte is at or above 0x80.
bool HasNonASCII(std::string_view s);

// White space among the ASCII characters: blank, tab, line feed, vertical
// tab, form feed, carriage return.
inline bool IsASCIISpace(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode properties (White_Space, general categories L, Ll, Nd) and the
// simple case mappings.
bool IsUnicodeSpace(char32_t c);
bool IsLetter(char32_t c);
bool IsLower(char32_t c);
bool IsDigit(char32_t c);
char32_t ToUpperRune(char32_t c);
char32_t ToLowerRune(char32_t c);

}  // namespace vorq::util
