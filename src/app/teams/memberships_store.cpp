/*
 * Keeps the team records in a JSON file that is read afresh for every operation, so no record is
 * cached between calls. Readers lock, load and look up; changes go through mutate, which loads,
 * runs a callback on the map and saves under one lock. Loading unseals tokens and saving seals
 * those without sealed text, so a token that does not open here survives a rewrite. Failures are
 * logged, and callers of the public changes get no error back.
 */
#include "app/teams/memberships_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "logger/logger.hpp"
#include "util/fileio.hpp"
#include "util/json.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string UpperCall(std::string_view call) { return util::ToUpper(util::TrimSpace(call)); }

// A sealed token that does not open here still counts, so its team stays listed although Token has
// nothing to return for it.
bool StoreRecord::listed() const { return !tokens.empty() || !token.plain.empty() || !token.sealed.empty() || rejoin; }

// The older token goes only when the call has no entry of its own. With W1AW holding t1 and an
// older t0, dropping K2Y clears t0, while dropping W1AW erases t1 and leaves t0.
void StoreRecord::dropToken(const std::string& upperCall) {
  if (auto it = tokens.find(upperCall); it != tokens.end()) {
    tokens.erase(it);
  } else {
    token = {};
  }
}

namespace {

// Thrown while decoding when a value has the wrong JSON type or form; loadFile catches it and
// turns it into its flag.
struct Undecodable {};

std::string stringField(const json::object& o, std::string_view key) {
  const json::value* v = util::json::findKey(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) throw Undecodable{};
  return std::string(v->as_string());
}

// Unsealed text fills only plain, which makes encode seal it later. Sealed text is kept even when
// it does not open or there is no sealer.
TokenValue readToken(const json::value& v, credstore::TextSealer* sealer) {
  if (v.is_null()) return {};
  if (!v.is_string()) throw Undecodable{};
  std::string text(v.as_string());
  if (!credstore::TextSealer::IsSealed(text)) return {std::move(text), {}};
  TokenValue out;
  if (sealer != nullptr) {
    if (auto plain = sealer->Unseal(text)) out.plain = std::move(*plain);
  }
  out.sealed = std::move(text);
  return out;
}

// One malformed field rejects the whole file instead of skipping its record, so that mutate sets
// the file aside before saving a map that lacks the data. Missing or null fields keep their
// defaults, and null records are skipped.
StoreMap decodeFile(std::string_view bytes, credstore::TextSealer* sealer) {
  auto parsed = util::json::parse(bytes);
  if (!parsed || !parsed->is_object()) throw Undecodable{};
  StoreMap out;
  const json::value* teams = util::json::findKey(parsed->as_object(), "teams");
  if (teams == nullptr || teams->is_null()) return out;
  if (!teams->is_object()) throw Undecodable{};
  for (const auto& [code, rv] : teams->as_object()) {
    if (rv.is_null()) continue;
    if (!rv.is_object()) throw Undecodable{};
    const json::object& ro = rv.as_object();
    StoreRecord rec;
    if (const json::value* tv = util::json::findKey(ro, "tokens"); tv != nullptr && !tv->is_null()) {
      if (!tv->is_object()) throw Undecodable{};
      for (const auto& [call, v] : tv->as_object()) rec.tokens[std::string(call)] = readToken(v, sealer);
    }
    if (const json::value* tv = util::json::findKey(ro, "token"); tv != nullptr) rec.token = readToken(*tv, sealer);
    if (const json::value* rj = util::json::findKey(ro, "rejoin"); rj != nullptr && !rj->is_null()) {
      if (!rj->is_bool()) throw Undecodable{};
      rec.rejoin = rj->as_bool();
    }
    rec.name = stringField(ro, "name");
    rec.station = stringField(ro, "station");
    if (std::string t = stringField(ro, "lastUsed"); !t.empty()) {
      auto when = util::ParseRFC3339(t);
      if (!when) throw Undecodable{};
      rec.lastUsed = *when;
    }
    out[std::string(code)] = std::move(rec);
  }
  return out;
}

}  // namespace

// The data folder is asked for on each call, so a changed folder applies from the next operation.
// With no folder the path is empty: loading gives no records and save does nothing.
std::string MembershipsStore::path() const {
  const std::string dir = deps_.dataDir ? deps_.dataDir() : std::string();
  if (dir.empty()) return {};
  return (fs::path(dir) / kTeamsFolderName / kMembershipsFileName).string();
}

util::Result<StoreMap> MembershipsStore::load() { return loadFile(nullptr); }

