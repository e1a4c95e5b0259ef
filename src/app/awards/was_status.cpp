// The worked-all-states family: status per band and the application rows
// and file.
#include "app/awards/was_status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "awards/rules.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/task_pool.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

constexpr std::int64_t kWASTarget = 50;

// Trims and upper-cases the text, then folds DC into Maryland, so " dc " and "MD" share one state
// key. The result may still be empty or no state at all; callers check it with ValidUSState.
std::string stateCode(std::string_view text) {
  std::string s = util::ToUpper(util::TrimSpace(text));
  if (s == "DC") s = "MD";
  return s;
}

// The given band must already be normalized, since only the contact's side is normalized here.
bool onBand(const model::QSO& q, std::string_view band) { return band == "ALL" || util::NormalizeBand(q.Band) == band; }

// Strictly before the floor; a contact without a date cannot be shown to
// be on or after one.
bool before(const std::optional<membership::Date>& date, const membership::Date& floor) {
  // A contact on the floor day itself passes: with a floor of 2020-05-01, 2020-04-30 is before it
  // and 2020-05-01 is not.
  return !date || *date < floor;
}

// The worked member held the level on the contact's date.
bool heldLevel(const model::QSO& q, const membership::Member* m, const WASLevelDate& level) {
  if (!m) return false;
  const std::optional<membership::Date> held = level(*m);
  // A member without a date for the level never held it, and an undated contact fails too, because
  // before() answers true for it.
  return held && !before(q.Date, *held);
}

struct WASVariant {
  // Empty means no first day, so the start check is skipped.
  std::optional<membership::Date> start;
  WASLevelDate level;  // null for plain WAS
};

// The award keys of the family with their first day and level date.
std::optional<WASVariant> variantOf(std::string_view key, const AwardRules& rules) {
  // Plain WAS gives a present but blank variant, which differs from the nullopt of an unknown key.
  // Keys match exactly, case included.
  if (key == "WAS") return WASVariant{};
  if (key == "WASD") return WASVariant{rules.wasDStart, [](const membership::Member& m) { return m.DovrDate; }};
  if (key == "WASH") return WASVariant{rules.wasHStart, [](const membership::Member& m) { return m.HalvDate; }};
  if (key == "WASJ") return WASVariant{rules.wasJStart, [](const membership::Member& m) { return m.JorvDate; }};
  return std::nullopt;
}

// Keeps the first contact seen for a state, so the walk order decides which one is shown. The map
// key is a view of e.state: the entries walked must stay in place while the map is used.
void wasRecordState(std::map<std::string_view, AwardQSOData>& rows, const WASQSOLite& e) {
  if (rows.contains(e.state)) return;
  const AwardRowIdentity id = awardIdentity(e.qso, e.member, e.vorqNr);
  rows.emplace(e.state, awardQSORow(e.qso, id.Name, id.VORQ, e.state));
}

}  // namespace

// Falls back to the member record only when the logged state is blank. A logged "XX" stays "XX"
// even if the member's record names a state, and the caller's validity check then drops the
// contact.
std::string wasStateWithFallback(std::string_view logged, const membership::Member* member) {
  std::string s = stateCode(logged);
  if (s.empty() && member) s = stateCode(member->SPC);
  return s;
}

// Unlike wasStateWithFallback, this also replaces a logged text that is no valid state: "XX" gives
// way to the member's SPC. Without a member the logged code is returned as it is.
std::string wasStateWithFallbackApp(std::string_view logged, const membership::Member* member) {
  std::string s = stateCode(logged);
  if (!awards::ValidUSState(s) && member) s = stateCode(member->SPC);
  return s;
}

// Plain WAS has no date or level test; each entry already carries a valid state and a normalized
// band from buildWASLite.
AwardBand calculateWASForBand(const std::vector<WASQSOLite>& lite, std::string_view band) {
  std::map<std::string_view, AwardQSOData> rows;
  for (const WASQSOLite& e : lite) {
    if (band == "ALL" || e.band == band) wasRecordState(rows, e);
  }
  return awardBandOfRows(std::move(rows), kWASTarget);
}

AwardBand calculateWASVariantForBand(const std::vector<WASQSOLite>& lite, std::string_view band,
                                     const std::optional<membership::Date>& start, const WASLevelDate& level) {
  std::map<std::string_view, AwardQSOData> rows;
  for (const WASQSOLite& e : lite) {
    const model::QSO& q = e.qso;
    // With a first day set, an undated contact is skipped as well.
    if (start && before(q.Date, *start)) continue;
    if ((band != "ALL" && e.band != band) || !heldLevel(q, e.member, level)) continue;
    wasRecordState(rows, e);
  }
  return awardBandOfRows(std::move(rows), kWASTarget);
}

