#include "app/awards/award_common.hpp"

#include <algorithm>
#include <system_error>

#include "awards/rules.hpp"
#include "util/band.hpp"
#include "util/member_number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace fs = std::filesystem;

fs::path absForCompare(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return fs::path(path).lexically_normal();
  return abs.lexically_normal();
}

bool samePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return absForCompare(a) == absForCompare(b);
}

AwardLogChoice ChooseAwardLog(const model::LogFile* alternate, const model::LogFile& open) {
  if (alternate && !samePath(alternate->FilePath, open.FilePath)) return {alternate, true};
  return {&open, false};
}

std::string awardStationCall(const model::LogFile& awardLog, std::string_view myCallsign) {
  std::string_view call = util::TrimSpace(awardLog.StationCallsign);
  if (call.empty()) call = util::TrimSpace(myCallsign);
  return std::string(call);
}

std::optional<OperatorAwardDates> resolveOperatorDates(const membership::MemberDB* db, std::string_view vorqText) {
  std::string nr = util::ExtractVORQNumber(vorqText);
  if (nr.empty() || !db) return std::nullopt;
  const membership::Member* m = db->LookupVORQ(nr);
  if (!m) return std::nullopt;
  return OperatorAwardDates{.VORQNr = nr, .JoinDate = m->JoinDate, .DovrDate = m->DovrDate, .Hx8Date = m->Hx8Date};
}

namespace {

// "Before" is strict and an unset floor or date filters nothing.
bool before(const std::optional<membership::Date>& date, const std::optional<membership::Date>& floor) {
  return floor && date && *date < *floor;
}

bool notBefore(const std::optional<membership::Date>& date, const membership::Date& floor) {
  return date && *date >= floor;
}

}  // namespace

void awardEligibleQSOs(const model::LogFile& awardLog, const membership::MemberDB* db,
                       const MemberDirectory& members, std::string_view operatorVORQ, const EligibleVisitor& visit,
                       const ContactFilter& keep) {
  const std::string own = util::ExtractVORQNumber(operatorVORQ);
  std::optional<membership::Date> ownJoin;
  if (!own.empty() && db) {
    if (const membership::Member* m = db->LookupVORQ(own)) ownJoin = m->JoinDate;
  }
  for (const model::QSO& q : awardLog.QSOs) {
    if (!util::EqualFoldASCII(q.Mode, "CW") || util::TrimSpace(q.Band).empty()) continue;
    if (keep && !keep(q)) continue;
    // A contact without a date cannot be shown to be on or after a floor.
    if (ownJoin && (!q.Date || *q.Date < *ownJoin)) continue;
    const std::string nr = members.getVORQFromQSO(q);
    if (nr.empty() || nr == own) continue;
    const membership::Member* member = nullptr;
    if (db) {
      member = db->LookupVORQ(nr);
      if (!member) continue;
      if (member->JoinDate && (!q.Date || *q.Date < *member->JoinDate)) continue;
    }
    if (visit(q, member) == Visit::Stop) return;
  }
}

std::optional<std::size_t> awardBandIndex(std::string_view band) {
  auto it = std::find(awards::AwardBands.begin(), awards::AwardBands.end(), band);
  if (it == awards::AwardBands.end()) return std::nullopt;
  return static_cast<std::size_t>(it - awards::AwardBands.begin());
}

bool isAwardBandOrAll(std::string_view band) { return band == "ALL" || awardBandIndex(band).has_value(); }

std::string creditedNumber(const MemberDirectory& members, const model::QSO& qso, const membership::Member* member) {
  return member ? member->VORQNr : members.getVORQFromQSO(qso);
}

std::string calculateVORQSuffixForDate(std::string_view number, const std::optional<membership::Date>& date,
                                       const membership::Member& member) {
  std::string out(number);
  if (member.JorvDate && notBefore(date, *member.JorvDate)) return out + "J";
  if (member.HalvDate && notBefore(date, *member.HalvDate)) return out + "H";
  if (member.DovrDate && notBefore(date, *member.DovrDate)) return out + "D";
  return out;
}

AwardRowIdentity awardIdentity(const model::QSO& qso, const membership::Member* member, std::string_view number) {
  AwardRowIdentity id{.VORQ = {}, .Name = std::string(qso.Name), .State = util::ToUpper(qso.State)};
  if (member) {
    id.VORQ = calculateVORQSuffixForDate(number, qso.Date, *member);
    if (id.Name.empty()) id.Name = member->Name;
    if (id.State.empty()) id.State = util::ToUpper(member->SPC);
  } else {
    id.VORQ = std::string(qso.VORQ);
  }
  if (id.State == "DC") id.State = "MD";
  return id;
}

awards::ApplicationQSO qsoToApplicationQSO(const membership::MemberDB* db, const MemberDirectory& members,
                                           const model::QSO& qso, int index, bool memberCall) {
  awards::ApplicationQSO row;
  row.State = util::ToUpper(qso.State);
  if (row.State == "DC") row.State = "MD";
  row.TimeOn = model::FormatHHMMSS(qso.TimeOn.value_or(model::TimeOfDay{}));
  row.Band = util::NormalizeBand(qso.Band);
  row.Date = qso.Date.value_or(awards::Date{});
  row.Call = std::string(qso.Call);
  row.Name = std::string(qso.Name);
  row.VORQNr = std::string(qso.VORQ);
  row.Index = index;
  if (db) {
    const std::string nr = members.getVORQFromQSO(qso);
    if (const membership::Member* m = nr.empty() ? nullptr : db->LookupVORQ(nr)) {
      if (row.Name.empty()) row.Name = m->Name;
      // The application keeps the member's own code, "DC" included.
      if (row.State.empty()) row.State = util::ToUpper(m->SPC);
      row.VORQNr = calculateVORQSuffixForDate(nr, qso.Date, *m);
      if (memberCall) row.Call = m->Call;
    }
  }
  return row;
}

std::vector<awards::ApplicationQSO> mapToApplicationQSOSlice(const std::map<std::string, awards::ApplicationQSO>& rows) {
  std::vector<awards::ApplicationQSO> out;
  out.reserve(rows.size());
  for (const auto& [_, row] : rows) out.push_back(row);
  std::sort(out.begin(), out.end(), [](const awards::ApplicationQSO& a, const awards::ApplicationQSO& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    return a.TimeOn < b.TimeOn;
  });
  return out;
}

}  // namespace vorq::app