// A missing file and an undecodable one both give an empty map; only the flag tells them apart.
// Other read errors are returned, which stops mutate before it could save over a file it never
// saw.
util::Result<StoreMap> MembershipsStore::loadFile(bool* undecodable) {
  if (undecodable != nullptr) *undecodable = false;
  const std::string p = path();
  if (p.empty()) return StoreMap{};
  auto bytes = util::ReadFileBytes(p);
  if (!bytes) {
    if (bytes.error() == ENOENT) return StoreMap{};
    return util::fail(util::SysError("open", p, bytes.error()));
  }
  try {
    return decodeFile(*bytes, deps_.sealer.get());
  } catch (const Undecodable&) {
    if (undecodable != nullptr) *undecodable = true;
    return StoreMap{};
  }
}

util::Result<StoreMap> MembershipsStore::loadLogged(bool* undecodable) {
  auto m = loadFile(undecodable);
  if (!m) logger::Printf("teams: token store read failed: {}", m.error().message());
  return m;
}

// False tells mutate to give up, since saving then would overwrite the content that could not be
// moved.
bool MembershipsStore::keepUnreadable() {
  const std::string p = path();
  // One copy: a later unreadable file replaces the earlier one.
  auto kept = util::SetAsideFile(p, util::kUnreadableSuffix, util::AsideCopies::kOne);
  if (!kept) {
    logger::Printf("teams: {} is not a team memberships file and could not be set aside, so it is left as it is: {}",
                   p, kept.error().message());
    return false;
  }
  logger::Printf("teams: {} is not a team memberships file; it is kept as {} and the memberships start afresh", p,
                 kept->string());
  return true;
}

// Fails as a whole when any token cannot be sealed, so save never writes a file with that token
// left out.
util::Result<std::string> MembershipsStore::encode(const StoreMap& m) {
  auto tokenText = [&](const TokenValue& t) -> util::Result<std::string> {
    // Sealed text comes first because plain is empty when it did not open; sealing plain then
    // would replace the stored token with an empty one.
    if (!t.sealed.empty()) return t.sealed;
    if (!deps_.sealer) return util::fail("teams: no key to seal tokens with");
    return deps_.sealer->Seal(t.plain);
  };
  json::object teams;
  for (const auto& [code, rec] : m) {
    json::object ro;
    if (!rec.tokens.empty()) {
      json::object toks;
      for (const auto& [call, t] : rec.tokens) {
        auto text = tokenText(t);
        if (!text) return std::unexpected(text.error());
        toks[call] = *text;
      }
      ro["tokens"] = std::move(toks);
    }
    if (!rec.token.plain.empty() || !rec.token.sealed.empty()) {
      auto text = tokenText(rec.token);
      if (!text) return std::unexpected(text.error());
      ro["token"] = *text;
    }
    if (rec.rejoin) ro["rejoin"] = true;
    if (!rec.name.empty()) ro["name"] = rec.name;
    if (!rec.station.empty()) ro["station"] = rec.station;
    if (rec.lastUsed) ro["lastUsed"] = util::FormatRFC3339Nano(*rec.lastUsed);
    teams[code] = std::move(ro);
  }
  json::object file;
  file["teams"] = std::move(teams);
  return util::json::toText(file, {.indent = 2});
}

// The text is fully encoded before the file is touched, so a sealing failure leaves the earlier
// file in place.
void MembershipsStore::save(const StoreMap& m) {
  const std::string p = path();
  if (p.empty()) return;
  const fs::path dir = fs::path(p).parent_path();
  // The Teams folder is the program's own and private: one that another
  // user made or can write is refused, or their link there would take the
  // team tokens (sealed, but theirs to keep) or steer them onto a file of
  // the operator's.
  if (auto made = util::MakeOwnFolder(dir, 0700); !made) {
    logger::Printf("teams: token store mkdir failed: {}", made.error().message());
    return;
  }
  auto bytes = encode(m);
  if (!bytes) {
    logger::Printf("teams: token store write failed: {}", bytes.error().message());
    return;
  }
  if (auto st = util::WriteFileAtomic(p, *bytes, 0600, /*sync=*/true, util::WritePlace::kOwn); !st) {
    if (util::AtomicWriteStep(st.error()) == "rename") {
      logger::Printf("teams: token store rename failed: {}", st.error().message());
    } else {
      logger::Printf("teams: token store write failed: {}", st.error().message());
    }
  }
}

// The callback runs with mu_ held, so it must work on the map it is given and not call the store's
// locking methods. The save follows even when the callback changed nothing.
void MembershipsStore::mutate(const std::function<void(StoreMap&)>& change) {
  util::MutexLock lock(mu_);
  bool undecodable = false;
  auto m = loadLogged(&undecodable);
  if (!m) return;
  // Whatever the file held stays readable for the operator: it is never
  // written over with what could be made of it.
  if (undecodable && !keepUnreadable()) return;
  change(*m);
  save(*m);
}