std::vector<awards::ApplicationQSO> mapToApplicationQSOSliceByState(
    const std::map<std::string, awards::ApplicationQSO>& byState) {
  std::vector<awards::ApplicationQSO> out;
  out.reserve(byState.size());
  for (const auto& [_, row] : byState) out.push_back(row);
  // Orders by the State field of the row, not by the map key, so callers must have filled that
  // field.
  std::ranges::sort(out, {}, &awards::ApplicationQSO::State);
  return out;
}

std::vector<std::vector<WASQSOLite>> AwardService::buildWASLite(const model::LogFile& awardLog,
                                                                const membership::MemberDB* db,
                                                                std::string_view operatorVORQ) const {
  // The walk is shared out in parts, as it runs under the award locks; the
  // parts joined in order (after the release) keep the log order.
  std::vector<std::vector<WASQSOLite>> parts(awardEligibleParts(awardLog));
  // The part count passed here is the size of parts, which keeps every part index in range; each
  // part appends only to its own vector.
  awardEligibleQSOsInParts(awardLog, db, *env_.members, operatorVORQ, parts.size(),
                           [&](std::size_t part, const model::QSO& q, const membership::Member* m) {
                             // The state is checked before the row is copied, so contacts without
                             // a valid state cost no copy under the lock. The member pointer is
                             // stored as it is, so db must outlive the returned entries.
                             std::string state = wasStateWithFallback(q.State, m);
                             if (awards::ValidUSState(state))
                               parts[part].push_back({.qso = awardRowFields(q),
                                                      .state = std::move(state),
                                                      .member = m,
                                                      .vorqNr = env_.members->vorqFromQSOIn(db, q),
                                                      .band = util::NormalizeBand(q.Band)});
                           });
  return parts;
}

WASAwardStatusResult AwardService::GetWASAwardStatus(std::string_view operatorVORQ) const {
  WASAwardStatusResult out{.success = true};
  // The log is held while the contacts that may count are copied out; the
  // counting runs after. The member records stay with the list kept here.
  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  std::vector<std::vector<WASQSOLite>> parts;
  bool empty = true;
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const model::LogFile& log = *ChooseAwardLog(alternate, open).log;
    empty = log.QSOs.empty();
    if (!empty) parts = buildWASLite(log, db.get(), util::ParseVORQNumber(operatorVORQ));
  });
  // An empty log is still a success: the result has its message and untouched bands.
  if (empty) {
    out.message = "No QSOs loaded";
    return out;
  }
  // The joined list is const because all four awards read it at the same time and their maps hold
  // views into its strings.
  const std::vector<WASQSOLite> lite = joinParts(std::move(parts));
  const std::span<const std::string_view> bands(awards::AllAwardBands);
  // The four awards, each over the twelve bands, share the pool.
  AwardBands* maps[] = {&out.was, &out.wasd, &out.wash, &out.wasj};
  // The order must match maps above, as index i picks both the key and its result.
  const char* keys[] = {"WAS", "WASD", "WASH", "WASJ"};
  util::TaskPool::shared().run(4, [&](std::size_t i) {
    // Dereferencing is sound because every key in the list is one variantOf knows.
    const WASVariant v = *variantOf(keys[i], rules_);
    *maps[i] = calcBandsInParallel(bands, [&](std::string_view b) {
      return v.level ? calculateWASVariantForBand(lite, b, v.start, v.level) : calculateWASForBand(lite, b);
    });
  });
  out.message = "WAS award status calculated successfully";
  return out;
}

