#pragma once
// The award engine of the spot side: it matches each of the operator's
// contacts to a club member and marks which award rules the contact meets.
// Its records are its own, fed by converters from the member list and the
// log; a processor is built for one run and only read afterwards.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "skimmer/qso_list.hpp"
#include "util/error.hpp"

namespace vorq::skimmer {

// A UTC instant; the default value (the epoch) means "not set".
using Time = std::chrono::sys_seconds;
inline bool isSet(Time t) { return t != Time{}; }

// One club member as the engine sees it.
struct Member {
  std::string VORQNumber;   // with level suffix: 1234H
  std::string PlainNumber;  // digits only: the engine's key for a member
  std::string Callsign;     // current call, upper case
  std::string Name;
  std::string SPC;
  std::vector<std::string> OldCalls;
  std::string DXCode;
  Time JoinDate{};
  Time DDate{};
  Time HDate{};
  Time HX8Date{};
  Time JDate{};
  std::string Status;  // "A" active, "IA" inactive, "SK" silent key
};

// One logged contact as input to the engine.
struct QSO {
  std::string Call;
  std::string VORQ;     // member-number field as logged, or "NONE"
  std::string VORQPre;  // its plain digits, empty when none
  Time QSODate{};
  std::string TimeOn, TimeOff;  // HHMMSS (or HHMM), empty when not logged
  std::string Band, Mode, State, Country;
  std::string DXCC;
  std::string TxPwr, RxPwr;
  std::string KeyType;
  std::string Comment, Name, QTH, RSTRcvd, RSTSent, Freq, Gridsquare;
};

// Who already holds which award: holder key to the multiple held. The key is
// the member number, except for the WAS family and Prefix (the call).
struct Rosters {
  using Holders = std::unordered_map<std::string, int>;
  Holders Dovrane, Halvert, Jorvath, WAS, WASD, WASH, WASJ, Prefix, DXC, DXQ, QRP1x, QRP2x, TLV, RC;
};

// A contact accepted by the engine, with its award marks.
struct ProcessedQSO {
  std::string Call;
  std::string CallPri;
  Time QSODate{};
  std::string TimeOn, TimeOff;
  std::string Band;
  int BandNr = 0;
  std::string Mode;
  std::string State;
  std::string Country;
  std::string DXCC;
  std::string VORQNr;
  std::string VORQ;
  std::string TxPwr, RxPwr, KeyType;
  std::string Name;
  std::string QTH, Comment, RSTRcvd, RSTSent, Freq, Gridsquare;
  bool WasQSO = false;
  bool WasDQSO = false, WasHQSO = false, WasJQSO = false;
  bool HalvAwardQSO = false;
  bool JorvAwardQSO = false;
  bool DXQQSO = false;
  bool DXCQSO = false;
  std::string DXCode;
  std::string PfxCall;
  std::string Pfx;
  std::string PfxPts;
  bool RagChewQSO = false;
  int RagChewMins = 0;
  bool QRPx1QSO = false;
  bool QRPx2QSO = false;
  bool TLVQSO = false;
  std::string AspenEntity;
};

// Processed contacts; copies of a list share its records.
using QSOList = SharedList<ProcessedQSO>;

// Text key (upper-case call, current or earlier) to member.
using MemberMap = std::unordered_map<std::string, Member>;

// A map read through a shared, unchangeable instance: the engine's member
// indexes, built once per member map and shared by the processors over it.
template <class Map>
class SharedMap {
 public:
  using key_type = typename Map::key_type;
  using const_iterator = typename Map::const_iterator;
  using iterator = const_iterator;

  SharedMap() : map_(none()) {}
  explicit SharedMap(std::shared_ptr<const Map> map) : map_(map ? std::move(map) : none()) {}

  const_iterator find(const key_type& k) const { return map_->find(k); }
  const typename Map::mapped_type& at(const key_type& k) const { return map_->at(k); }
  bool contains(const key_type& k) const { return map_->contains(k); }
  const_iterator begin() const { return map_->begin(); }
  const_iterator end() const { return map_->end(); }
  std::size_t size() const { return map_->size(); }
  bool empty() const { return map_->empty(); }