// The call's own token wins if it opened; otherwise the older token answers. With W1AW holding t1
// and an older t0, " w1aw " gives t1 and K2Y gives t0.
std::string MembershipsStore::Token(const std::string& code, const std::string& call) {
  util::MutexLock lock(mu_);
  auto m = loadLogged();
  if (!m) return {};
  auto it = m->find(code);
  if (it == m->end()) return {};
  if (auto t = it->second.tokens.find(UpperCall(call)); t != it->second.tokens.end() && !t->second.plain.empty()) {
    return t->second.plain;
  }
  return it->second.token.plain;
}

void MembershipsStore::SetToken(const std::string& code, const std::string& call, const std::string& token) {
  const util::SysTime now = deps_.now ? deps_.now() : std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                         std::chrono::system_clock::now());
  mutate([&](StoreMap& m) {
    StoreRecord& rec = m[code];
    // The empty sealed text makes encode seal the new value instead of writing back the previous
    // one.
    rec.tokens[UpperCall(call)] = TokenValue{token, {}};
    // The older token now has a callsign, so it is removed and no longer answers for other calls.
    if (rec.token.plain == token) rec.token = {};
    rec.rejoin = false;
    rec.lastUsed = now;
  });
}

// Once no token or rejoin mark is left, the record goes, and its name and station with it.
void MembershipsStore::DeleteToken(const std::string& code, const std::string& call) {
  mutate([&](StoreMap& m) {
    auto it = m.find(code);
    if (it == m.end()) return;
    it->second.dropToken(UpperCall(call));
    if (!it->second.listed()) m.erase(it);
  });
}

// Acts only while the rejected token is still the stored one, so a late rejection of t1 does not
// remove a t2 that has since replaced it.
void MembershipsStore::rejectToken(const std::string& code, const std::string& call, const std::string& token) {
  // An empty token would equal the empty plain value of a record without an older token and
  // wrongly mark it for a rejoin.
  if (token.empty()) return;
  const std::string c = UpperCall(call);
  mutate([&](StoreMap& m) {
    auto it = m.find(code);
    if (it == m.end()) return;
    StoreRecord& rec = it->second;
    auto t = rec.tokens.find(c);
    if (t != rec.tokens.end() && t->second.plain == token) {
      // From here t is invalid; the else branch that compares it is not evaluated.
      rec.tokens.erase(t);
    } else if (!(rec.token.plain == token && t == rec.tokens.end())) {
      // A call with its own entry is not using the older token: rejecting t0 for W1AW, which holds
      // t1, changes nothing.
      return;
    }
    // Cleared in the own-entry case too, or Token would fall back to it for this call.
    rec.token = {};
    // Keeps the team listed after its last token is gone, until SetToken clears the mark.
    rec.rejoin = true;
  });
}

void MembershipsStore::forget(const std::string& code) {
  mutate([&](StoreMap& m) { m.erase(code); });
}

// An empty name or station leaves the stored one unchanged.
void MembershipsStore::setMeta(const std::string& code, const std::string& name, const std::string& station) {
  mutate([&](StoreMap& m) {
    auto it = m.find(code);
    if (it == m.end()) return;
    if (!name.empty()) it->second.name = name;
    if (!station.empty()) it->second.station = station;
  });
}

// The lock covers only the load. The rows point into the local map, which must stay unchanged
// until the result is built.
std::vector<KnownTeam> MembershipsStore::list() {
  StoreMap m;
  {
    util::MutexLock lock(mu_);
    auto loaded = loadLogged();
    if (!loaded) return {};
    m = std::move(*loaded);
  }
  std::vector<std::pair<const std::string*, const StoreRecord*>> rows;
  for (const auto& [code, rec] : m) {
    if (rec.listed()) rows.emplace_back(&code, &rec);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    const auto& ta = a.second->lastUsed;
    const auto& tb = b.second->lastUsed;
    // Dated teams come before undated ones, later dates first. Equal or absent dates fall to the
    // name in byte order, so "Zulu" precedes "beta"; the stable sort leaves equal names in code
    // order.
    if (ta != tb) {
      if (!ta) return false;
      if (!tb) return true;
      return *ta > *tb;
    }
    return a.second->name < b.second->name;
  });
  std::vector<KnownTeam> out;
  out.reserve(rows.size());
  for (const auto& [code, rec] : rows) out.push_back({*code, rec->name, rec->station});
  return out;
}

// Includes calls whose token does not open here, but gives no sign of the older token, which
// belongs to no callsign.
std::vector<std::string> MembershipsStore::tokenCalls(const std::string& code) {
  util::MutexLock lock(mu_);
  auto m = loadLogged();
  if (!m) return {};
  std::vector<std::string> out;
  if (auto it = m->find(code); it != m->end()) {
    for (const auto& [call, t] : it->second.tokens) out.push_back(call);
  }
  return out;
}

}  // namespace vorq::app::teams
