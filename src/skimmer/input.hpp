#pragma once
// The award engine's own records made from the application's: the member
// map (built once per member-list instance and shared by every caller), the
// contacts of a log and the award rosters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "membership/membership.hpp"
#include "model/qso.hpp"
#include "roster/roster.hpp"
#include "skimmer/awards.hpp"
#include "util/mutex.hpp"

namespace vorq::skimmer {

// One engine member per member of the list. The map is keyed by upper-case
// call and built in two passes in list order: every current call first (a
// later member with the same call replaces an earlier one), then every old
// call that is not yet a key, so a current call always wins over another
// member's old call and among old calls the first member in the list wins.
Member toSkimmerMember(const membership::Member& m);
MemberMap buildSkimmerMemberMap(const membership::MemberDB& db);

// The member map of the member list in use, rebuilt only when another list
// instance is asked for. Callers share the map and only read it.
class SkimmerMemberCache {
 public:
  using MapPtr = std::shared_ptr<const MemberMap>;
  // Null for a null list.
  MapPtr get(const membership::MemberDBPtr& db) const;
  // How many maps were built so far.
  std::size_t builds() const;

 private:
  mutable util::Mutex mu_;
  // The list the map was built from, kept so that its address cannot be
  // taken by a later list while the map is cached.
  mutable membership::MemberDBPtr for_ GUARDED_BY(mu_);
  mutable MapPtr map_ GUARDED_BY(mu_);
  mutable std::size_t builds_ GUARDED_BY(mu_) = 0;
};

// The engine contact of a logged one; none for a contact the awards never
// count: a mode other than CW, no band, or a member-number field that is
// not a member number (an empty field is kept: the engine then goes by the
// call).
std::optional<QSO> qsoToSkimmer(const model::QSO& q);
// Every kept contact, in log order.
std::vector<QSO> qsosToSkimmer(std::span<const model::QSO> qsos);
// Whether qsoToSkimmer keeps the contact.
bool engineTakes(const model::QSO& q);
// A CW contact with a band: the first test of engineTakes.
bool awardEngineCounts(const model::QSO& q);
// The engine contact of a contact the engine takes, written over `out`: the
// storage its texts already have is reused.
void convertInto(const model::QSO& q, QSO& out);

// The engine's contacts of the award log, kept from one run to the next so
// that the records and the storage of their texts are reused rather than
// made afresh (fresh memory is what made a conversion slow). The work is
// shared out on the process's task pool; one caller at a time.
class SkimmerContacts {
 public:
  // How many contacts of `qsos` the engine takes.
  static std::size_t countTaken(std::span<const model::QSO> qsos);
  // Room for a log of `contacts` of which the engine takes `taken`, made
  // before the log is locked for the fill.
  void prepare(std::size_t contacts, std::size_t taken);
  // Converts every contact of `qsos` the engine takes, in log order. The
  // caller holds the log's lock for this call only; the pool's threads read
  // the log under that hold and have ended when the call returns.
  void fill(std::span<const model::QSO> qsos);
  // The contacts of the last fill, as the engine reads them.
  const std::vector<QSO>& contacts();

 private:
  std::vector<QSO> out_;
  std::vector<std::uint8_t> taken_;
  std::size_t filled_ = 0;
};

// The fourteen holder maps of the engine; all empty without rosters.
Rosters rostersToSkimmer(const roster::AllRosters* rosters);

}  // namespace vorq::skimmer