// Picks one contact per state for an application and returns the rows sorted by state. The caller
// holds the award locks, since the walk and the pointers kept from it refer to contacts inside
// awardLog. An unknown award type gives an empty list.
std::vector<awards::ApplicationQSO> AwardService::getQualifyingWASQSOs(std::string_view awardType,
                                                                       const model::LogFile& awardLog,
                                                                       const membership::MemberDB* db,
                                                                       std::string_view band,
                                                                       std::string_view operatorVORQ) const {
  const std::optional<WASVariant> v = variantOf(awardType, rules_);
  if (!v) return {};
  // The first contact of a state in the file as read; one that was not read
  // from the file (a negative position) comes after every one that was.
  auto position = [](const model::QSO& q) {
    // The largest integer stands in for a negative position, so any contact read from the file
    // wins over it.
    return q.OriginalIndex < 0 ? std::numeric_limits<std::int64_t>::max() : q.OriginalIndex;
  };
  std::map<std::string, const model::QSO*> first;
  awardEligibleQSOs(awardLog, db, *env_.members, operatorVORQ, [&](const model::QSO& q, const membership::Member* m) {
    std::string state;
    if (v->level) {
      if (v->start && before(q.Date, *v->start)) return Visit::Continue;
      // The member is required here because the level date comes from its record; plain WAS below
      // may go on with the logged state alone.
      if (!m || !onBand(q, band) || !heldLevel(q, m, v->level)) return Visit::Continue;
      state = wasStateWithFallbackApp(q.State, m);
    } else {
      state = wasStateWithFallback(q.State, m);
      if (!onBand(q, band)) return Visit::Continue;
    }
    if (!awards::ValidUSState(state)) return Visit::Continue;
    auto [it, added] = first.try_emplace(std::move(state), &q);
    // The strict comparison keeps the earlier walked contact on a tie. If positions 40, 12 and -1
    // arrive for one state, 12 replaces 40 and -1 changes nothing.
    if (!added && position(q) < position(*it->second)) it->second = &q;
    return Visit::Continue;
  });
  std::map<std::string, awards::ApplicationQSO> rows;
  for (const auto& [state, q] : first) {
    awards::ApplicationQSO row = qsoToApplicationQSO(db, *env_.members, *q, static_cast<int>(q->OriginalIndex), true);
    // The resolved code overwrites the row's state, so a contact logged as DC appears as MD, and
    // one with a blank state shows the member's.
    row.State = state;
    rows.emplace(state, std::move(row));
  }
  return mapToApplicationQSOSliceByState(rows);
}

// Checks run in the order award type, band, endorsement, qualifying contacts, and the first
// failure returns its text with success false. Only then is a file written.
GenerateWASApplicationResult AwardService::GenerateWASApplication(const GenerateWASApplicationInput& in) const {
  auto refuse = [](std::string text) { return GenerateWASApplicationResult{.success = false, .message = std::move(text)}; };
  if (!variantOf(in.awardType, rules_)) return refuse(fmt::format("Invalid award type: {}", in.awardType));
  // The normalized band is used from here on, while the refusal text quotes the band as it was
  // sent.
  const std::string band = util::NormalizeAwardBand(in.band);
  if (band != "ALL" && !awards::ValidAwardBand(band)) return refuse(fmt::format("Invalid band: {}", in.band));
  // A non-empty text is the reason for refusal; an empty one lets the request pass.
  if (std::string gate = bandEndorsementRefusal(in.awardType, band, in.vorq); !gate.empty()) return refuse(gate);

  const membership::MemberDBPtr db = env_.members->GetMemberDB();
  const std::string own = util::ParseVORQNumber(in.vorq);
  std::vector<awards::ApplicationQSO> rows;
  // Rows are built under the award locks, and the file is written after their release, so the logs
  // are not held during file output.
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    rows = getQualifyingWASQSOs(in.awardType, *ChooseAwardLog(alternate, open).log, db.get(), band, own);
  });
  if (rows.empty()) return refuse("No qualifying QSOs found for this award/band combination");

  // There is one row per state, so the row count is the number of states; this method does not
  // compare it with the target of fifty.
  const std::int64_t count = static_cast<std::int64_t>(rows.size());
  awards::ApplicationOperator op = applicantOf(in);
  op.MbrDate = membership::parseMemberDateStr(in.mbrDate);
  op.DovrDate = membership::parseMemberDateStr(in.dovrDate);
  op.HalvDate = membership::parseMemberDateStr(in.halvDate);
  op.JorvDate = membership::parseMemberDateStr(in.jorvDate);
  op.Hx8Date = membership::parseMemberDateStr(in.hx8Date);
  const ApplicationFile file = writeApplication([&](const awards::Folder& folder, awards::AppTime at) {
    return awards::GenerateWASApplication(op, in.awardType, band, count, rows, folder, at);
  });
  if (!file.success) return refuse(file.message);
  return {.success = true,
          .message = fmt::format("Application generated successfully with {} states", count),
          .filePath = file.filePath,
          .stateCount = count};
}

}  // namespace vorq::app
