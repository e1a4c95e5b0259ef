#include "model/parse.hpp"

#include <charconv>

namespace vorq::model {

namespace {
// from_chars refuses a leading "+"; accept one, but not "+-".
std::string_view dropPlus(std::string_view t) {
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  return t;
}
}  // namespace

std::optional<double> ParseFloat(std::string_view text) {
  text = dropPlus(text);
  if (text.empty()) return std::nullopt;
  // "nan(...)" is accepted by from_chars but is no number anyone writes.
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace vorq::model
