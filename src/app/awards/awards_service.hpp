#pragma once
// The awards room's service. At this stage it holds the application's award
// rules and writes the award application files into the data folder's
// "AwardApplications" with the application clock's time.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>
#include <memory>
#include <string>

#include "app/awards/api.hpp"
#include "app/awards/award_common.hpp"
#include "app/awards/qrp_status.hpp"
#include "app/awards/ragchew_status.hpp"
#include "app/awards/tlv_status.hpp"
#include "app/members/api.hpp"
#include "awards/application.hpp"
#include "roster/roster.hpp"
#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

struct AwardsEnv {
  // The "Created by" line of every application file.
  std::string appName;
  std::string appVersion;
  // The current data folder, read again at each use (it can move).
  std::function<std::string()> dataDir;
  // The application clock.
  std::function<util::SysTime()> now;
  // The award log and the open log, read under the award locks.
  std::shared_ptr<const AwardLogAccess> log = std::make_shared<NullAwardLogAccess>();
  // The member list; null: no list is ever loaded.
  std::shared_ptr<const MemberDirectory> members;
  // The club's award rosters.
  std::shared_ptr<const AwardRosters> rosters = std::make_shared<NullAwardRosters>();
};

// One row of the band-endorsement gate table: the roster that proves the
// award and the name shown in messages.
struct BandEndorsementAward {
  std::string_view roster;
  std::string_view name;
};
// The 13 gated awards by the key the application generators pass; the
// Tri-Lever and Aspen awards are never gated.
const std::map<std::string, BandEndorsementAward, std::less<>>& bandEndorsementAwards();

// What the rosters say of the operator and one award. Not `known` when the
// rosters, the roster, the operator's number or (for a call roster) the
// member list cannot answer.
struct BaseAwardLookup {
  std::int64_t level = 0;
  roster::EndorsementMap endorsements;
  bool held = false;
  bool known = false;
};

// The award name, with " x" and the multiple when it is above 1 or the
// award is DXC or DXQ.
std::string awardLevelLabel(std::string_view key, std::string_view name, std::int64_t multiple);

struct BaseAwardsHeldResult {
  bool success = true;
  std::map<std::string, bool> held;
};
BOOST_DESCRIBE_STRUCT(BaseAwardsHeldResult, (), (success, held))

// One worked member in a status row list. Date YYYY-MM-DD and time on
// HH:MM:SS, each empty when the contact has none.
struct AwardQSOData {
  std::string date, timeOn, call, name, vorq, band, state, qth;
};
BOOST_DESCRIBE_STRUCT(AwardQSOData, (), (date, timeOn, call, name, vorq, band, state, qth))

// The progress of one award on one band; `qsos` is null without rows.
struct AwardBand {
  std::int64_t progress = 0;
  std::int64_t target = 0;
  bool achieved = false;
  std::optional<std::vector<AwardQSOData>> qsos;
};
BOOST_DESCRIBE_STRUCT(AwardBand, (), (progress, target, achieved, qsos))
using AwardBands = std::map<std::string, AwardBand>;

// A status row of a contact: its date, time on, call, band as logged and
// QTH, with the identity the award shows.
AwardQSOData awardQSORow(const model::QSO& q, std::string name, std::string vorq, std::string state);
// The band record of the rows kept, one per key: the number of rows against
// the target, and the rows in no particular order (null when none).
template <typename Key>
AwardBand awardBandOfRows(std::map<Key, AwardQSOData>&& rows, std::int64_t target) {
  AwardBand out{.progress = static_cast<std::int64_t>(rows.size()), .target = target};
  out.achieved = out.progress >= target;
  if (!rows.empty()) {
    out.qsos.emplace();
    out.qsos->reserve(rows.size());
    for (auto& [_, row] : rows) out.qsos->push_back(std::move(row));
  }
  return out;
}

struct DHJAwardStatusResult {
  bool success = false;
  std::string message;
  AwardBands dovrane, halvert, jorvath;
};
BOOST_DESCRIBE_STRUCT(DHJAwardStatusResult, (), (success, message, dovrane, halvert, jorvath))

// One award-log contact that credits a member number, as the three levels
// count it.
struct DHJQSOLite {
  // The fields of the contact the counts and the skipped list read, copied
  // so that the counting runs after the log is released.
  model::QSO qso;
  std::string vorqNr;
  const membership::Member* member = nullptr;
  bool nonCW = false;
  // The contact's band normalised once, for every band's pass.
  std::string band;
};

