#pragma once
// The open log: the contacts and header of the log in force, the order they
// are kept in, the generation of the installed log and the changes since the
// last load or save, all behind one read-write lock (logMu).
//
// Nothing outside this class takes logMu. Readers call Read(f), and f sees a
// const view under the shared lock; every change goes through Change(f), and
// f sees a mutable view under the exclusive lock. f must not call back into
// the same OpenLog, must not block on another thread that does, and must not
// answer a reference into the log (it would outlive the lock).
//
// Lock order of the program, of which logMu is one step:
//
//   relocateMu -> configWriteMu -> awardLogMu -> journal (orderMu -> journalMu)
//     -> logMu -> changesMu
//
// so a journal session may read the log while it writes its snapshot, the
// statistics read the award-log slot before the log, and the change tracker's
// own mutex (changesMu) is only ever taken inside logMu. Journal records are
// appended, and other areas told of a change, after Change has returned.
#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "logstore/change_tracker.hpp"
#include "logstore/journal.hpp"
#include "model/qso.hpp"

namespace vorq::logstore {

// The position of the contact whose serial is `serial`, looked for at `hint`
// first; nothing when no contact of the list has it.
std::optional<std::size_t> FindContact(const std::vector<model::QSO>& qsos, std::uint64_t serial, std::size_t hint);

class OpenLog {
 public:
  // Journal numbers are reserved through the view, so that they follow the
  // order in which changes are made to the log.
  explicit OpenLog(Journal& journal);
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;

  // What a reader sees.
  class ReadView {
   public:
    const model::LogFile& log() const { return o_.log_; }
    const std::vector<model::QSO>& qsos() const { return o_.log_.QSOs; }
    const ChangeTracker& changes() const { return o_.changes_; }
    const std::string& sortField() const { return o_.sortField_; }
    int sortOrder() const { return o_.sortOrder_; }
    std::uint64_t generation() const { return o_.gen_.load(); }

   private:
    friend class OpenLog;
    explicit ReadView(const OpenLog& o) : o_(o) {}
    const OpenLog& o_;
  };

  // What a change sees: the log, the tracker and the order in force.
  class View {
   public:
    model::LogFile& log() { return o_.log_; }
    std::vector<model::QSO>& qsos() { return o_.log_.QSOs; }
    ChangeTracker& changes() { return o_.changes_; }
    const std::string& sortField() const { return o_.sortField_; }
    int sortOrder() const { return o_.sortOrder_; }
    std::uint64_t generation() const { return o_.gen_.load(); }

    // Puts `log` in force: a new generation, nothing changed, order unknown.
    // Answers the new generation.
    std::uint64_t Install(model::LogFile log);
    // The order in force, without re-sorting (the next placing checks the
    // list once before it relies on the order).
    void SetSortOrder(std::string field, int order);
    // Sorts by the order in force and renumbers the tracker. Answers the
    // old-to-new position map. A team log breaks the ties of the key by the
    // contacts' team ids (model::SortTie), here and in ResortOne.
    std::vector<std::size_t> Resort();
    // Moves the one changed contact at i to where a full stable sort would
    // put it, without sorting the rest; among equal contacts it keeps its
    // place relative to them. A list not known to be in order is sorted
    // whole. Renumbers the tracker; answers the old-to-new position map.
    std::vector<std::size_t> ResortOne(std::size_t i);
    // A change left the list out of the order in force (an edit whose
    // re-sort the table asked to defer).
    void MarkOrderUnknown();
    // Gives a contact that has none its serial (model::ContactSerial) and
    // answers it. Every contact in the list has one once Change returns; a
    // change calls this only to answer a new contact's serial from inside.
    std::uint64_t NumberContact(model::QSO& q);
    // The next journal number, for the record appended after Change returns
    // (or cancelled).
    std::uint64_t ReserveJournalSeq() { return o_.journal_.ReserveSeq(); }

   private:
    friend class OpenLog;
    explicit View(OpenLog& o) : o_(o) {}
    bool KnownSorted();
    bool SortsBefore(const model::QSO& a, const model::QSO& b) const;
    OpenLog& o_;
  };

  // Runs f(const ReadView&) under the shared lock and answers its result.
  template <typename F>
  auto Read(F&& f) const -> std::invoke_result_t<F, const ReadView&> {
    static_assert(!std::is_reference_v<std::invoke_result_t<F, const ReadView&>>,
                  "a reference into the open log would outlive the lock");
    std::shared_lock lock(mu_);
    const ReadView view(*this);
    return std::forward<F>(f)(view);
  }

  // Runs f(View&) under the exclusive lock and answers its result.
  template <typename F>
  auto Change(F&& f) -> std::invoke_result_t<F, View&> {
    static_assert(!std::is_reference_v<std::invoke_result_t<F, View&>>,
                  "a reference into the open log would outlive the lock");
    std::unique_lock lock(mu_);
    // Counted before f runs: a reader that saw the old count before this
    // change reads the log after it, so its answer is only ever taken for
    // older than it is.
    changeCount_.fetch_add(1);
    View view(*this);
    struct Numbered {
      OpenLog& o;
      ~Numbered() { o.NumberContacts(); }
    } numbered{*this};
    return std::forward<F>(f)(view);
  }

  // How many changes the log has been through (every Change call counts,
  // whether or not f changed anything), without the lock: equal counts
  // around a piece of work mean it saw the log as it still is.
  std::uint64_t ChangeCount() const { return changeCount_.load(); }

  // The generation of the log in force, without the lock: +1 at every
  // install, so a caller can tell that the log it read is no longer open.
  std::uint64_t Generation() const { return gen_.load(); }

 private:
  static constexpr std::uint64_t kOrderUnknown = ~std::uint64_t{0};

  // Numbers every contact of the list that entered it without a serial
  // (a load, a merge, a restore). Under the exclusive lock.
  void NumberContacts();

  Journal& journal_;
  mutable std::shared_mutex mu_;  // logMu
  model::LogFile log_;            // never absent: an empty log stands in
  std::string sortField_ = "date";  // a sort key of model/sort.hpp
  int sortOrder_ = 1;               // 1 ascending, -1 descending
  std::atomic<std::uint64_t> gen_{0};  // written under mu_ (exclusive)
  std::atomic<std::uint64_t> changeCount_{0};  // written under mu_ (exclusive)
  // The generation last seen in the order in force; kOrderUnknown after a
  // change that left the order.
  std::uint64_t sortedGen_ = kOrderUnknown;
  ChangeTracker changes_;
  // The next contact serial (under mu_, exclusive). It starts at a random
  // point so that a serial a window kept from another run of the program
  // names no contact of this one.
  std::uint64_t nextSerial_;

  friend class OpenLogTestPeer;  // a unit test's hold on the lock
};

}  // namespace vorq::logstore
