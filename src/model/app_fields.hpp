#pragma once
// AppFields: the ADIF fields of a contact that the program has no field of
// its own for, keyed by upper-case field name and written back unchanged.
//
// Held as a vector sorted by name rather than a node-based map: most contacts
// carry none or a handful, so an empty set costs no allocation and a few
// entries cost one, which keeps a log of 100,000 contacts small. Lookups and
// iteration behave like a map ordered by name (byte order).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/keyed_sort.hpp"

namespace vorq::model {

class AppFields {
 public:
  using Entry = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Entry>::const_iterator;

  AppFields() = default;
  AppFields(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) Set(e.first, e.second);
  }

  // From entries in any order; a later entry of a name replaces an earlier
  // one. Sorts once, so a record with very many fields costs n log n. The
  // vector given becomes the storage (its capacity included).
  static AppFields FromEntries(std::vector<Entry> entries) {
    entries.erase(util::SortKeepingLast(entries.begin(), entries.end()), entries.end());
    AppFields f;
    f.entries_ = std::move(entries);
    return f;
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // The value under name, or nullptr when absent.
  const std::string* Find(std::string_view name) const {
    auto it = lower(name);
    return it != entries_.end() && it->first == name ? &it->second : nullptr;
  }
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  // The value under name, or empty text when absent.
  std::string Get(std::string_view name) const {
    const std::string* v = Find(name);
    return v ? *v : std::string();
  }

  // Stores value under name, replacing an earlier value.
  void Set(std::string_view name, std::string_view value) {
    auto it = lower(name);
    if (it != entries_.end() && it->first == name) {
      entries_[static_cast<std::size_t>(it - entries_.begin())].second.assign(value);
      return;
    }
    entries_.emplace(it, std::string(name), std::string(value));
  }
  // Removes name; answers whether it was there.
  bool Erase(std::string_view name) {
    auto it = lower(name);
    if (it == entries_.end() || it->first != name) return false;
    entries_.erase(it);
    return true;
  }
  void Clear() { entries_.clear(); }
  void ShrinkToFit() { entries_.shrink_to_fit(); }

  friend bool operator==(const AppFields&, const AppFields&) = default;

 private:
  std::vector<Entry>::const_iterator lower(std::string_view name) const {
    return std::lower_bound(entries_.begin(), entries_.end(), name,
                            [](const Entry& e, std::string_view n) { return std::string_view(e.first) < n; });
  }

  std::vector<Entry> entries_;
};

// The field that carries a contact's team id: the log keeps it through edits
// and the teams room mints, reads and matches it.
inline constexpr std::string_view kTeamQSOIDField = "APP_VORQLOGGER_TEAMQSOID";

}  // namespace vorq::model