// Whether a worked member may count on the contact's date.
using DHJMemberCheck = std::function<bool(const membership::Member*, const std::optional<membership::Date>&)>;
// Without a member or its join date, true; else the date is on or after it.
bool dhjCheckMemberJoinDate(const membership::Member* m, const std::optional<membership::Date>& date);
// True only when the member held the level the getter reads on the date
// (and had joined by then).
DHJMemberCheck dhjCheckMemberAwardDate(std::function<std::optional<membership::Date>(const membership::Member&)> level);

// The count of one level on one band ("ALL" for every band): the first
// accepted contact per member number stands for the member. `skipped`, when
// given, hears the contacts left out for a reason.
using SkipReporter = std::function<void(const model::QSO&, std::string_view reason)>;
AwardBand calculateDHJForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                              std::string_view band, const std::vector<std::optional<membership::Date>>& floors,
                              std::int64_t target, const DHJMemberCheck& check, const SkipReporter* skipped);
AwardBand calculateHalvertForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                                  std::string_view band, const std::optional<membership::Date>& halvertStart,
                                  const std::optional<membership::Date>& operatorDovrDate);
AwardBand calculateJorvathForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                                  std::string_view band, const std::optional<membership::Date>& jorvathStart,
                                  const std::optional<membership::Date>& operatorHx8Date);

// One record per band of the list, the bands computed side by side on the
// process's task pool.
AwardBands calcBandsInParallel(std::span<const std::string_view> bands,
                               const std::function<AwardBand(std::string_view band)>& perBand);

struct GenerateDHJApplicationInput {
  std::string awardType, band, callsign, firstName, lastName, vorq, qth, spc, mbrDate, dovrDate, hx8Date;
};
BOOST_DESCRIBE_STRUCT(GenerateDHJApplicationInput, (),
                      (awardType, band, callsign, firstName, lastName, vorq, qth, spc, mbrDate, dovrDate, hx8Date))

struct GenerateDHJApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t qsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateDHJApplicationResult, (), (success, message, filePath, qsoCount))
VORQ_JSON_OMIT_EMPTY(GenerateDHJApplicationResult, "filePath")

// ---- The DX award ----

// One credited contact in a DX status row list: date YYYY-MM-DD, time on
// HH:MM:SS (empty when the contact has none), the shown member number with
// the level letter held that day, the contact's own country text and the
// entity it counted for.
struct DXQSOData {
  std::string date, timeOn, call, name, vorq, state, country;
  std::int64_t dxccCode = 0;
  std::string dxccName, band;
};
BOOST_DESCRIBE_STRUCT(DXQSOData, (), (date, timeOn, call, name, vorq, state, country, dxccCode, dxccName, band))

// One band of DXQ (distinct members outside the operator's entity) or DXC
// (distinct entities): `qsos` is never null.
struct DXBandStatus {
  std::string band;
  std::int64_t memberCount = 0;
  bool achieved = false;
  std::vector<DXQSOData> qsos;
};
BOOST_DESCRIBE_STRUCT(DXBandStatus, (), (band, memberCount, achieved, qsos))
using DXBands = std::map<std::string, DXBandStatus>;

struct DXAwardStatus {
  DXBands DXQ, DXC;
};

struct DXAwardStatusResult {
  bool success = false;
  std::string message;
  DXBands dxq, dxc;
};
BOOST_DESCRIBE_STRUCT(DXAwardStatusResult, (), (success, message, dxq, dxc))

// A contact that may count for a DX award, with the entity it resolved to,
// its award band and the member number it credits. It keeps what its row
// shows (the texts copied out of the log, the member pointing into the list
// the status holds), so the crediting runs after the log is released.
struct DXEligibleQSO {
  std::optional<model::Date> date;
  std::optional<model::TimeOfDay> timeOn;
  model::Text call, name, state, loggedVORQ, country;
  std::int64_t dxcc = 0;
  std::size_t band = 0;  // its place in awards::AwardBands
  std::string vorqNr;
  const membership::Member* member = nullptr;
};

// The entity a contact counts for: its own DXCC code, else its member's DX
// code read as a number; 0 when neither gives one.
std::int64_t dxEntityOf(const model::QSO& q, const membership::Member* member);

