// The team state the windows draw from: connection, team, event, members
// with their counts, chat, direct messages, the team's contacts and the
// records that cannot be read; its push once a second at most, and the
// operating mode reported to the team.
#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "app/teams/teams_service.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace json = boost::json;

namespace {

// An unset value goes out as null, not as an empty text, so the key is present either way.
json::value optionalText(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }

json::value memberJSON(const TeamsMemberState& m) {
  json::object o{{"call", m.call},
                 {"nr", m.nr},
                 {"name", m.name},
                 {"hasStatus", m.hasStatus},
                 {"band", optionalText(m.band)},
                 {"freq", m.freq ? json::value(*m.freq) : json::value(nullptr)},
                 {"op", optionalText(m.op)},
                 {"qsos", m.qsos},
                 {"rate30", m.rate30},
                 {"online", m.online},
                 {"self", m.self}};
  // Unlike band, freq and op, which are null when unset, this key is missing until the member has
  // a contact with an end time.
  if (m.lastQso) o["lastQso"] = *m.lastQso;
  return o;
}

json::value unreadJSON(const TeamsUnread& u) {
  json::value latest = nullptr;
  if (u.latest) {
    latest = json::object{{"kind", u.latest->kind}, {"call", u.latest->call}, {"text", u.latest->text}, {"ts", u.latest->ts}};
  }
  return json::object{{"count", u.count}, {"latest", std::move(latest)}};
}

// The last part of the path, so the windows get a file name without its folders.
std::string baseName(const std::string& path) {
  if (path.empty()) return {};
  return std::filesystem::path(path).filename().string();
}

// The counts of one operator's contacts of the event.
struct OperatorTally {
  int64_t qsos = 0;
  int64_t rate30 = 0;
  // Stays empty when none of the operator's contacts has a readable end time, even if qsos is
  // above zero.
  std::optional<util::SysTime> lastEnd;
};

}  // namespace

json::value ToJSON(const TeamsStateResult& r) {
  json::array members;
  members.reserve(r.members.size());
  for (const TeamsMemberState& m : r.members) members.push_back(memberJSON(m));
  json::array chat;
  chat.reserve(r.chat.size());
  for (const vorq::teams::ChatLine& c : r.chat) {
    chat.push_back(json::object{{"call", c.call}, {"nr", c.nr}, {"text", c.text}, {"ts", c.ts}, {"system", c.system}});
  }
  json::array dms;
  dms.reserve(r.dms.size());
  for (const TeamsDMPayload& m : r.dms) dms.push_back(ToJSON(m));
  json::array flagged;
  for (const TeamsFlaggedRecord& f : r.flagged) {
    flagged.push_back(json::object{{"id", f.id}, {"from", f.from}, {"reason", f.reason}});
  }
  json::array shortened;
  for (const TeamsShortenedRecord& f : r.shortened) {
    shortened.push_back(json::object{{"id", f.id}, {"call", f.call}, {"reason", f.reason}});
  }
  json::array known;
  for (const KnownTeam& k : r.known) {
    known.push_back(json::object{{"code", k.code}, {"name", k.name}, {"station", k.station}});
  }
  // Null stands for no event session; the same goes for the next event below.
  json::value session = nullptr;
  if (r.session) {
    session = json::object{
        {"label", r.session->label}, {"start", r.session->start}, {"end", r.session->end}, {"synced", r.session->synced}};
  }
  json::value next = nullptr;
  if (r.nextEvent) next = json::object{{"label", r.nextEvent->label}, {"startUtc", r.nextEvent->startUtc}};
  return json::object{{"connected", r.connected},
                      {"unavailable", r.unavailable},
                      {"team", r.team},
                      {"station", r.station},
                      {"exchange", r.exchange},
                      {"code", r.code},
                      {"operator", r.operatorCall},
                      {"participating", r.participating},
                      {"opMode", r.opMode},
                      {"eventAtHand", r.eventAtHand},
                      {"teamLogOpen", r.teamLogOpen},
                      {"myLogName", r.myLogName},
                      {"qsoDataCurrent", r.qsoDataCurrent},
                      {"now", r.now},
                      {"session", std::move(session)},
                      {"sessionLive", r.sessionLive},
                      {"nextEvent", std::move(next)},
                      {"notifySound", r.notifySound},
                      {"chimeMuted", r.chimeMuted},
                      {"unread", unreadJSON(r.unread)},
                      {"members", std::move(members)},
                      {"chat", std::move(chat)},
                      {"dms", std::move(dms)},
                      {"teamQsos", r.teamQsos},
                      {"teamLogPath", r.teamLogPath},
                      {"teamsDir", r.teamsDir},
                      {"flagged", std::move(flagged)},
                      {"shortened", std::move(shortened)},
                      {"known", std::move(known)},
                      {"lastError", r.lastError},
                      {"outboxNotice", r.outboxNotice},
                      {"ownWaiting", r.ownWaiting},
                      {"sharingNotice", r.sharingNotice}};
}

