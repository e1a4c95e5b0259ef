#pragma once
// The operator's own contact changes of one team log on their way to the
// relay, and the own contacts deleted from that log.
//
// A change stays until the relay's echo of it is in the session's replica:
// a write the socket took is no proof that the relay processed it (the
// connection may stall, break mid-frame or the relay restart), so every
// change not yet echoed is sent again, in order, once each new connection
// has caught up. The ids of deleted own contacts are kept for the life of
// the team log, so that neither the merge nor a replay brings one back.
//
// Both live in a file beside the team log ("X.adi" has "X.outbox.json"),
// written whole and synced at every change, so they survive a kill as the
// contacts do. The class holds no lock: the teams service guards it.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "teams/session.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vorq::app::teams {

// One own change as it goes on the wire.
struct OutboxChange {
  std::string op;     // "qso-add", "qso-edit" or "qso-delete"
  std::string id;     // the contact's team id
  std::string adif;   // the record sent; empty for a delete
  std::string epoch;  // the event session it was made in
};
BOOST_DESCRIBE_STRUCT(OutboxChange, (), (op, id, adif, epoch))
VORQ_JSON_OMIT_EMPTY(OutboxChange, "adif")

// The file's form. The deleted ids come first: a file cut short (a crash
// mid-write, a full disk) loses its last changes rather than its deletes.
struct OutboxFile {
  std::vector<std::string> deleted;   // in byte order
  std::vector<OutboxChange> pending;  // oldest first
};
BOOST_DESCRIBE_STRUCT(OutboxFile, (), (deleted, pending))

// A damaged outbox file found at load: set aside beside the outbox, and
// what could be recovered from it.
struct OutboxDamage {
  std::string file;      // the outbox file's name
  std::string setAside;  // the name it was kept under; empty when it could not be moved
  std::size_t changes = 0;
  std::size_t deleted = 0;
  // The operator's words for it.
  std::string notice() const;
};

// The largest outbox file read back: far above what a team event makes.
inline constexpr std::uint64_t kMaxOutboxFileBytes = 64ull << 20;

class TeamOutbox {
 public:
  struct Entry {
    OutboxChange change;
    uint64_t serial = 0;  // names the entry while a send of it is under way
    uint64_t sentOn = 0;  // the connection it was written on; 0: not sent on the current one
  };

  TeamOutbox() = default;
  // The outbox of a team log, read from its file; a missing file is an empty
  // outbox. A file that cannot be read whole is damaged: it is moved aside
  // (never overwritten), whatever whole changes and deleted ids it still
  // holds are kept and written to a new file, and damage() tells of it.
  static TeamOutbox Load(const std::string& teamLog);
  // The damage found when this outbox was loaded, if any.
  const std::optional<OutboxDamage>& damage() const { return damage_; }
  // "Teams/X.adi" gives "Teams/X.outbox.json".
  static std::string PathFor(std::string_view teamLog);

  const std::string& teamLog() const { return teamLog_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::set<std::string, std::less<>>& deleted() const { return deleted_; }
  bool isDeleted(std::string_view id) const { return deleted_.contains(id); }

  // Takes a new change. Unsent changes of the same id give way to it (it
  // carries the contact whole, or its end); a delete keeps the id as
  // deleted, an add or edit (a revert) takes it back.
  void add(OutboxChange c);
  // Drops the changes the relay holds: per id, the last change that equals
  // the replica's entry and every earlier one of that id. True when any went.
  bool settle(const std::vector<vorq::teams::ReplicatedQSO>& replica);
  // A new connection of the event session `epoch` (numbered `connection`)
  // has caught up: every change not written on it is to be sent again.
  // Changes of another event session are the new one's only when deletes
  // (the relay client's resync sends the contacts the log holds, as they
  // are); the others go. True when the file's content changed.
  bool resume(const std::string& epoch, uint64_t connection);
  // The first change not sent on the current connection, if any.
  const Entry* nextUnsent() const;
  // What became of a send of the entry `serial`: written on `connection`,
  // or dropped for good (a record the relay client refuses).
  void markSent(uint64_t serial, uint64_t connection);
  // The relay refused what `connection` carried: the changes written on it
  // are to be sent again. True when any were.
  bool unsend(uint64_t connection);
  void drop(uint64_t serial);
  // The ids with a change waiting.
  std::vector<std::string> pendingIDs() const;
  // Whether a change of `id` made in the event session `epoch` waits.
  bool hasChange(std::string_view id, std::string_view epoch) const;

  // Writes the file whole, synced.
  util::Status save() const;

 private:
  std::string teamLog_;
  std::vector<Entry> entries_;
  std::set<std::string, std::less<>> deleted_;
  uint64_t serials_ = 0;
  std::optional<OutboxDamage> damage_;
};

// What can still be read of a damaged outbox file: its text cut after the
// last whole change or deleted id it holds; none when not even that reads.
std::optional<OutboxFile> RecoverOutboxFile(std::string_view text);

}  // namespace vorq::app::teams