// Credits the collected contacts in date and time order (the earliest
// stands for each member or entity, on its band and on "ALL"): DXQ from
// `dxqStart` outside the operator's entity, DXC from `dxcStart`, the
// operator's own entity included. Every status band is present.
DXAwardStatus calculateDXStatus(std::vector<DXEligibleQSO> eligible, std::int64_t operatorDXCC,
                                const std::optional<awards::Date>& dxqStart,
                                const std::optional<awards::Date>& dxcStart);
// The rows with the name of their entity added.
DXBands convertDXBandStatuses(DXBands bands);

struct GenerateDXApplicationInput {
  std::string awardType, band, callsign, firstName, lastName, vorq, qth, spc;
  std::int64_t operatorDxcc = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateDXApplicationInput, (),
                      (awardType, band, callsign, firstName, lastName, vorq, qth, spc, operatorDxcc))

struct GenerateDXApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t qsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(GenerateDXApplicationResult, (), (success, message, filePath, qsoCount))
VORQ_JSON_OMIT_EMPTY(GenerateDXApplicationResult, "filePath")

// The multiple a DX application claims for n contacts: 0 below 10, then 10,
// 25, 50 and on by 25.
std::int64_t dxApplicationMultiple(std::int64_t n);

// ---- The Prefix award ----

struct PrefixAwardStatusResult {
  bool success = false;
  std::string message;
  AwardBands prefix;
};
BOOST_DESCRIBE_STRUCT(PrefixAwardStatusResult, (), (success, message, prefix))

// A contact that scores for the Prefix award: the prefix of the member's
// own call, the member number as points and the normalized band.
struct PrefixQSOLite {
  std::string prefix;
  std::int64_t vorqInt = 0;
  std::string band;
};
// The points of one band ("ALL": every band, any band name): for each prefix
// the highest member number worked with it, summed.
AwardBand prefixBandStatus(const std::vector<PrefixQSOLite>& lite, std::string_view band);

struct GeneratePrefixApplicationInput {
  std::string band, callsign, firstName, lastName, vorq, qth, spc;
};
BOOST_DESCRIBE_STRUCT(GeneratePrefixApplicationInput, (), (band, callsign, firstName, lastName, vorq, qth, spc))

// `filePath` is always written, empty on a refusal.
struct GeneratePrefixApplicationResult {
  bool success = false;
  std::string message;
  std::string filePath;
  std::int64_t prefixCount = 0;
  std::int64_t totalPoints = 0;
};
BOOST_DESCRIBE_STRUCT(GeneratePrefixApplicationResult, (), (success, message, filePath, prefixCount, totalPoints))

// The multiple a Prefix application claims: whole 500,000s, above 10 only
// multiples of five.
std::int64_t prefixApplicationMultiple(std::int64_t points);

// "Application generated successfully with <count> QSO" (QSOs when not 1).
std::string qsoCountMessage(std::int64_t count);

// The answer of an application route: the file's path, or the reason none
// was written.
struct ApplicationFile {
  bool success = false;
  std::string message;
  std::string filePath;
};

struct WASAwardStatusResult;
struct WASQSOLite;
struct GenerateWASApplicationInput;
struct GenerateWASApplicationResult;
// The Aspen award's records (aspen_status.hpp).
struct AspenQSOLite;
struct AspenAwardStatusResult;
struct GenerateAspenApplicationInput;
struct GenerateAspenApplicationResult;

class AwardService {
 public:
  // Start-up: names the program on the application files and copies the
  // award package's start dates into the application's rules. Made once,
  // before the server starts.
  explicit AwardService(AwardsEnv env);

  const AwardRules& rules() const { return rules_; }

  // ---- base awards and band-endorsement gates ----
  BaseAwardLookup baseAwardLookup(std::string_view key, std::string_view operatorVORQ) const;
  // Empty when the application may go ahead. The band is "ALL" or a
  // normalized band such as "20m".
  std::string bandEndorsementRefusal(std::string_view key, std::string_view band, std::string_view operatorVORQ) const;
  std::string bandLevelRefusal(std::string_view key, std::string_view band, std::int64_t multiple,
                               std::string_view operatorVORQ) const;
  // Whether the operator holds each gated award, for those the rosters can
  // answer.
  BaseAwardsHeldResult GetBaseAwardsHeld(std::string_view operatorVORQ) const;

