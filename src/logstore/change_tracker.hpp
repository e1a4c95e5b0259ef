#pragma once
// What changed in the open log since it was last loaded, saved, recovered or
// replaced: positions of added and edited contacts (in the log's current list
// order, renumbered after every sort), the number of deletions, and the copy
// of each edited contact as it was before its first edit (for revert).
//
// Callers hold the log's write lock; the tracker's own mutex (changesMu) is
// taken inside it by every method, never the other way round.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "model/qso.hpp"
#include "util/mutex.hpp"

namespace vorq::logstore {

struct ChangeCounts {
  std::int64_t added = 0;
  std::int64_t edited = 0;
  std::int64_t deleted = 0;
  std::int64_t total() const { return added + edited + deleted; }
};

class ChangeTracker {
 public:
  // Everything back to empty: load, save, new, close, recovery.
  void Reset();
  // Reset, then report `added` contacts as added without marking positions
  // (a recovered log: every contact counts as unsaved). Until the next Reset
  // the log counts as modified whatever the counts say, so deleting or
  // reverting a later change cannot make a recovered, unsaved log look clean.
  void ResetToRecovered(std::int64_t added);

  // Renumbers both sets through m (m[old] = new) after a re-sort; marks
  // outside the map are dropped; the counts follow the sets.
  void RemapAfterSort(const std::vector<std::size_t>& m);

  // A contact appended at position i (the old length of the list); the
  // count follows at the next RemapAfterSort or Recount.
  void MarkAdded(std::size_t i);
  // An edit of the contact at i whose state before the change was `before`.
  // With `count` the edited count rises at once (bulk edits); without it the
  // caller recounts (single edits).
  void MarkEdited(std::size_t i, const model::QSO& before, bool count = true);
  // Counts follow the sets, without renumbering.
  void Recount();
  // Replaces both position sets (a merge that re-sorted the log); the
  // deletions and the kept originals stay; counts follow the sets.
  void RebuildPositions(std::set<std::size_t> added, std::set<std::size_t> edited);
  // A change the counts do not show (the log's header calls): until the next
  // Reset the log counts as modified whatever the counts say.
  void MarkUncountedChange();
  // The contact at i is being removed: an added one leaves no trace, others
  // count as deleted; higher positions move down. Answers whether anything
  // is still unsaved (the log's Modified flag).
  bool MarkDeleted(std::size_t i);
  // The contacts at `ascending` (positions in increasing order, each once)
  // are removed together, as MarkDeleted of each would.
  bool MarkDeletedAll(const std::vector<std::size_t>& ascending);

  // Revert of an added contact at i (removed from the list by the caller):
  // like a deletion without counting one. Answers the new Modified flag.
  bool ForgetAdded(std::size_t i);
  bool ForgetAddedAll(const std::vector<std::size_t>& ascending);
  // Revert of an edited contact at i: takes its pre-edit copy out of the
  // tracker (nothing when there is none) and unmarks i.
  std::optional<model::QSO> TakeOriginal(std::size_t i, std::int64_t originalIndex);

  bool IsAdded(std::size_t i) const;
  bool IsEdited(std::size_t i) const;
  std::optional<model::QSO> Original(std::int64_t originalIndex) const;
  std::set<std::size_t> AddedPositions() const;
  std::set<std::size_t> EditedPositions() const;
  ChangeCounts Counts() const;
  // The log's Modified flag as the tracker sees it.
  bool StillModified() const;

 private:
  // Positions of `s` renumbered after the removal of `removed` (ascending).
  static std::set<std::size_t> ShiftDown(const std::set<std::size_t>& s, const std::vector<std::size_t>& removed);
  void RemoveLocked(const std::vector<std::size_t>& ascending, bool countDeletion) REQUIRES(mu_);
  void ResetLocked(std::int64_t added, bool recovered) REQUIRES(mu_);
  bool StillModifiedLocked() const REQUIRES(mu_) { return recovered_ || counts_.total() > 0; }

  mutable util::Mutex mu_;  // changesMu
  ChangeCounts counts_ GUARDED_BY(mu_);
  bool recovered_ GUARDED_BY(mu_) = false;
  std::set<std::size_t> newIndices_ GUARDED_BY(mu_);
  std::set<std::size_t> editedSet_ GUARDED_BY(mu_);
  std::map<std::int64_t, model::QSO> originalQSOs_ GUARDED_BY(mu_);
};

}  // namespace vorq::logstore
