/*
 * Steps over UTF-8 text by byte index in either direction, appends characters, and answers
 * questions about single characters. Decoding, encoding and the Unicode properties come from ICU
 * macros and lookups, with char32_t converted to ICU's signed UChar32 at each call.
 */
#include "util/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vorq::util {

char32_t DecodeUTF8(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  UChar32 c;
  // The macro reads p[i] before any bounds check, so i must be below n on entry. It moves i itself
  // and leaves c negative for an ill-formed sequence.
  U8_NEXT(p, i, n, c);
  return c < 0 ? kReplacementChar : static_cast<char32_t>(c);
}

std::size_t PrevUTF8(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 ? end - 1 : i;
}

void AppendUTF8(std::string& out, char32_t c) {
  char buf[4];
  std::size_t n = 0;
  // This form does not check c, so the caller must pass a valid code point; four bytes is the
  // longest encoding.
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(buf, n);
}

bool HasNonASCII(std::string_view s) {
  for (unsigned char ch : s) {
    if (ch >= 0x80) return true;
  }
  return false;
}

bool IsUnicodeSpace(char32_t c) {
  // Trimming asks this of both ends of every field of every contact; the
  // ASCII answer needs no table.
  if (c < 0x80) return IsASCIISpace(c);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool IsLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool IsLower(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }
bool IsDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }
char32_t ToUpperRune(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t ToLowerRune(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

}  // namespace vorq::util
