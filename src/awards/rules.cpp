/*
 * Answers lookups in the fixed award tables and holds the program's name and version. Keys are
 * compared exactly, case included, so callers normalize first, as ResolveAspenEntity does. A miss
 * gives a null pointer, nullopt or an empty text and never an error. The name and version are the
 * only state here that changes, each kept in its own util::Guarded.
 */
#include "awards/rules.hpp"

#include <algorithm>

#include "util/mutex.hpp"

namespace vorq::awards {

namespace {

template <typename Table>
bool contains(const Table& t, std::string_view v) {
  return std::ranges::find(t, v) != t.end();
}

// The program named on the application files; set by start-up.
util::Guarded<std::string>& appName() {
  static util::Guarded<std::string> v{"VORQLogger"};
  return v;
}
util::Guarded<std::string>& appVersion() {
  static util::Guarded<std::string> v{"v03.01.04 Build 2025-01-01"};
  return v;
}

struct QRPMultiplier {
  std::string_view band;
  double points;
};
constexpr std::array<QRPMultiplier, 11> kQRPBandMultipliers = {{
    {"160m", 4},
    {"80m", 3},
    {"60m", 2},
    {"40m", 2},
    {"30m", 2},
    {"20m", 1},
    {"17m", 1},
    {"15m", 1},
    {"12m", 1},
    {"10m", 3},
    {"6m", 0.5},
}};

// Returns a pointer into the table itself, which the caller does not own, or null for an unknown
// code.
const AspenEntityInfo* findAspen(std::string_view code) {
  auto it = std::ranges::find(aspenEntityTable, code, &AspenEntityInfo::code);
  return it == aspenEntityTable.end() ? nullptr : &*it;
}

}  // namespace

bool ValidAwardBand(std::string_view band) { return contains(AwardBands, band); }
bool ValidAspenBand(std::string_view band) { return contains(AspenBands, band); }
bool ValidUSState(std::string_view code) { return contains(USStates, code); }

const DHJAwardType* FindDHJAwardType(std::string_view key) {
  auto it = std::ranges::find(DHJAwardTypes, key, &DHJAwardType::key);
  return it == DHJAwardTypes.end() ? nullptr : &*it;
}

const WASAwardType* FindWASAwardType(std::string_view key) {
  auto it = std::ranges::find(wasAwardTypes, key, &WASAwardType::key);
  return it == wasAwardTypes.end() ? nullptr : &*it;
}

std::optional<Date> AwardStartOf(std::string_view key) {
  auto it = std::ranges::find(AwardStarts, key, &AwardStart::key);
  if (it == AwardStarts.end()) return std::nullopt;
  return it->date;
}

// nullopt keeps a band without a multiplier, such as 2m, apart from one with a low value, such as
// 6m at 0.5.
std::optional<double> QRPBandMultiplier(std::string_view band) {
  auto it = std::ranges::find(kQRPBandMultipliers, band, &QRPMultiplier::band);
  if (it == kQRPBandMultipliers.end()) return std::nullopt;
  return it->points;
}

std::string_view aspenEntityName(std::string_view code) {
  const AspenEntityInfo* e = findAspen(code);
  return e ? e->name : std::string_view{};
}

std::optional<Date> aspenEntityStart(std::string_view code) {
  const AspenEntityInfo* e = findAspen(code);
  if (!e) return std::nullopt;
  return e->start;
}

AspenEntity aspenEntityByPrefix(std::string_view prefix) {
  const AspenEntityInfo* e = findAspen(prefix);
  // An unknown code and one that counts by SPC both end as the empty entity, so "ON" as a prefix
  // finds nothing.
  return e && e->byPrefix ? e->code : AspenEntity{};
}

AspenEntity aspenEntityBySPC(std::string_view spc) {
  const AspenEntityInfo* e = findAspen(spc);
  return e && !e->byPrefix ? e->code : AspenEntity{};
}

// Returned by value, so a later SetAppName does not alter a text already handed out.
std::string AppName() { return appName().get(); }
std::string AppVersion() { return appVersion().get(); }
void SetAppName(std::string name) { appName().set(std::move(name)); }
void SetAppVersion(std::string version) { appVersion().set(std::move(version)); }

}  // namespace vorq::awards
