#include "app/teams/team_outbox.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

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

std::string OutboxDamage::notice() const {
  std::string text = "The team outbox file " + file + " was damaged";
  text += setAside.empty() ? " and could not be moved aside" : "; it is kept as " + setAside;
  text += fmt::format(". Recovered from it: {} unsent change{} and {} deleted contact{}.", changes,
                      changes == 1 ? "" : "s", deleted, deleted == 1 ? "" : "s");
  if (changes == 0 && deleted == 0) text += " Changes made before the damage may not reach the team.";
  return text;
}

namespace {

// Moves a damaged file aside under the first free name "<path>.damaged",
// "<path>.damaged-2", ...: each may hold changes the relay has not heard of,
// so none replaces another. The name, or empty when it could not be moved.
std::string setAside(const std::string& path) {
  auto to = util::SetAsideFile(path, ".damaged", util::AsideCopies::kEvery);
  if (!to) {
    logger::Printf("teams: outbox {} could not be moved aside: {}", path, to.error().message());
    return {};
  }
  return to->filename().string();
}

}  // namespace

std::optional<OutboxFile> RecoverOutboxFile(std::string_view text) {
  // Places where the text can be cut and closed: right after a whole element
  // of an array (a change object or a deleted id), with the brackets then
  // open. A cut anywhere else could keep a change without its record.
  struct Cut {
    std::size_t at;
    std::string closers;
  };
  std::vector<Cut> cuts;
  std::string open;  // the brackets open, innermost last
  bool inString = false, escaped = false;
  auto elementEnds = [&](std::size_t at) {
    if (open.empty() || open.back() != '[') return;
    std::string closers;
    for (auto it = open.rbegin(); it != open.rend(); ++it) closers += *it == '[' ? ']' : '}';
    cuts.push_back({at, std::move(closers)});
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        elementEnds(i + 1);
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      open.push_back(c);
    } else if (c == '}' || c == ']') {
      if (open.empty() || open.back() != (c == '}' ? '{' : '[')) break;  // no JSON of ours from here on
      open.pop_back();
      elementEnds(i + 1);
    }
  }
  // The latest cut that reads; a few tries, not one per byte of garbage.
  int tries = 0;
  for (auto it = cuts.rbegin(); it != cuts.rend() && tries < 64; ++it, ++tries) {
    auto file = util::json::read<OutboxFile>(std::string(text.substr(0, it->at)) + it->closers);
    if (file) return std::move(*file);
  }
  return std::nullopt;
}

TeamOutbox TeamOutbox::Load(const std::string& teamLog) {
  TeamOutbox box;
  box.teamLog_ = teamLog;
  const std::string path = PathFor(teamLog);
  auto bytes = util::ReadRegularFile(path, kMaxOutboxFileBytes);
  std::optional<OutboxFile> file;
  std::string why;
  if (!bytes) {
    if (bytes.error() == ENOENT) return box;
    why = util::RegularFileErrorText(bytes.error());
  } else if (auto read = util::json::read<OutboxFile>(*bytes)) {
    file = std::move(*read);
  } else {
    why = read.error().message();
  }
  if (!file) {
    // Never written over: what it holds may be the only record of a change
    // or a delete the relay has not heard of.
    logger::Printf("teams: outbox {} damaged: {}", path, why);
    box.damage_ = OutboxDamage{.file = std::filesystem::path(path).filename().string(), .setAside = setAside(path)};
    if (bytes) file = RecoverOutboxFile(*bytes);
  }
  if (file) {
    for (OutboxChange& c : file->pending) {
      if (c.id.empty() || (c.op != kAdd && c.op != kEdit && c.op != kDelete)) continue;
      if (c.op != kDelete && c.adif.empty()) continue;
      box.entries_.push_back({std::move(c), ++box.serials_, 0});
    }
    box.deleted_.insert(file->deleted.begin(), file->deleted.end());
  }
  if (box.damage_) {
    box.damage_->changes = box.entries_.size();
    box.damage_->deleted = box.deleted_.size();
    logger::Printf("teams: {}", box.damage_->notice());
    // The recovered outbox takes the damaged one's place at once, so that a
    // restart before the next change still finds it.
    if (!box.damage_->setAside.empty())
      if (auto st = box.save(); !st) logger::Printf("teams: outbox save: {}", st.error().message());
  }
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

bool TeamOutbox::unsend(uint64_t connection) {
  bool any = false;
  for (Entry& e : entries_) {
    if (connection == 0 || e.sentOn != connection) continue;
    e.sentOn = 0;
    any = true;
  }
  return any;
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

bool TeamOutbox::hasChange(std::string_view id, std::string_view epoch) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.change.id == id && e.change.epoch == epoch; });
}

util::Status TeamOutbox::save() const {
  OutboxFile file;
  file.pending.reserve(entries_.size());
  for (const Entry& e : entries_) file.pending.push_back(e.change);
  file.deleted.assign(deleted_.begin(), deleted_.end());
  return util::WriteFileAtomic(PathFor(teamLog_), util::json::write(file), 0600, true, util::WritePlace::kOwn);
}

}  // namespace vorq::app::teams
