/*
 * Sorts dated contacts into maps by season year, row and band, then turns one year of a map into a
 * progress record. A contact enters through add, which tests the January and September seasons
 * separately and writes to the map of the season that matches. The two builders read a filled map
 * without changing it: they gather the rows that have cells into one set of names and measure the
 * sweeps of the record against that set. Contacts must be added in list order, since a January
 * cell keeps just the last one written.
 */
#include "tgm/grids.hpp"

#include <fmt/format.h>

#include "util/band.hpp"
#include "util/text.hpp"

namespace vorq::tgm {

namespace {

using namespace std::chrono;

const SweepRow kUSRows[] = {{"0"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}, {"8"}, {"9"}};
const SweepRow kPossessionRows[] = {{"KH6"}, {"KL7"}, {"KP4"}};
const SweepRow kDXRows[] = {{"AF"}, {"AS"}, {"EU"}, {"NA"}, {"OC"}, {"SA"}};
// VO1 and VO2 share a row, so these eleven names make a total of 10.
const SweepRow kProvinceRows[] = {{"VE1"}, {"VE2"}, {"VE3"}, {"VE4"}, {"VE5"}, {"VE6"},
                                  {"VE7"}, {"VE9"}, {"VO1", "VO2"}, {"VY2"}};
const SweepRow kTerritoryRows[] = {{"VE8"}, {"VY0"}, {"VY1"}};
const SweepRow kBonusRows[] = {{"VE0", "VY9"}};

std::vector<SweepRow> joined(std::initializer_list<std::span<const SweepRow>> parts) {
  std::vector<SweepRow> rows;
  for (auto p : parts) rows.insert(rows.end(), p.begin(), p.end());
  return rows;
}

std::vector<std::string> bandList() { return {Bands.begin(), Bands.end()}; }

std::string dateText(Instant t) {
  const year_month_day d{floor<days>(t)};
  return fmt::format("{:04d}-{:02d}-{:02d}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

}  // namespace

int yearOfInstant(Instant t) { return int(year_month_day{floor<days>(t)}.year()); }

void TGMGrids::add(const model::QSO& q, std::optional<Instant> at, std::size_t idx) {
  if (!at) return;
  // The normalized band is both tested and used as the key, so "20" and "20M" share the cell
  // "20m".
  const std::string band = util::NormalizeBand(q.Band);
  if (!OnBand(band)) return;
  const std::string call = util::ToUpper(util::TrimSpace(q.Call));
  if (auto y = QZ5VSeasonYear(*at)) {
    // With the call in front, a designator in the call comes before one in the comment.
    const std::string text = std::string(std::string_view(q.Call)) + " " + std::string(std::string_view(q.Comment));
    if (auto area = designatorArea(text)) {
      const std::string station = (call == "QZ5V" || call == "TGM") ? "QZ5V/" + *area : call;
      january[*y][*area][band] = station;
    }
  }
  if (auto y = CTGMSeasonYear(*at)) {
    const std::string section = ctgmSectionForQSO(q);
    // An empty section keeps the contact out of the grid; the others are appended, repeated calls
    // included, for ctgmSlotCalls to reduce.
    if (!section.empty()) september[*y][section][band].push_back({call, *at, idx});
  }
}

// Counts rows, not names, so worked plus the size of need equals total: with VO2 alone worked, the
// row VO1/VO2 counts once and is not needed.
SweepSegment sweepSegment(std::string_view label, std::span<const SweepRow> rows,
                          const std::set<std::string, std::less<>>& worked) {
  SweepSegment s{std::string(label), 0, int(rows.size()), {}};
  for (const auto& row : rows) {
    bool hit = false;
    for (auto alt : row) hit = hit || worked.contains(alt);
    if (hit) {
      ++s.worked;
      continue;
    }
    std::string need;
    for (auto alt : row) need += (need.empty() ? "" : "/") + std::string(alt);
    s.need.push_back(std::move(need));
  }
  return s;
}

std::vector<CTGMWorked> ctgmSlotCalls(std::vector<CtgmQSO> cell) {
  std::sort(cell.begin(), cell.end(), [](const CtgmQSO& a, const CtgmQSO& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.idx > b.idx;
  });
  std::vector<CTGMWorked> out;
  // The views point into the strings of cell, so it must stay unchanged once the sort is done.
  std::set<std::string_view> seen;
  for (const auto& c : cell)
    if (seen.insert(c.call).second) out.push_back({c.call, dateText(c.at)});
  return out;
}

std::optional<QZ5VProgress> buildQZ5VProgress(const QZ5VMap& m, const std::vector<int>& years, int year) {
  if (years.empty()) return std::nullopt;
  QZ5VProgress p;
  p.year = year;
  p.years = years;
  std::set<std::string, std::less<>> worked;
  // A year without contacts still gives a record, with zero counts and all rows needed.
  if (auto it = m.find(year); it != m.end()) {
    for (const auto& [area, cells] : it->second) {
      if (cells.empty()) continue;
      worked.insert(area);
      // A continent such as "EU" fills slots and sweeps but fails this test, so it does not raise
      // areasWorked.
      if (QZ5VAreas().contains(area)) ++p.areasWorked;
      p.slotsWorked += int(cells.size());
    }
    p.bySuffix = it->second;
  }
  p.sweeps = {
      sweepSegment("US Sweep", kUSRows, worked),
      sweepSegment("US Possessions Sweep", kPossessionRows, worked),
      sweepSegment("DX Sweep", kDXRows, worked),
      sweepSegment("US and Possessions Sweep", joined({kUSRows, kPossessionRows}), worked),
      sweepSegment("Grand QZ5V Sweep", joined({kUSRows, kPossessionRows, kDXRows}), worked),
  };
  p.bands = bandList();
  return p;
}

std::optional<CTGMProgress> buildCTGMProgress(const CTGMMap& m, const std::vector<int>& years, int year) {
  if (years.empty()) return std::nullopt;
  CTGMProgress p;
  p.year = year;
  p.years = years;
  std::set<std::string, std::less<>> worked;
  if (auto it = m.find(year); it != m.end()) {
    for (const auto& [section, cells] : it->second) {
      if (cells.empty()) continue;
      ++p.sectionsWorked;
      worked.insert(section);
      for (const auto& [band, contacts] : cells) {
        auto calls = ctgmSlotCalls(contacts);
        if (calls.empty()) continue;
        // Must be read before calls is moved away on the next line.
        p.bySection[section][band] = calls.front().call;
        p.workedBySection[section][band] = std::move(calls);
        ++p.slotsWorked;
      }
    }
  }
  SweepSegment provinces = sweepSegment("Province Sweep", kProvinceRows, worked);
  // Capped, so 7 worked provinces show as 6 of 6; need stays empty even while fewer are worked.
  SweepSegment six{"6-Provinces Award", std::min(provinces.worked, 6), 6, {}};
  p.sweeps = {
      six,
      provinces,
      sweepSegment("Territory Sweep", kTerritoryRows, worked),
      sweepSegment("All-Canadian Grand Sweep", joined({kProvinceRows, kTerritoryRows}), worked),
      sweepSegment("Bonus Sections", kBonusRows, worked),
  };
  p.bands = bandList();
  return p;
}

}  // namespace vorq::tgm
