// The Canadian Aspen award's application: wider than the others (100
// bytes), with its own operator lines, row order and totals line.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "awards/application.hpp"
#include "util/band.hpp"
#include "util/text.hpp"

namespace vorq::awards {

namespace {

constexpr std::size_t kWidth = 100;

// These tiers alone are sorted by band first and get the totals line with contacts and bands; the
// other tiers sort by entity and report only the entity count.
bool redOrGold(AspenTier tier) { return tier == "Red" || tier == "Gold"; }

// The result goes into both the title and the file name. Orange with band "20m" gives "Canadian
// Aspen - Orange Aspen 20M"; an empty band or "ALL" adds nothing.
std::string aspenAwardName(AspenTier tier, std::string_view band) {
  std::string name = "Canadian Aspen - " + std::string(tier) + " Aspen";
  // Only Orange is claimed per band.
  if (tier == "Orange" && !band.empty() && band != "ALL") name += " " + util::ToUpper(band);
  return name;
}

std::vector<std::string> aspenOperatorLines(const ApplicationOperator& op, std::string_view day) {
  // With an empty VORQ the line would end in a blank after "VORQ#:", which the loop below strips.
  std::string first = fmt::format(" Call: {}   Name: {} {}   VORQ#: {}", op.Callsign, util::TrimSpace(op.FirstName),
                                  util::TrimSpace(op.LastName), op.VORQ);
  while (!first.empty() && first.back() == ' ') first.pop_back();

  std::string address = op.QTH;
  // The comma appears only when both parts exist; with one missing the other stands alone, and
  // with both missing the address is empty.
  if (!op.QTH.empty() && !op.SPC.empty()) {
    address += ", " + op.SPC;
  } else if (op.QTH.empty()) {
    address = op.SPC;
  }
  std::string second = " Address: " + address;
  const std::string date = "Submission Date: " + std::string(day);
  // The date ends at the right edge whenever the address leaves room.
  const std::size_t used = second.size() + date.size();
  // " Address: Banff, AB" takes 19 bytes and the date text 27, so 54 blanks fill the 100. When the
  // two already need 100 or more, one blank still separates them and the line runs past the width.
  second.append(used < kWidth ? kWidth - used : 1, ' ');
  second += date;
  return {std::move(first), std::move(second)};
}

// The band's place among the Aspen bands; 9 (after all of them) for others.
int bandSortKey(std::string_view band) {
  const std::string b = util::NormalizeBand(band);
  auto it = std::ranges::find(AspenBands, b);
  return static_cast<int>(it - AspenBands.begin());
}

// Red and Gold rows are grouped by band; for other tiers the key is 0 throughout, so entity, then
// date, then log index decide. The sort moves pointers into the caller's vector, which must stay
// unchanged until the rows are copied out.
std::vector<ApplicationQSO> aspenApplicationOrder(AspenTier tier, const std::vector<ApplicationQSO>& qsos) {
  // Each band's key once, not once per comparison.
  const bool byBand = redOrGold(tier);
  std::vector<std::pair<int, const ApplicationQSO*>> keyed;
  keyed.reserve(qsos.size());
  for (const ApplicationQSO& q : qsos) keyed.emplace_back(byBand ? bandSortKey(q.Band) : 0, &q);
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second->State, a.second->Date, a.second->Index) <
           std::tie(b.first, b.second->State, b.second->Date, b.second->Index);
  });
  std::vector<ApplicationQSO> out;
  out.reserve(qsos.size());
  for (const auto& k : keyed) out.push_back(*k.second);
  return out;
}

// Counts distinct normalised bands. A row on a band outside the Aspen list is skipped here, though
// it still counts as a contact in the totals line.
int aspenBandsPresent(const std::vector<ApplicationQSO>& qsos) {
  std::set<std::string> bands;
  for (const auto& q : qsos) {
    std::string b = util::NormalizeBand(q.Band);
    if (ValidAspenBand(b)) bands.insert(std::move(b));
  }
  return static_cast<int>(bands.size());
}

std::string aspenTotalsLine(AspenTier tier, const std::vector<ApplicationQSO>& qsos) {
  // The views point into the rows' State strings, so the set must not outlive qsos. Repeats of an
  // entity count once.
  std::set<std::string_view> entities;
  for (const auto& q : qsos) entities.insert(q.State);
  if (redOrGold(tier)) {
    return fmt::format(" Contacts: {} of {} required   Entities: {}   Bands: {} of {}", qsos.size(),
                       10 * AspenBands.size(), entities.size(), aspenBandsPresent(qsos), AspenBands.size());
  }
  return fmt::format(" Entities: {} of {} required", entities.size(), 10);
}

}  // namespace

// The tier is checked before anything touches the disk, so an unknown tier leaves no folder
// behind. The number of contacts or entities is reported but not enforced: an empty list still
// yields a file, with zero totals.
Written GenerateAspenApplication(const ApplicationOperator& op, AspenTier tier, std::string_view band,
                                 const std::vector<ApplicationQSO>& qsos, const Folder& folder, AppTime at) {
  if (std::ranges::find(AspenTiers, tier) == AspenTiers.end()) {
    return util::fail(fmt::format("invalid Aspen tier: {}", tier));
  }
  if (auto st = createAppFolder(folder); !st) return util::fail(st.error());
  const std::string award = aspenAwardName(tier, band);
  const std::string day = ApplicationDay(at);
  const std::string name = op.Callsign + " " + award + " App - " + day + ".txt";

  std::vector<std::string> lines;
  lines.push_back(centerText("VORQ " + award + " Award Application", kWidth));
  lines.push_back(centerText(fmt::format("Created by {} {}", AppName(), AppVersion()), kWidth));
  lines.emplace_back();
  for (std::string& l : aspenOperatorLines(op, day)) lines.push_back(std::move(l));
  lines.emplace_back();
  lines.emplace_back("QSO#   QSO Date     Callsign      SPC      Province/Territory     VORQ#    Name         Band");
  lines.emplace_back(kWidth, '-');
  int number = 0;
  for (const ApplicationQSO& q : aspenApplicationOrder(tier, qsos)) {
    // The number and its two blanks take 7 bytes. Each later call pads to the byte where the next
    // heading starts, so the cuts and columns must change together with the heading text above.
    std::string line = fmt::format("{:5d}  ", ++number);
    truncateAndPad(line, FormatDay(q.Date), 10, 20);
    truncateAndPad(line, q.Call, 13, 34);
    truncateAndPad(line, q.State, 8, 43);
    truncateAndPad(line, aspenEntityName(q.State), 22, 66);
    truncateAndPad(line, q.VORQNr, 8, 75);
    truncateAndPad(line, q.Name, 12, 88);
    // Last column, so it is neither cut nor padded.
    line += bandWithoutM(q.Band);
    lines.push_back(std::move(line));
  }
  lines.emplace_back(kWidth, '-');
  lines.push_back(aspenTotalsLine(tier, qsos));
  appendCertification(lines, op, at, false);
  return writeAppFile(folder, name, lines, true);
}

}  // namespace vorq::awards