 private:
  static const std::shared_ptr<const Map>& none() {
    static const std::shared_ptr<const Map> none = std::make_shared<const Map>();
    return none;
  }
  std::shared_ptr<const Map> map_;
};

class AwardProcessor {
 public:
  // The engine over `members` for the operator found under `key`; fails with
  // "member <key> not found" when the key is not in the map.
  static std::expected<AwardProcessor, util::Error> New(const MemberMap& members, std::string_view key);
  // The same over a shared member map, whose indexes are built once: while
  // the same map is given, each engine reuses those of the one before.
  static std::expected<AwardProcessor, util::Error> New(const std::shared_ptr<const MemberMap>& members,
                                                        std::string_view key);

  // The plain member number a contact with this call and logged number
  // stands for (empty when none), and whether it came from the call alone.
  std::pair<std::string, bool> GetVORQFromCall(std::string_view call, std::string_view given) const;

  // Processes the whole list in order; the result is also kept in
  // processedQSOs (a fresh list each run: lists taken from an earlier run
  // keep its records).
  const QSOList& ProcessQSOs(const std::vector<QSO>& qsos);

  ProcessedQSO createProcessedQSO(const Member& m, const QSO& q) const;
  void applyAwardQualifications(ProcessedQSO& p, const Member& m, const QSO& q);

  SharedMap<std::unordered_map<std::string, Member>> memberDB;                    // plain number → member
  SharedMap<std::unordered_map<std::string, std::vector<std::string>>> callsignDB;  // call → plain numbers
  Member myMember;
  std::string myMemberNr;
  Time myJoinDate{}, myDDate{}, myHDate{}, myHX8Date{}, myJDate{};
  std::string myDXCode;
  QSOList processedQSOs;
  bool dxcHomeUsed = false;
  // Strict matching: a logged number the call does not confirm is refused.
  bool strict = false;
  // How many consecutive parts ProcessQSOs cuts a list into and runs side by
  // side; 0 picks by the list's length. The result never depends on it.
  std::size_t processParts = 0;

 private:
  // The plain numbers an upper-case call stands for, in order, each once.
  using Candidates = boost::container::small_vector<std::string_view, 4>;
  Candidates candidatesOf(const std::string& upper) const;
  std::pair<std::string, bool> choose(const Candidates& candidates, std::string_view given) const;
  // `callCandidates`, when given, are those of the contact's whole call;
  // `homeUsed` tells whether the home entity has already been credited.
  void qualify(ProcessedQSO& p, const Member& m, const QSO& q, const Candidates* callCandidates,
               bool& homeUsed) const;
  void fillProcessedQSO(ProcessedQSO& p, const Member& m, const QSO& q) const;
};

inline std::expected<AwardProcessor, util::Error> NewAwardProcessor(const MemberMap& members, std::string_view key) {
  return AwardProcessor::New(members, key);
}
inline std::expected<AwardProcessor, util::Error> NewAwardProcessor(const std::shared_ptr<const MemberMap>& members,
                                                                    std::string_view key) {
  return AwardProcessor::New(members, key);
}

// Whole minutes from time on to time off (HHMMSS or HHMM); over midnight
// adds a day; an unreadable time gives 0.
int calculateDuration(std::string_view timeOn, std::string_view timeOff);

// "SK", "BUG", "SS" or empty.
std::string normalizeSkimmerTLVKeyType(std::string_view keyType);

// A whole number padded on the left with "0" to three characters ("1" gives
// "001"); an empty text or one that is not a whole number is unchanged.
std::string normalizeDXCC(std::string_view code);

// The metres of a band ("20M" gives 20); 0 when it is not "<number>m".
int bandNumber(std::string_view band);

// The award prefix of one call part, case kept: its first three characters
// when the third is a digit, else its first two; empty when shorter.
std::string skimmerPrefix(std::string_view part);

}  // namespace vorq::skimmer
