// The levels and band endorsements written in the club's roster lists.
#include <iterator>

#include <boost/container/small_vector.hpp>

#include "roster/roster.hpp"
#include "util/keyed_sort.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::roster {

namespace {

// A multiple: plain digits making a whole number of at least 1, else 1. A
// sign, a blank or a zero is no multiple the club gives.
std::int64_t multipleOr1(std::string_view text) {
  if (!util::IsDigits(text)) return 1;
  const auto n = util::ParseInt64(text);
  return n && *n >= 1 ? *n : 1;
}

// Bands are ASCII but for the odd typing slip; only those go the long way.
std::string lower(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return util::ToLower(text);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::int64_t parseLevel(std::string_view text) {
  text = util::TrimSpace(text);
  const std::size_t at = text.find(" x");
  if (at == std::string_view::npos) return 1;
  return multipleOr1(text.substr(at + 2));
}

std::optional<BandLevel> parseBandLevel(std::string_view piece) {
  const std::size_t m = piece.find_first_of("Mm");
  if (m == std::string_view::npos) return std::nullopt;
  BandLevel out{.band = std::string(piece.substr(0, m + 1))};
  if (m + 1 < piece.size() && piece[m + 1] == 'x') out.multiple = multipleOr1(piece.substr(m + 2));
  return out;
}

std::optional<EndorsementMap> ParseEndorsements(std::string_view text, std::pmr::memory_resource* memory) {
  if (text.empty()) return std::nullopt;
  // The bands of a line are gathered first and put in order, of equal bands
  // the last written standing; the map is then made in one go, each band
  // moved once into a block of the size it needs.
  boost::container::small_vector<EndorsementMap::value_type, 8> bands;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = util::TrimSpace(text.substr(0, comma));
    // Starred pieces do not count.
    if (!piece.empty() && piece.front() != '*') {
      if (auto bl = parseBandLevel(piece)) bands.emplace_back(lower(std::move(bl->band)), bl->multiple);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (bands.empty()) return std::nullopt;
  // Of equal bands the last written stands.
  const auto kept = util::SortKeepingLast(bands.begin(), bands.end());
  return EndorsementMap(boost::container::ordered_unique_range, std::make_move_iterator(bands.begin()),
                        std::make_move_iterator(kept), EndorsementMap::allocator_type(memory));
}

}  // namespace vorq::roster