// A message of one's own, or one that failed to go out, is filed under its receiver, and a
// received one under its sender. The upper case makes one key for a peer however the call was
// typed; dmSeen_ is looked up with it.
std::string TeamsService::teamsDMPeer(const TeamsDMPayload& m) {
  return util::ToUpper(m.own || m.failed ? m.to : m.from);
}

std::string TeamsService::teamsExchange(std::string_view call) const {
  const std::string c = UpperCall(call);
  if (c.empty()) return {};
  membership::MemberDBPtr db = env_.members ? env_.members() : nullptr;
  if (!db) return {};
  const membership::Member* m = db->LookupCall(c);
  if (m == nullptr) return {};
  // The three parts keep their places: an empty one still leaves its comma, so the text always has
  // the same shape for a member that was found.
  return std::string(util::TrimSpace(m->SPC)) + ", " + std::string(util::TrimSpace(m->Name)) + ", " +
         std::string(util::TrimSpace(m->VORQ));
}

std::string TeamsService::opMode() const {
  util::MutexLock lk(mu_);
  return opMode_;
}

void TeamsService::TeamsSetOpMode(const std::string& op) {
  {
    util::MutexLock lk(mu_);
    // Anything but "run" or "sp" clears the mode.
    opMode_ = op == "run" || op == "sp" ? op : std::string();
  }
  // Called after mu_ is released, because opMode() takes the same lock. The dirty mark then lets
  // the next push carry the new mode to the windows.
  teamsPublishStatus();
  dirty_.store(true);
}

