#include "app/teams/team_outbox.hpp"

#include <map>
#include <set>

#include "logger/logger.hpp"
#include "util/fileio.hpp"

namespace vorq::app::teams {

namespace {

constexpr std::string_view kAdd = "qso-add";
constexpr std::string_view kEdit = "qso-edit";
constexpr std::string_view kDelete = "qso-delete";

// Whether the replica's entry is what the change makes of the contact.
bool holds(const vorq::teams::ReplicatedQSO& r, const OutboxChange& c) {
  if (c.op == kDelete) return r.deleted;
  return !r.deleted && r.adif == c.adif;
}

}  // namespace

std::string TeamOutbox::PathFor(std::string_view teamLog) {
  std::string p(teamLog);
  if (p.size() >= 4 && p.ends_with(".adi")) p.resize(p.size() - 4);
  return p + ".outbox.json";
}

TeamOutbox TeamOutbox::Load(const std::string& teamLog) {
  TeamOutbox box;
  box.teamLog_ = teamLog;
  const std::string path = PathFor(teamLog);
  auto bytes = util::ReadRegularFile(path, kMaxOutboxFileBytes);
  if (!bytes) {
    if (bytes.error() != ENOENT) {
      logger::Printf("teams: outbox {} unreadable: {}", path, util::RegularFileErrorText(bytes.error()));
    }
    return box;
  }
  auto file = util::json::read<OutboxFile>(*bytes);
  if (!file) {
    logger::Printf("teams: outbox {} unreadable: {}", path, file.error().message());
    return box;
  }
  for (OutboxChange& c : file->pending) {
    if (c.id.empty() || (c.op != kAdd && c.op != kEdit && c.op != kDelete)) continue;
    box.entries_.push_back({std::move(c), ++box.serials_, 0});
  }
  box.deleted_.insert(file->deleted.begin(), file->deleted.end());
  return box;
}

void TeamOutbox::add(OutboxChange c) {
  bool addGone = false;
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.change.id != c.id || e.sentOn != 0) return false;
    addGone = addGone || e.change.op == kAdd;
    return true;
  });
  // The relay may not have heard of the contact yet: it still comes as new.
  if (addGone && c.op == kEdit) c.op = kAdd;
  if (c.op == kDelete) {
    deleted_.insert(c.id);
  } else {
    deleted_.erase(c.id);
  }
  entries_.push_back({std::move(c), ++serials_, 0});
}

bool TeamOutbox::settle(const std::vector<vorq::teams::ReplicatedQSO>& replica) {
  if (entries_.empty() || replica.empty()) return false;
  std::map<std::string_view, const vorq::teams::ReplicatedQSO*> byID;
  for (const auto& r : replica) byID.emplace(r.id, &r);
  // Per id, the position of the last change the relay holds.
  std::map<std::string_view, std::size_t> upTo;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& c = entries_[i].change;
    if (auto r = byID.find(c.id); r != byID.end() && holds(*r->second, c)) upTo[c.id] = i;
  }
  if (upTo.empty()) return false;
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto u = upTo.find(entries_[i].change.id);
    if (u == upTo.end() || i > u->second) kept.push_back(std::move(entries_[i]));
  }
  entries_ = std::move(kept);
  return true;
}

bool TeamOutbox::resume(const std::string& epoch, uint64_t connection) {
  bool changed = false;
  std::erase_if(entries_, [&](Entry& e) {
    if (e.change.epoch == epoch) return false;
    changed = true;
    if (e.change.op != kDelete) return true;
    e.change.epoch = epoch;
    return false;
  });
  for (Entry& e : entries_) {
    if (e.sentOn != connection) e.sentOn = 0;
  }
  return changed;
}

const TeamOutbox::Entry* TeamOutbox::nextUnsent() const {
  for (const Entry& e : entries_) {
    if (e.sentOn == 0) return &e;
  }
  return nullptr;
}

void TeamOutbox::markSent(uint64_t serial, uint64_t connection) {
  for (Entry& e : entries_) {
    if (e.serial == serial) e.sentOn = connection;
  }
}

void TeamOutbox::drop(uint64_t serial) {
  std::erase_if(entries_, [&](const Entry& e) { return e.serial == serial; });
}

std::vector<std::string> TeamOutbox::pendingIDs() const {
  std::set<std::string_view> seen;
  std::vector<std::string> ids;
  for (const Entry& e : entries_) {
    if (seen.insert(e.change.id).second) ids.push_back(e.change.id);
  }
  return ids;
}

util::Status TeamOutbox::save() const {
  OutboxFile file;
  file.pending.reserve(entries_.size());
  for (const Entry& e : entries_) file.pending.push_back(e.change);
  file.deleted.assign(deleted_.begin(), deleted_.end());
  return util::WriteFileAtomic(PathFor(teamLog_), util::json::write(file), 0644, true);
}

}  // namespace vorq::app::teams