  // ---- three-level status ----
  // Takes and releases the award locks itself.
  DHJAwardStatusResult GetDHJAwardStatus(std::string_view operatorVORQ) const;
  // The award log's contacts that credit a member number (the caller holds
  // the award locks), in stretches of the log to be joined in order with
  // joinParts (after the release: their records are copies); a contact
  // without a band is reported as skipped.
  std::vector<std::vector<DHJQSOLite>> buildDHJLite(const model::LogFile& awardLog, const membership::MemberDB* db,
                                                    std::string_view operatorNr) const;
  AwardBand calculateDovraneForBand(const std::vector<DHJQSOLite>& lite, const membership::MemberDB* db,
                                    std::string_view band, const std::optional<membership::Date>& operatorJoin) const;

  // Writes the application file of one level and band; refusals answer
  // success false and write nothing.
  GenerateDHJApplicationResult GenerateDHJApplication(const GenerateDHJApplicationInput& in) const;
  // The earliest qualifying contact per member on the band ("ALL": every
  // band), ordered by date and time on. The caller holds the award locks.
  using QualifyFn = std::function<bool(const model::QSO&, std::string_view number)>;
  std::vector<awards::ApplicationQSO> getQualifyingQSOs(const model::LogFile& awardLog, const membership::MemberDB* db,
                                                        std::string_view band, std::string_view operatorNr,
                                                        const QualifyFn& qualifies) const;

  // ---- worked-all-states (was_status.hpp) ----
  // Takes and releases the award locks itself.
  WASAwardStatusResult GetWASAwardStatus(std::string_view operatorVORQ) const;
  // The award-eligible contacts whose state is one of the 50, in parts that
  // joined in order (joinParts, once the locks are released) are in log
  // order (the caller holds the award locks).
  std::vector<std::vector<WASQSOLite>> buildWASLite(const model::LogFile& awardLog,
                                                    const membership::MemberDB* db,
                                                    std::string_view operatorVORQ) const;
  // One row per state for the award key ("WAS", "WASD", "WASH", "WASJ") on
  // the band: the contact that stood first in the file as read. The caller
  // holds the award locks.
  std::vector<awards::ApplicationQSO> getQualifyingWASQSOs(std::string_view awardType, const model::LogFile& awardLog,
                                                           const membership::MemberDB* db, std::string_view band,
                                                           std::string_view operatorVORQ) const;
  GenerateWASApplicationResult GenerateWASApplication(const GenerateWASApplicationInput& in) const;

  // ---- Aspen award ----
  // Takes and releases the award locks itself; never fails.
  AspenAwardStatusResult GetAspenAwardStatus(std::string_view operatorVORQ) const;
  // The award log's contacts that count for the award, in log order (the
  // caller holds the award locks).
  std::vector<AspenQSOLite> buildAspenLite(const model::LogFile& awardLog, const membership::MemberDB* db,
                                           std::string_view operatorNr) const;
  // Writes the application file of one tier; refusals answer success false
  // and write nothing.
  GenerateAspenApplicationResult GenerateAspenApplication(const GenerateAspenApplicationInput& in) const;
  // The rows of a tier on a band ("ALL": every Aspen band), one per entity
  // (per entity and band for Red and Gold), in no particular order. The
  // caller holds the award locks.
  std::vector<awards::ApplicationQSO> getQualifyingAspenQSOs(const model::LogFile& awardLog,
                                                             const membership::MemberDB* db, std::string_view tier,
                                                             std::string_view band, std::string_view operatorNr) const;

  // ---- QRP, rag-chew and Tri-Lever ----
  // Runs f over the award log (the alternate log unless it is the open
  // log's file) while holding the award locks.
  void withAwardLog(const std::function<void(const model::LogFile&)>& f) const;
  // A status record: success always; over an empty award log only the
  // message "No QSOs loaded", else what fill(log, member list, record) makes.
  template <class Result, class Fill>
  Result statusOfAwardLog(const Fill& fill) const {
    Result out;
    out.success = true;
    const membership::MemberDBPtr db = env_.members->GetMemberDB();
    withAwardLog([&](const model::LogFile& log) {
      if (log.QSOs.empty()) {
        out.message = "No QSOs loaded";
        return;
      }
      fill(log, db.get(), out);
    });
    return out;
  }
  // Each status takes and releases the award locks itself and always
  // succeeds; each application refuses with success false and writes
  // nothing, or writes the file after releasing the locks.
  QRPAwardStatusResult GetQRPAwardStatus(std::string_view operatorVORQ) const;
  GenerateQRPApplicationResult GenerateQRPApplication(const GenerateQRPApplicationInput& in) const;
  // The first contact per member and band on the band ("ALL": every band)
  // with the grade's powers, in log order. The caller holds the award locks.
  std::vector<awards::QRPApplicationQSO> getQualifyingQRPQSOs(const model::LogFile& awardLog,
                                                              const membership::MemberDB* db,
                                                              std::string_view awardType, std::string_view band,
                                                              std::string_view operatorVORQ) const;

