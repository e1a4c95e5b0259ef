#pragma once
// Key-value pairs given in any order, where a later pair of a key replaces an
// earlier one: put in key order, one pair a key.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace vorq::util {

// Sorts [first, last) by `.first`, stably, and keeps the last pair of each
// run of one key, closing up in place; answers the new end. The usual handful
// goes by insertion (without the scratch buffer a library stable sort asks
// for); very many by the library's sort, so they cost n log n.
template <typename It>
It SortKeepingLast(It first, It last) {
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::distance(first, last) <= 32) {
    for (It i = first; i != last; ++i) {
      if (i == first || !byKey(*i, *std::prev(i))) continue;
      auto held = std::move(*i);
      It j = i;
      for (; j != first && byKey(held, *std::prev(j)); --j) *j = std::move(*std::prev(j));
      *j = std::move(held);
    }
  } else {
    std::stable_sort(first, last, byKey);
  }
  It out = first;
  for (It it = first; it != last;) {
    It end = it;
    while (std::next(end) != last && std::next(end)->first == it->first) ++end;
    if (out != end) *out = std::move(*end);
    ++out;
    it = std::next(end);
  }
  return out;
}

}  // namespace vorq::util
