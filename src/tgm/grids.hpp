#pragma once
// The progress grids of the two Telegraph Month events, built from the award
// contacts: January areas by band, September Canadian sections by band, with
// the sweep lines of the rows still needed. Pure: the caller reads the
// contacts (under whatever locks guard them), feeds them in list order and
// builds the two records.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "model/qso.hpp"
#include "tgm/calendar.hpp"

namespace vorq::tgm {

// One sweep line; `need` lists the missing rows, each as its alternatives
// joined with "/", and is an empty list when none is missing.
struct SweepSegment {
  std::string label;
  int worked = 0;
  int total = 0;
  std::vector<std::string> need;
};
BOOST_DESCRIBE_STRUCT(SweepSegment, (), (label, worked, total, need))

// One station of a September cell with the date ("YYYY-MM-DD", UTC) of its
// newest contact there.
struct CTGMWorked {
  std::string call;
  std::string date;
  friend bool operator==(const CTGMWorked&, const CTGMWorked&) = default;
};
BOOST_DESCRIBE_STRUCT(CTGMWorked, (), (call, date))

using BandCells = std::map<std::string, std::string>;  // band -> station

struct QZ5VProgress {
  int year = 0;
  std::vector<int> years;  // newest first
  int areasWorked = 0;     // of the 13 areas; continents are not counted
  int slotsWorked = 0;     // continents included
  std::vector<SweepSegment> sweeps;
  std::vector<std::string> bands;
  std::map<std::string, BandCells> bySuffix;
};
BOOST_DESCRIBE_STRUCT(QZ5VProgress, (), (year, years, areasWorked, slotsWorked, sweeps, bands, bySuffix))

struct CTGMProgress {
  int year = 0;
  std::vector<int> years;
  int slotsWorked = 0;
  int sectionsWorked = 0;
  std::vector<SweepSegment> sweeps;
  std::vector<std::string> bands;
  std::map<std::string, BandCells> bySection;
  std::map<std::string, std::map<std::string, std::vector<CTGMWorked>>> workedBySection;
};
BOOST_DESCRIBE_STRUCT(CTGMProgress, (), (year, years, slotsWorked, sectionsWorked, sweeps, bands, bySection,
                                         workedBySection))

// One contact of a September cell: call trimmed and upper-cased, its start
// as a UTC instant, its position in the contact list.
struct CtgmQSO {
  std::string call;
  Instant at;
  std::size_t idx = 0;
};

// year -> area -> band -> station
using QZ5VMap = std::map<int, std::map<std::string, BandCells>>;
// year -> section -> band -> contacts
using CTGMMap = std::map<int, std::map<std::string, std::map<std::string, std::vector<CtgmQSO>>>>;

// The working maps of one pass over the contacts.
struct TGMGrids {
  QZ5VMap january;
  CTGMMap september;

  // Adds the contact at position `idx` whose start is `at` (nothing when it
  // has no date). A later January contact of a cell replaces an earlier one.
  void add(const model::QSO& q, std::optional<Instant> at, std::size_t idx);
};

struct SeasonPick {
  std::vector<int> years;  // newest first, never empty
  int year = 0;
};

// The years a grid offers and the one it shows: the wanted year when offered,
// else now's year while the season runs, else the newest year.
template <class Map>
SeasonPick seasonPick(const Map& byYear, int wanted, Instant now, bool running);

// A row is a list of alternatives; it is worked when any of them is.
using SweepRow = std::vector<std::string_view>;
SweepSegment sweepSegment(std::string_view label, std::span<const SweepRow> rows,
                          const std::set<std::string, std::less<>>& worked);

// The stations of one cell, newest first, each once with its newest date.
std::vector<CTGMWorked> ctgmSlotCalls(std::vector<CtgmQSO> cell);

// Nothing when `years` is empty.
std::optional<QZ5VProgress> buildQZ5VProgress(const QZ5VMap& m, const std::vector<int>& years, int year);
std::optional<CTGMProgress> buildCTGMProgress(const CTGMMap& m, const std::vector<int>& years, int year);

// ---- template definition ----

int yearOfInstant(Instant t);

template <class Map>
SeasonPick seasonPick(const Map& byYear, int wanted, Instant now, bool running) {
  SeasonPick p;
  const int nowYear = yearOfInstant(now);
  for (const auto& [y, _] : byYear) p.years.push_back(y);
  if (running && !byYear.contains(nowYear)) p.years.push_back(nowYear);
  std::sort(p.years.begin(), p.years.end(), std::greater<>());
  if (p.years.empty()) p.years.push_back(nowYear);
  if (std::find(p.years.begin(), p.years.end(), wanted) != p.years.end())
    p.year = wanted;
  else
    p.year = running ? nowYear : p.years.front();
  return p;
}

}  // namespace vorq::tgm
