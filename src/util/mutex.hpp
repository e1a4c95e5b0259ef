#pragma once
// Mutexes and their guards, annotated for Clang's thread-safety analysis
// (scripts/thread-safety runs it over the sources). Under g++ the
// annotations are empty and the wrappers cost nothing over the std types.
//
// Lock order of the program: a lock may be taken while holding only locks
// to its left, never one to its right.
//
//   relocateMu -> sprintTxMu -> qrzCredMu -> configWriteMu -> awardLogMu -> fileWatchMu -> teamsResyncMu
//     -> journal (orderMu -> journalMu) -> logMu -> teamsMu -> (a relay session's lock) -> changesMu
//   browserMu -> childMu
//
// relocateMu:     a data-folder move (App)
// sprintTxMu:     joining, leaving and clearing a stale sprint key, one at a time (SprintService); held
//                 across the settings change and then, not nested with it, the open log's change
// qrzCredMu:      every change of the credential files (App); the move holds it while it saves the settings
// configWriteMu:  config::Store's write lock, held across the settings file's save
// awardLogMu:     the award log slot (the skimmer's watch log or an alternate award log)
// fileWatchMu:    the log's outside-change watcher (LogService); held while the watcher is started, or stopped
//                 and joined, and the watcher reads the open log, so it comes before logMu. Never taken
//                 under the log's or the journal's locks.
// orderMu:        logstore::Journal's append order; journalMu its session folder
// teamsResyncMu:  the team resync (TeamsService): held while it mints team ids in the open log and saves
//                 it, so two resyncs never mint at once
// logMu:          the open log, its sort and generation
// teamsMu:        the team session's fields (TeamsService); a contact change asks for the session under
//                 logMu, so nothing holding teamsMu or a relay session's lock waits for the log
// a session's:    teams::Session's state (its replica, roster, chat); never held across a network
//                 write, a token-store call or a callback
// changesMu:      logstore::ChangeTracker's own lock, taken inside logMu
// browserMu:      the main browser (App); held while the child windows get the browser set-up
// childMu:        the child-window table (ChildWindows); asks the WebSocket hub, a leaf, while held
// teamsOutMu:     the team outbox's action list (TeamsService), and the store's lock of the team
//                 memberships file: leaves
// rbnMu:          the spot feed's state (SpotsService): a leaf, held only for copies, generation tests and
//                 swaps, never together with rbnRawMu (the raw-line buffer, a leaf of its own)
//
// Every other lock is a leaf: held alone, and nothing that takes a lock is
// called under it (a class whose private locks nest only among themselves,
// as the logger's, counts as one leaf). A leaf may be taken under any lock
// of the order: fileWatchMu starts tasks (util::TaskSet's lock), childMu asks
// the hub, the quit raiser's lock in run.cpp raises util::QuitSignal, and
// anything may log. Write `ACQUIRED_BEFORE` where two locks of the order meet
// in one class, `GUARDED_BY` on each field a lock guards and `REQUIRES` on
// each helper that expects it held (those end in `Locked`).
#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(__clang__)
#define VORQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORQ_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VORQ_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VORQ_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VORQ_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VORQ_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VORQ_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VORQ_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VORQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VORQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VORQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VORQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VORQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VORQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VORQ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VORQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VORQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VORQ_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VORQ_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vorq::util {

// std::mutex. Also a BasicLockable, so a std::condition_variable_any waits
// on it directly while the caller holds it through a MutexLock.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// std::shared_mutex: one writer or many readers.
class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its scope (std::lock_guard).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Holds a SharedMutex for writing for its scope.
class SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriteLock() RELEASE() { mu_.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex for reading for its scope.
class SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReadLock() RELEASE() { mu_.unlock_shared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A value read and replaced whole from any thread (a leaf lock), such as
// a name the program sets once at start-up.
template <class T>
class Guarded {
 public:
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  T get() const {
    MutexLock lock(mu_);
    return value_;
  }
  void set(T v) {
    MutexLock lock(mu_);
    value_ = std::move(v);
  }

 private:
  mutable Mutex mu_;
  T value_ GUARDED_BY(mu_);
};

}  // namespace vorq::util
