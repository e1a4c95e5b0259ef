#pragma once
// The pieces every award computation shares: which log is the award log,
// the operator's own award dates, the walk over the contacts most awards
// may count, the identity shown for a worked member and the application
// row made from a contact.
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/awards/api.hpp"
#include "app/members/api.hpp"
#include "awards/application.hpp"
#include "membership/membership.hpp"
#include "model/qso.hpp"

namespace vorq::app {

// The absolute form of a path, or the lexically cleaned path when no
// absolute form can be made.
std::filesystem::path absForCompare(const std::string& path);

// The station call of the award log: its station call, else the settings'
// own call, both trimmed.
std::string awardStationCall(const model::LogFile& awardLog, std::string_view myCallsign);

// The operator's own dates from the member list, used as date floors.
struct OperatorAwardDates {
  std::string VORQNr;
  std::optional<membership::Date> JoinDate;
  std::optional<membership::Date> DovrDate;
  std::optional<membership::Date> Hx8Date;
};
// None without a member number, without a list or when the list does not
// know the number.
std::optional<OperatorAwardDates> resolveOperatorDates(const membership::MemberDB* db, std::string_view vorqText);

// The walk's answer to each contact handed to it.
enum class Visit { Continue, Stop };
using EligibleVisitor = std::function<Visit(const model::QSO& qso, const membership::Member* member)>;

// Walks the award log's contacts in log order and hands each one an award
// other than the three member-count levels may count to the visitor, with
// its member (null without a list): CW with a band, on or after the
// operator's join date, crediting a member number other than the
// operator's that the list knows, on or after that member's join date. The
// walk ends when the visitor answers Stop. The caller holds the award locks
// for the walk.
//
// `keep`, when given, is a test of the contact alone that an award makes
// anyway: it runs before the member is looked up (the costly part of the
// walk), and a contact it rejects is never handed to the visitor.
using ContactFilter = std::function<bool(const model::QSO& qso)>;
void awardEligibleQSOs(const model::LogFile& awardLog, const membership::MemberDB* db,
                       const MemberDirectory& members, std::string_view operatorVORQ, const EligibleVisitor& visit,
                       const ContactFilter& keep = {});

// The fields of a contact that an award row, its identity and the skipped
// list read, copied so that the counting can run after the log is
// released.
model::QSO awardRowFields(const model::QSO& q);

// The place of a normalised band among the eleven award bands, or none.
std::optional<std::size_t> awardBandIndex(std::string_view band);
// "ALL" or one of the eleven award bands.
bool isAwardBandOrAll(std::string_view band);

// The member number a contact handed out by that walk credits: the
// member's own number when the list knows it, else the number the contact
// carries.
std::string creditedNumber(const MemberDirectory& members, const model::QSO& qso, const membership::Member* member);

// The same walk cut into `parts` consecutive stretches of the log, walked
// side by side on the process's task pool (never a stop). Each part's
// contacts reach visit(part, ...) from one thread, in log order, so a
// caller that keeps one list per part and joins them in part order has the
// log order. Every part has ended when the call returns.
using PartVisitor = std::function<void(std::size_t part, const model::QSO& qso, const membership::Member* member)>;
void awardEligibleQSOsInParts(const model::LogFile& awardLog, const membership::MemberDB* db,
                              const MemberDirectory& members, std::string_view operatorVORQ, std::size_t parts,
                              const PartVisitor& visit, const ContactFilter& keep = {});
// The lists kept per part of such a walk, joined in part order: the log
// order.
template <typename T>
std::vector<T> joinParts(std::vector<std::vector<T>> parts) {
  if (parts.empty()) return {};
  std::vector<T> out = std::move(parts.front());
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  out.reserve(total);
  for (std::size_t i = 1; i < parts.size(); ++i)
    out.insert(out.end(), std::make_move_iterator(parts[i].begin()), std::make_move_iterator(parts[i].end()));
  return out;
}
// How many parts a walk of the log is cut into: one for a small log.
std::size_t awardEligibleParts(const model::LogFile& awardLog);

// The number with the highest level letter the member held on the date
// (J, H, D or none); multiples are never shown.
std::string calculateVORQSuffixForDate(std::string_view number, const std::optional<membership::Date>& date,
                                       const membership::Member& member);

// The identity of a worked member in a status row. A state "DC" is shown
// as "MD".
struct AwardRowIdentity {
  std::string VORQ;
  std::string Name;
  std::string State;
};
AwardRowIdentity awardIdentity(const model::QSO& qso, const membership::Member* member, std::string_view number);
// The same from the contact's logged name, state, member number and date.
AwardRowIdentity awardIdentity(std::string_view name, std::string_view state, std::string_view loggedVORQ,
                               const std::optional<membership::Date>& date, const membership::Member* member,
                               std::string_view number);

// One application row from a contact; the list, when given, completes the
// name, state, level letter and (when asked) the member's current call.
// Application rows keep "DC".
awards::ApplicationQSO qsoToApplicationQSO(const membership::MemberDB* db, const MemberDirectory& members,
                                           const model::QSO& qso, int index, bool memberCall);

// The applicant as an application request names them; the dates are left
// to the caller.
template <class Request>
awards::ApplicationOperator applicantOf(const Request& in) {
  return {.Callsign = in.callsign,
          .FirstName = in.firstName,
          .LastName = in.lastName,
          .VORQ = in.vorq,
          .QTH = in.qth,
          .SPC = in.spc};
}

// The rows ordered by date, then by time-on text.
std::vector<awards::ApplicationQSO> mapToApplicationQSOSlice(const std::map<std::string, awards::ApplicationQSO>& rows);

}  // namespace vorq::app