  RagChewAwardStatusResult GetRagChewAwardStatus(std::string_view operatorVORQ) const;
  GenerateRagChewApplicationResult GenerateRagChewApplication(const GenerateRagChewApplicationInput& in) const;
  // The qualifying rag chews oldest first, neighbours with the same member
  // merged into the longest. The caller holds the award locks.
  std::vector<RagChewQualified> collectQualifyingRagChewQSOs(const model::LogFile& awardLog,
                                                             const membership::MemberDB* db,
                                                             std::string_view operatorVORQ) const;

  TLVAwardStatusResult GetTLVAwardStatus(std::string_view operatorVORQ) const;
  GenerateTLVApplicationResult GenerateTLVApplication(const GenerateTLVApplicationInput& in) const;
  // One row per member, of the key type it is assigned: the BUG members,
  // then SK, then SS. The caller holds the award locks.
  std::vector<awards::TLVApplicationQSO> getQualifyingTLVQSOs(const model::LogFile& awardLog,
                                                              const membership::MemberDB* db,
                                                              std::string_view operatorVORQ) const;

  // ---- DX award ----
  // Takes and releases the award locks itself; an empty award log answers
  // success false.
  DXAwardStatusResult GetDXAwardStatus(std::string_view operatorVORQ, std::int64_t operatorDXCC) const;
  // The contacts of the award log that may count for DX, in parts that
  // joined in order (joinParts, once the locks are released) are in log
  // order (the caller holds the award locks; their members point into `db`).
  std::vector<std::vector<DXEligibleQSO>> collectDXEligible(const model::LogFile& awardLog,
                                                            const membership::MemberDB* db,
                                                            std::string_view operatorVORQ) const;
  GenerateDXApplicationResult GenerateDXApplication(const GenerateDXApplicationInput& in) const;
  // The rows of a DXQ or DXC application on the band ("ALL": every band):
  // DXQ the earliest by date per member, DXC the first in the log per
  // entity. The caller holds the award locks.
  std::vector<awards::DXApplicationQSO> getQualifyingDXQSOs(const model::LogFile& awardLog,
                                                            const membership::MemberDB* db, std::string_view awardType,
                                                            std::string_view band, std::string_view operatorVORQ,
                                                            std::int64_t operatorDXCC) const;

  // ---- Prefix award ----
  // Takes and releases the award locks itself.
  PrefixAwardStatusResult GetPrefixAwardStatus(std::string_view operatorVORQ) const;
  // The prefix of the call segment the list confirms as the member's, and
  // that segment; nothing when no segment is confirmed.
  struct MatchedPrefix {
    std::string prefix;
    std::string segment;
  };
  std::optional<MatchedPrefix> prefixOfQSO(const membership::MemberDB* db, const model::QSO& qso,
                                           std::string_view number) const;
  GeneratePrefixApplicationResult GeneratePrefixApplication(const GeneratePrefixApplicationInput& in) const;
  // The highest-scoring contact per prefix on the band ("ALL": every band)
  // and the sum of their points. The caller holds the award locks.
  std::pair<std::vector<awards::PrefixApplicationQSO>, std::int64_t> getQualifyingPrefixQSOs(
      const model::LogFile& awardLog, const membership::MemberDB* db, std::string_view band,
      std::string_view operatorVORQ) const;


  // "AwardApplications" in the current data folder (not created here).
  std::filesystem::path applicationDir() const;

  // One generator of the award package, given the folder and the time.
  using Generator = std::function<awards::Written(const awards::Folder&, awards::AppTime)>;
  // Runs the generator with the application folder and the application
  // clock's time; a failure answers "Failed to generate application: "
  // and the generator's error.
  ApplicationFile writeApplication(const Generator& generate) const;

 private:
  AwardsEnv env_;
  AwardRules rules_;
};

}  // namespace vorq::app
