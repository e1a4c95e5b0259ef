/*
 * Turns a JSON theme document into a registry and finds the theme of a contest for a month. Parse
 * reads the top level into raw values first, settles and removes the version key, then reads what
 * remains as contests; the first error ends it and no partial registry is returned. Lookup tries
 * the exact key and only then searches the same month in other years, with parseYearMonth deciding
 * which keys can take part.
 */
#include "themes/registry.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "util/fmt_text.hpp"
#include "util/json.hpp"

extern "C" const char vorq_theme_registry_doc[];
extern "C" const unsigned long long vorq_theme_registry_doc_size;

namespace vorq::themes {

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Registry emptyRegistry() { return Registry{}; }

std::string_view embeddedDocument() {
  return std::string_view(vorq_theme_registry_doc, static_cast<std::size_t>(vorq_theme_registry_doc_size));
}

std::optional<YearMonth> parseYearMonth(std::string_view key) {
  if (key.size() != 7 || key[4] != '-') return std::nullopt;
  const std::string_view y = key.substr(0, 4);
  const std::string_view m = key.substr(5, 2);
  // from_chars stops at the first non-digit and its results are not checked below, so text such as
  // "20a6" has to be refused here.
  if (!allDigits(y) || !allDigits(m)) return std::nullopt;
  YearMonth ym;
  std::from_chars(y.data(), y.data() + y.size(), ym.year);
  std::from_chars(m.data(), m.data() + m.size(), ym.month);
  if (ym.month < 1 || ym.month > 12) return std::nullopt;
  return ym;
}

util::Result<Registry> Parse(std::string_view document) {
  std::map<std::string, util::json::value> raw;
  auto top = util::json::parse(document);
  if (!top) return util::fail(top.error().wrap("parse theme registry"));
  if (auto st = util::json::overlay(raw, *top); !st) return util::fail(st.error().wrap("parse theme registry"));

  Registry reg = emptyRegistry();
  // emptyRegistry sets version 1, so without this reset a document that names no version would
  // pass the test below.
  reg.SchemaVersion = 0;
  if (auto it = raw.find("schemaVersion"); it != raw.end()) {
    if (auto st = util::json::overlay(reg.SchemaVersion, it->second); !st) {
      return util::fail(st.error().wrap("parse schemaVersion"));
    }
    // The loop below takes each remaining key for a contest id, so this one must be gone.
    raw.erase(it);
  }
  if (reg.SchemaVersion != kSchemaVersion) {
    return util::fail(fmt::format("unsupported theme registry schemaVersion {} (this build supports {})",
                                  reg.SchemaVersion, kSchemaVersion));
  }
  for (const auto& [contestId, value] : raw) {
    std::map<std::string, Occurrence> months;
    if (auto st = util::json::overlay(months, value); !st) {
      return util::fail(st.error().wrap(fmt::format("parse occurrences for {}", util::Quote(contestId))));
    }
    reg.Events[contestId] = std::move(months);
  }
  return reg;
}

std::optional<Occurrence> Registry::Lookup(std::string_view contestId, std::string_view monthKey) const {
  auto event = Events.find(contestId);
  if (event == Events.end()) return std::nullopt;
  const auto& months = event->second;
  // An exact match needs no valid key, so a stored "26-05" is found by the same text.
  if (auto exact = months.find(std::string(monthKey)); exact != months.end()) return exact->second;
  const auto want = parseYearMonth(monthKey);
  if (!want) return std::nullopt;
  const Occurrence* best = nullptr;
  int bestYear = 0;
  for (const auto& [key, occ] : months) {
    const auto ym = parseYearMonth(key);
    if (!ym || ym->month != want->month) continue;
    const int dist = std::abs(ym->year - want->year);
    const int bestDist = std::abs(bestYear - want->year);
    // With 2025 and 2027 stored and 2026 wanted, both are 1 away and 2027 wins. bestYear means
    // nothing until best is set, hence the first condition.
    if (!best || dist < bestDist || (dist == bestDist && ym->year > bestYear)) {
      best = &occ;
      bestYear = ym->year;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<Occurrence> Lookup(const Registry* reg, std::string_view contestId, std::string_view monthKey) {
  if (!reg) return std::nullopt;
  return reg->Lookup(contestId, monthKey);
}

}  // namespace vorq::themes