// Builds the whole state in steps: the service's own fields under mu_, then settings and paths,
// then one snapshot of the session, the contact counts and last the replicated records. mu_ is
// held only for the first step, as the later ones call other methods and take other locks.
TeamsStateResult TeamsService::TeamsState() {
  TeamsStateResult r;
  std::shared_ptr<Session> s;
  {
    util::MutexLock lk(mu_);
    s = sess_;
    r.participating = eventOn_;
    r.opMode = opMode_;
    r.lastError = lastErr_;
    r.dms.assign(dms_.begin(), dms_.end());
    r.unread = unread_;
    for (TeamsDMPayload& m : r.dms) {
      auto it = dmSeen_.find(teamsDMPeer(m));
      // One number per peer marks how far the operator has read: with 7 stored, messages 5 and 7
      // are seen and 8 is not. A peer without an entry has nothing seen.
      m.seen = it != dmSeen_.end() && it->second >= m.id;
    }
  }
  r.outboxNotice = outboxNotice();
  const util::SysTime now = env_.now();
  r.now = util::FormatRFC3339(now);
  r.eventAtHand = teamsAtHand();
  r.nextEvent = teamsNextEvent();
  if (auto cfg = env_.settings.LoadConfig()) {
    r.notifySound = cfg->skimmerConfig.notification.sound;
    r.chimeMuted = cfg->teamsChimeMuted;
  }
  r.known = env_.store->list();
  r.operatorCall = s ? s->identity().call : teamsOperatorCall();
  r.teamsDir = teamsDir();
  r.teamLogPath = teamsActiveTeamLogPath();
  // With no session the local part is still complete: clock, next event, settings, known teams,
  // direct messages and paths.
  if (!s) return r;

  // Connection, members, chat and event all come from this one snapshot, so they belong to the
  // same moment.
  const vorq::teams::SessionSnapshot snap = s->Snapshot();
  r.connected = snap.connected;
  r.unavailable = snap.unavailable;
  // Retrying: why contacts are not shared now, in the operator's words.
  if (snap.unavailable) r.lastError = teamsRetryText(snap.interruption);
  // Connected, but own changes are not all with the team: said, and counted.
  r.ownWaiting = static_cast<int64_t>(snap.ownRefused);
  if (snap.connected) r.sharingNotice = teamsSharingText(snap);
  // The last writer wins in lastError: the service's own error gives way to the retry text, and
  // both give way to the sharing notice.
  if (!r.sharingNotice.empty()) r.lastError = r.sharingNotice;
  r.team = snap.team;
  r.station = snap.station;
  r.exchange = teamsExchange(snap.station);
  r.code = snap.code;
  r.teamLogOpen = teamsOneLogActive();
  if (r.teamLogOpen) {
    r.myLogName = baseName(teamsMyLog());
  } else if (env_.log) {
    env_.log->read([&](const model::LogFile& l) { r.myLogName = baseName(l.FilePath); });
  }

  std::unordered_map<std::string, OperatorTally> tally;
  if (snap.session) {
    const vorq::teams::EventWindow& ev = snap.session->event;
    // rate30 is the plain number of contacts begun in the last thirty minutes, not scaled to an
    // hour. At 19:00:00 a start at 18:30:00 counts and one at 18:29:59 does not.
    const util::SysTime recentFrom = now - std::chrono::minutes(30);
    // Declared outside the callback so that its buffer is used again for each contact.
    std::string op;
    const SessionQSOsRead got = teamsVisitSessionQSOs(ev.start, ev.end, [&](const model::QSO& q) {
      op.assign(util::TrimSpace(q.Operator.view()));
      // A contact that names no operator is credited to nobody.
      if (op.empty()) return;
      // Upper case in place, so that the key matches the upper-cased member call looked up below.
      for (char& c : op) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      OperatorTally& t = tally[op];
      ++t.qsos;
      if (auto start = sprints::qsoDateTimeUTC(q); start && *start >= recentFrom) ++t.rate30;
      // Keeps the latest end time whatever order the contacts come in.
      if (auto end = sprints::qsoEndTimeUTC(q); end && (!t.lastEnd || *end > *t.lastEnd)) t.lastEnd = *end;
    });
    // Not while the relay lacks own changes it refused, nor once it takes
    // no more of the event's.
    r.qsoDataCurrent = got.ok && !got.fromDisk && snap.synced && snap.ownRefused == 0 && !snap.historyFull;
  }

  r.members.reserve(snap.members.size());
  for (const vorq::teams::TeamMember& m : snap.members) {
    TeamsMemberState e{.call = m.call,
                       .nr = m.nr,
                       .name = m.name,
                       .hasStatus = m.hasStatus,
                       .band = m.band,
                       .freq = m.freq,
                       .op = m.op,
                       .online = m.online,
                       .self = util::EqualFoldASCII(m.call, r.operatorCall)};
    // Only calls in the member list are shown: the tally of an operator who is not among them is
    // dropped, and a member without contacts keeps the default counts.
    if (auto it = tally.find(util::ToUpper(m.call)); it != tally.end()) {
      e.qsos = it->second.qsos;
      e.rate30 = it->second.rate30;
      if (it->second.lastEnd) e.lastQso = util::FormatRFC3339(*it->second.lastEnd);
    }
    r.members.push_back(std::move(e));
  }
  r.chat = snap.chat;

  if (snap.session) {
    const vorq::teams::EventWindow& ev = snap.session->event;
    // Tests the end alone, so a session whose event has not begun yet is live too.
    r.sessionLive = now < ev.end;
    r.session = TeamsStateSession{.label = ev.label,
                                  .start = util::FormatRFC3339(ev.start),
                                  .end = util::FormatRFC3339(ev.end),
                                  .synced = snap.synced};
    // An own id is the operator's call in upper case and a hyphen ahead of
    // the rest; with no operator call nothing is own.
    const std::string ownPrefix = r.operatorCall.empty() ? std::string() : util::ToUpper(r.operatorCall) + "-";
    {
      // This lock must be released before the visit below. The visit takes parsedMu_ while the
      // session's lock is held; holding them the other way round could deadlock.
      util::MutexLock lk(parsedMu_);
      // Numbers start again in a new event session: what was parsed before
      // says nothing about its records.
      if (parsedEpoch_ != snap.session->epoch) {
        parsed_.clear();
        parsedEpoch_ = snap.session->epoch;
      }
    }
    // The records are looked at in place under the session's lock (the
    // parse results' lock is a leaf inside it); only one not parsed before
    // at its number is copied out, and parsed after.
    std::vector<vorq::teams::ReplicatedQSO> fresh;
    // Counts every record of the replica, deleted ones included, as the measure for pruning
    // parsed_ further down.
    std::size_t live = 0;
    // Fetched once ahead of the visit, so the callback only looks things up.
    const auto cut = shortenedNotes();
    s->VisitReplicated([&](const vorq::teams::ReplicatedQSO& q) {
      ++live;
      if (q.deleted) return;
      // Own records count without being parsed and never enter parsed_.
      if (!ownPrefix.empty() && q.id.starts_with(ownPrefix)) {
        ++r.teamQsos;
        // Shared, but with its free text cut to fit the relay.
        if (auto it = cut.find(q.id); it != cut.end()) {
          r.shortened.push_back(
              {.id = q.id, .call = it->second.call, .reason = teamsShortenedReason(it->second.fields)});
        }
        return;
      }
      // Three outcomes: empty means not parsed at this number, true a readable record, false one
      // to flag.
      std::optional<bool> known;
      {
        util::MutexLock lk(parsedMu_);
        // The number is compared as well as the id, since a result holds only for the text it came
        // from: a record parsed at 5 and now standing at 9 is parsed again.
        if (auto it = parsed_.find(std::string_view(q.id)); it != parsed_.end() && it->second.seq == q.seq) {
          known = it->second.ok;
        }
      }
      if (!known) {
        // Copied because the parsing happens after the visit, when the reference may no longer be
        // used.
        fresh.push_back(q);
      } else if (*known) {
        ++r.teamQsos;
      } else {
        r.flagged.push_back({.id = q.id, .from = q.from.call, .reason = std::string(kFlaggedReason)});
      }
    });
    for (const vorq::teams::ReplicatedQSO& q : fresh) {
      // Parsing runs with neither lock held, so a large first replay does not block the session;
      // parsedMu_ is taken just to store each result. A record that was parsed once costs only a
      // lookup in later calls.
      const bool ok = teamsParseWireRecord(q.adif).has_value();
      {
        util::MutexLock lk(parsedMu_);
        parsed_.insert_or_assign(q.id, ParsedRecord{.seq = q.seq, .ok = ok});
      }
      if (ok) {
        ++r.teamQsos;
      } else {
        r.flagged.push_back({.id = q.id, .from = q.from.call, .reason = std::string(kFlaggedReason)});
      }
    }
    if (!fresh.empty()) {
      // Failures found just now were added behind those already known, so the list is put in order
      // by id again.
      std::sort(r.flagged.begin(), r.flagged.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    }
    // Ids gone from the replica are let go.
    bool prune = false;
    {
      util::MutexLock lk(parsedMu_);
      // More results than records means that some ids are gone. With 10 records, 4 of them own, up
      // to 6 results are expected and nothing is done. A few old results may stay while the count
      // is not exceeded; they are not shown, since the lists are built from the replica.
      prune = parsed_.size() > live;
    }
    if (prune) {
      std::set<std::string, std::less<>> ids;
      // The ids are gathered first and parsedMu_ is taken after the visit has ended. A result
      // stored in between for a newer record may be erased too, which costs only another parse.
      s->VisitReplicated([&](const vorq::teams::ReplicatedQSO& q) { ids.insert(q.id); });
      util::MutexLock lk(parsedMu_);
      std::erase_if(parsed_, [&](const auto& e) { return !ids.contains(e.first); });
    }
  }
  return r;
}

void TeamsService::teamsPushState() {
  // Asked before the state is built, so building it and turning it into JSON is spared when
  // nothing has changed.
  if (!takeDirty()) return;
  env_.push.Broadcast("teams-state", ToJSON(TeamsState()));
  if (auto s = teamsSession()) {
    const vorq::teams::SessionSnapshot snap = s->Snapshot();
    // Stored only when both team and code are known, so a session that has not learned them yet
    // leaves the saved entry alone. The state just sent read its list of known teams before this,
    // so a new name or station appears there with a later push.
    if (!snap.team.empty() && !snap.code.empty()) env_.store->setMeta(snap.code, snap.team, snap.station);
  }
}

}  // namespace vorq::app::teams
