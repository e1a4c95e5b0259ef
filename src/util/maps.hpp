#pragma once
// Map look-ups that answer an owned copy of the value, or nothing.
#include <optional>
#include <utility>

namespace vorq::util {

template <typename Map, typename Key>
std::optional<typename Map::mapped_type> mapPtr(const Map& m, const Key& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace vorq::util
