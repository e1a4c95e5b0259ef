/*
 * Keeps the unsaved-change state of a log in two position sets, running counts and a map of
 * pre-edit copies, all under one mutex. Positions shift with each removal or sort and are
 * renumbered here, while the copies are keyed by OriginalIndex and need no renumbering. Some calls
 * adjust the counts by one and others set them anew from the sets, so the two can differ in
 * between.
 */
#include "logstore/change_tracker.hpp"

#include <algorithm>

namespace vorq::logstore {

void ChangeTracker::Reset() {
  util::MutexLock lock(mu_);
  ResetLocked(0, false);
}

void ChangeTracker::ResetToRecovered(std::int64_t added) {
  util::MutexLock lock(mu_);
  ResetLocked(added, true);
}

// A recovered log has a count but no marks: with 500 contacts `added` is 500 and the set is empty.
// A later Recount brings it down to the set's size, and only the flag then keeps the log modified.
void ChangeTracker::ResetLocked(std::int64_t added, bool recovered) {
  counts_ = {};
  counts_.added = added;
  recovered_ = recovered;
  newIndices_.clear();
  editedSet_.clear();
  originalQSOs_.clear();
}

void ChangeTracker::RemapAfterSort(const std::vector<std::size_t>& m) {
  util::MutexLock lock(mu_);
  // Built aside, since renumbering in place would mix old and new positions. With m = {2, 0, 1},
  // added {2} becomes {1} and edited {0} becomes {2}.
  std::set<std::size_t> added, edited;
  for (auto p : newIndices_)
    if (p < m.size()) added.insert(m[p]);
  for (auto p : editedSet_)
    if (p < m.size() && !added.contains(m[p])) edited.insert(m[p]);
  newIndices_ = std::move(added);
  editedSet_ = std::move(edited);
  counts_.added = static_cast<std::int64_t>(newIndices_.size());
  counts_.edited = static_cast<std::int64_t>(editedSet_.size());
}

void ChangeTracker::MarkAdded(std::size_t i) {
  util::MutexLock lock(mu_);
  // A position counts as added or edited, not both; added wins.
  editedSet_.erase(i);
  newIndices_.insert(i);
}

void ChangeTracker::MarkEdited(std::size_t i, const model::QSO& before, bool count) {
  util::MutexLock lock(mu_);
  // Only the first edit matters, and an added contact has no earlier state to go back to.
  if (newIndices_.contains(i) || editedSet_.contains(i)) return;
  // A negative index gets no copy, though the edit is still marked. A copy already held under the
  // index is kept.
  if (before.OriginalIndex >= 0) originalQSOs_.try_emplace(before.OriginalIndex, before);
  editedSet_.insert(i);
  if (count) ++counts_.edited;
}

void ChangeTracker::Recount() {
  util::MutexLock lock(mu_);
  counts_.added = static_cast<std::int64_t>(newIndices_.size());
  counts_.edited = static_cast<std::int64_t>(editedSet_.size());
}

void ChangeTracker::RebuildPositions(std::set<std::size_t> added, std::set<std::size_t> edited) {
  util::MutexLock lock(mu_);
  newIndices_ = std::move(added);
  editedSet_ = std::move(edited);
  counts_.added = static_cast<std::int64_t>(newIndices_.size());
  counts_.edited = static_cast<std::int64_t>(editedSet_.size());
}

void ChangeTracker::MarkUncountedChange() {
  util::MutexLock lock(mu_);
  recovered_ = true;
}

std::set<std::size_t> ChangeTracker::ShiftDown(const std::set<std::size_t>& s, const std::vector<std::size_t>& removed) {
  std::set<std::size_t> out;
  for (auto q : s) {
    // Counts the removed positions below q by binary search, hence the ascending order. Removing
    // {2, 5} turns {1, 4, 7} into {1, 3, 5}.
    const auto below = std::lower_bound(removed.begin(), removed.end(), q) - removed.begin();
    out.insert(out.end(), q - static_cast<std::size_t>(below));
  }
  return out;
}

// Marks are erased under the old numbering first, and the survivors shifted once at the end;
// shifting inside the loop would make the later positions wrong. With added {3} and edited {1, 5},
// deleting {1, 3} leaves edited {3} and one deletion. Pre-edit copies stay in the map.
void ChangeTracker::RemoveLocked(const std::vector<std::size_t>& ascending, bool countDeletion) {
  for (auto i : ascending) {
    if (newIndices_.erase(i)) {
      // Lowers the running count, so a Recount or RemapAfterSort must have followed MarkAdded.
      --counts_.added;
    } else {
      if (editedSet_.erase(i)) --counts_.edited;
      if (countDeletion) ++counts_.deleted;
    }
  }
  newIndices_ = ShiftDown(newIndices_, ascending);
  editedSet_ = ShiftDown(editedSet_, ascending);
}

bool ChangeTracker::MarkDeleted(std::size_t i) { return MarkDeletedAll({i}); }

bool ChangeTracker::MarkDeletedAll(const std::vector<std::size_t>& ascending) {
  util::MutexLock lock(mu_);
  RemoveLocked(ascending, true);
  return StillModifiedLocked();
}

bool ChangeTracker::ForgetAdded(std::size_t i) { return ForgetAddedAll({i}); }

bool ChangeTracker::ForgetAddedAll(const std::vector<std::size_t>& ascending) {
  util::MutexLock lock(mu_);
  RemoveLocked(ascending, false);
  return StillModifiedLocked();
}

std::optional<model::QSO> ChangeTracker::TakeOriginal(std::size_t i, std::int64_t originalIndex) {
  util::MutexLock lock(mu_);
  auto it = originalQSOs_.find(originalIndex);
  // Without a copy the edited mark and count stay as they are.
  if (it == originalQSOs_.end()) return std::nullopt;
  model::QSO q = std::move(it->second);
  originalQSOs_.erase(it);
  if (editedSet_.erase(i)) --counts_.edited;
  return q;
}

bool ChangeTracker::IsAdded(std::size_t i) const {
  util::MutexLock lock(mu_);
  return newIndices_.contains(i);
}

bool ChangeTracker::IsEdited(std::size_t i) const {
  util::MutexLock lock(mu_);
  return editedSet_.contains(i);
}

std::optional<model::QSO> ChangeTracker::Original(std::int64_t originalIndex) const {
  util::MutexLock lock(mu_);
  auto it = originalQSOs_.find(originalIndex);
  if (it == originalQSOs_.end()) return std::nullopt;
  // Copied under the lock, so the caller holds no reference into the map.
  return it->second;
}

std::set<std::size_t> ChangeTracker::AddedPositions() const {
  util::MutexLock lock(mu_);
  return newIndices_;
}

std::set<std::size_t> ChangeTracker::EditedPositions() const {
  util::MutexLock lock(mu_);
  return editedSet_;
}

bool ChangeTracker::StillModified() const {
  util::MutexLock lock(mu_);
  return StillModifiedLocked();
}

ChangeCounts ChangeTracker::Counts() const {
  util::MutexLock lock(mu_);
  return counts_;
}

}  // namespace vorq::logstore
