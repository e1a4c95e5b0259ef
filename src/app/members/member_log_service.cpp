/*
 * Applies the member list to the open log in two ways: a search gathers the earlier contacts with
 * a call and its related calls, with bands worked and hints on level and multiplier, and a fill
 * writes member numbers, names and places into contacts. The service methods take the member-list
 * snapshot first and then run the free functions inside one hold of the log's lock. Those
 * functions work on plain vectors and take no lock. The fill reports each contact it changes
 * together with a copy made beforehand.
 */
#include "app/members/member_log_service.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "app/members/members_service.hpp"
#include "dxcc/entity.hpp"
#include "logstore/stats.hpp"
#include "membership/dates.hpp"
#include "util/band.hpp"
#include "util/call.hpp"
#include "util/member_number.hpp"
#include "util/number.hpp"
#include "util/spc.hpp"
#include "util/text.hpp"

namespace vorq::app {

using membership::Member;
using membership::MemberDB;

namespace {

char upperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text upper-cased begins with `upperPrefix` (already upper case).
bool startsWithUpper(std::string_view text, std::string_view upperPrefix) {
  if (text.size() < upperPrefix.size()) return false;
  for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
    if (upperASCII(text[i]) != upperPrefix[i]) return false;
  }
  return true;
}

// A call the search can use: printable ASCII and not over-long.
bool searchableCall(std::string_view call) {
  if (call.size() > kMaxSearchCallLength) return false;
  // Bytes outside ASCII fail one of the two bounds whether char is signed or not.
  return std::all_of(call.begin(), call.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string timeText(const std::optional<model::TimeOfDay>& t) { return model::FormatHHMMSSColon(t); }

}  // namespace

// ---- earlier contacts with a call ----

std::string extractBaseCall(std::string_view call, const MemberDB* db) {
  const std::size_t slash = call.find('/');
  // Without a slash, or with one in front, the text comes back as given, without upper-casing.
  if (slash == std::string_view::npos || slash == 0) return std::string(call);
  // A member's own call among the segments is the station; a prefix such
  // as "DL/" never is, however short the call after it.
  if (db) {
    // Tries the segments from left to right and the first listed one wins: for "DL/N0CALL/P" it
    // asks for DL, then N0CALL, and does not reach P when N0CALL is a member. A trailing slash
    // gives one empty segment, which is skipped, and then start passes the end of the text.
    std::size_t start = 0;
    while (start <= call.size()) {
      std::size_t end = call.find('/', start);
      if (end == std::string_view::npos) end = call.size();
      const std::string_view seg = util::TrimSpace(call.substr(start, end - start));
      if (!seg.empty() && db->LookupCall(seg)) return util::ToUpper(seg);
      start = end + 1;
    }
  }
  return util::ParseCall(call);
}

PreviousQSOsResult emptyPreviousQSOsResult(const std::optional<sprints::SprintParticipation>& sprint) {
  PreviousQSOsResult r;
  if (sprint) {
    r.sprintActive = true;
    r.sprintType = sprint->sprintType;
    r.sprintLabel = sprints::formatSprintLabel(sprint->sprintType, sprint->startUtc);
  }
  return r;
}

PreviousQSOsResult FindPreviousQSOs(const std::vector<model::QSO>& qsos, const std::vector<std::string>& calls,
                                    const PreviousQSOsQuery& query,
                                    const std::optional<sprints::SprintParticipation>& sprint, const MemberDB* db) {
  std::vector<std::string> terms;
  auto addTerm = [&terms](std::string t) {
    if (std::find(terms.begin(), terms.end(), t) == terms.end()) terms.push_back(std::move(t));
  };
  for (const std::string& c : calls) {
    std::string call = util::Normalize(c);
    // A blank call must not become a term: in a partial search an empty text would match every
    // contact.
    if (call.empty()) continue;
    // Worked out before `call` is moved away below. For a plain call both terms are usually the
    // same, and addTerm keeps one.
    std::string base = extractBaseCall(call, db);
    addTerm(std::move(call));
    addTerm(std::move(base));
  }
  if (terms.empty()) return emptyPreviousQSOsResult(sprint);

  const std::string band = util::NormalizeBand(query.band);
  const bool running = sprint && !sprint->contestId.empty();

  PreviousQSOsResult r;
  std::map<std::string, std::string> lifetime;  // band -> latest date
  std::set<std::string> sprintBands;
  auto matches = [&](std::string_view text) {
    for (const std::string& t : terms) {
      // A partial search accepts any call that begins with the term. Otherwise the equal length
      // turns the same prefix test into a comparison of the whole call.
      if (query.partial ? startsWithUpper(text, t) : (text.size() == t.size() && startsWithUpper(text, t))) {
        return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    // `exclude` is a position in the log. The contact there counts for nothing: no row, no band,
    // no sprint band.
    if (static_cast<std::int64_t>(i) == query.exclude) continue;
    const model::QSO& q = qsos[i];
    const std::string_view call = q.Call.view();
    bool hit = matches(call);
    // Only a portable call has a base call of its own.
    if (!hit && call.find('/') != std::string_view::npos) hit = matches(extractBaseCall(util::ToUpper(call), db));
    if (!hit) continue;

    const std::string qBand = util::NormalizeBand(q.Band.view());
    std::string date = membership::FormatYMD(q.Date);
    if (!qBand.empty()) {
      // Done before the sprintOnly filter below, so the lifetime bands cover all matching contacts
      // even when the rows are limited to the sprint. The dates are year-first text, so comparing
      // the text compares the dates.
      auto [it, fresh] = lifetime.try_emplace(qBand, date);
      if (!fresh && date > it->second) it->second = date;
    }
    const bool inSprint = running && sprints::qsoInActiveSprint(q, sprint);
    if (inSprint && !qBand.empty()) sprintBands.insert(qBand);
    // Without a running sprint sprintOnly has no effect and all matches are listed.
    if (query.sprintOnly && running && !inSprint) continue;

    PreviousQSO p;
    p.index = static_cast<std::int64_t>(i);
    p.date = std::move(date);
    p.time = timeText(q.TimeOn);
    p.call = q.Call.str();
    p.vorq = q.VORQ.str();
    p.band = q.Band.str();
    p.keyType = q.KeyType.str();
    p.event = q.VorqEvent.str();
    // Compared in normalized form; when the query names no band, nothing is marked a dupe.
    p.isDupe = !band.empty() && band == qBand;
    r.qsos.push_back(std::move(p));
  }
  // Newest first; contacts without a date last.
  std::stable_sort(r.qsos.begin(), r.qsos.end(), [](const PreviousQSO& a, const PreviousQSO& b) {
    // Both texts have a fixed width with the largest unit first, so the greater text is the later
    // one. Contacts equal in both keep their log order.
    if (a.date != b.date) return a.date > b.date;
    return a.time > b.time;
  });
  for (auto& [b, d] : lifetime) r.lifetimeBands.push_back({b, d});
  // std::map gave them in band order; the newest first keeps that among equals.
  std::stable_sort(r.lifetimeBands.begin(), r.lifetimeBands.end(),
                   [](const LifetimeBand& a, const LifetimeBand& b) { return a.latestDate > b.latestDate; });
  // The set yields the bands in text order, not by frequency.
  r.sprintWorkedBands.assign(sprintBands.begin(), sprintBands.end());
  r.count = static_cast<std::int64_t>(r.qsos.size());
  r.sprintActive = running;
  if (sprint) {
    r.sprintType = sprint->sprintType;
    r.sprintLabel = sprints::formatSprintLabel(sprint->sprintType, sprint->startUtc);
  }
  return r;
}

// Returns the member's present level when none of the bands has a contact on or after the day it
// was reached. With a level reached on the 10th, a latest contact on the 9th returns the level and
// one on the 10th returns nothing. No member, no such level or no date for it also gives an empty
// text.
std::string newLevelCreditFor(const Member* m, const std::vector<LifetimeBand>& lifetime) {
  if (!m) return {};
  const std::string_view level = m->GetLevel();
  std::optional<membership::Date> since;
  if (level == "D") {
    since = m->DovrDate;
  } else if (level == "H" || level == "HX8") {
    since = m->HalvDate;
  } else if (level == "J") {
    since = m->JorvDate;
  }
  if (!since) return {};
  const std::string sinceText = membership::FormatYMD(since);
  // Looking at the latest date of each band is enough: if that one is too early, so are the others
  // on the band.
  for (const LifetimeBand& b : lifetime) {
    if (b.latestDate >= sinceText) return {};
  }
  return std::string(level);
}

PreviousQSOsResult MemberLogService::GetPreviousQSOsForCall(std::string_view rawCall,
                                                            const PreviousQSOsQuery& query) const {
  // Both are snapshots, read before the log's lock: nothing of another
  // room is called while the log is held.
  const auto sprint = sprint_.activeSprintInfo();
  const membership::MemberDBPtr db = members_.GetMemberDB();
  const std::string call = util::Normalize(rawCall);
  // Turned away before the log is locked; the answer still carries the sprint.
  if (call.empty() || !searchableCall(call)) return emptyPreviousQSOsResult(sprint);

  std::vector<std::string> calls{call};
  const std::string base = extractBaseCall(call, db.get());
  if (base != call) calls.push_back(base);
  // Points into the list that `db` holds, so `db` must stay in scope until the last use of
  // `member`.
  const Member* member = nullptr;
  if (db) {
    member = db->LookupCall(call);
    // The call as entered goes first, so a portable call listed in its own right wins over its
    // base call.
    if (!member && base != call) member = db->LookupCall(base);
    if (member) {
      // Contacts under the member's other calls belong to the same history. A call named twice
      // does no harm, as FindPreviousQSOs drops repeated terms.
      for (std::string& other : db->GetAllRelatedCallsigns(member->Call)) {
        if (other != call) calls.push_back(std::move(other));
      }
    }
  }

  PreviousQSOsResult r;
  // One hold of the read lock for the search and the multiplier walk, so
  // the answer describes one state of the log.
  log_.read([&](const std::vector<model::QSO>& qsos) {
    r = FindPreviousQSOs(qsos, calls, query, sprint, db.get());
    if (!member) return;
    r.memberLevel = std::string(member->GetLevel());
    r.newLevelCredit = newLevelCreditFor(member, r.lifetimeBands);
    if (!r.sprintActive) return;
    const std::string candidate = util::canonicalMultiplierSPC(member->SPC, "");
    // A member without a place that counts cannot bring a new multiplier.
    if (candidate.empty() || candidate == "NONE") return;
    // Walks the whole log rather than the contacts found, because another station may already have
    // given the same multiplier. The first such sprint contact settles it.
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      if (static_cast<std::int64_t>(i) == query.exclude) continue;
      const model::QSO& q = qsos[i];
      if (!sprints::qsoInActiveSprint(q, sprint)) continue;
      // `db` cannot be null here, since `member` was found in it.
      const Member* worked = db->LookupCall(util::Normalize(q.Call.view()));
      if (util::canonicalMultiplierSPC(worked ? std::string_view(worked->SPC) : std::string_view(), q.SPC.view()) ==
          candidate) {
        return;
      }
    }
    r.sprintNewMultiplier = true;
  });
  return r;
}

// ---- the member-number fill ----

namespace {

// Ranks the suffixes none, D, H, J so that the fill can tell a raise from a step down. Unknown
// text ranks with none.
int suffixRank(std::string_view s) {
  if (s == "D") return 1;
  if (s == "H") return 2;
  if (s == "J") return 3;
  return 0;
}

void countSuffix(AddVORQNumbersResult& r, std::string_view suffix) {
  if (suffix == "D") {
    ++r.suffixDovraneCount;
  } else if (suffix == "H") {
    ++r.suffixHalvertCount;
  } else if (suffix == "J") {
    ++r.suffixJorvathCount;
  } else {
    ++r.noSuffixCount;
  }
}

// Takes the suffix held on the day of the contact, not today's. An undated contact gets none, as
// nothing tells which one was held.
std::string suffixOn(const Member& m, const std::optional<model::Date>& date) {
  return date ? getVORQSuffix(m, *date) : std::string();
}

// For these codes fillQSOFromMember leaves State alone, and it does not recompute SPC at its end.
bool territorySPC(std::string_view spc) {
  const std::string s = util::ToUpper(spc);
  return s == "GU" || s == "PR" || s == "VI";
}

// Zero counts are left out: 3 with D and 2 non-members give "; suffixes: 3 D, 2 non-members", and
// with all counts at zero the text is empty.
std::string suffixBreakdownSuffix(const AddVORQNumbersResult& r) {
  std::vector<std::string> parts;
  if (r.suffixDovraneCount > 0) parts.push_back(fmt::format("{} D", r.suffixDovraneCount));
  if (r.suffixHalvertCount > 0) parts.push_back(fmt::format("{} H", r.suffixHalvertCount));
  if (r.suffixJorvathCount > 0) parts.push_back(fmt::format("{} J", r.suffixJorvathCount));
  if (r.noSuffixCount > 0) parts.push_back(fmt::format("{} none", r.noSuffixCount));
  if (r.nonMemberNone > 0) parts.push_back(fmt::format("{} non-members", r.nonMemberNone));
  if (parts.empty()) return {};
  std::string out = "; suffixes: ";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace

// The number is written over whatever the contact had, while the name is filled when blank and
// DXCC when zero. A Country already present is replaced just on a VORQ exchange. The caller must
// copy the contact beforehand and book the change afterwards.
void fillQSOFromMember(model::QSO& q, const Member& m, AddVORQNumbersResult& r) {
  const std::string suffix = suffixOn(m, q.Date);
  q.VORQ = m.VORQNr + suffix;
  countSuffix(r, suffix);
  if (q.Name.empty()) {
    if (!m.Name.empty() && !m.LastName.empty()) {
      q.Name = m.Name + " " + m.LastName;
    } else {
      q.Name = m.Name.empty() ? m.LastName : m.Name;
    }
  }
  // Without an SPC the list does not place the member, so State, Country, DXCC and SPC keep what
  // the contact had.
  if (m.SPC.empty()) return;
  const std::int64_t entity = util::ParseInt64(util::TrimSpace(m.DXCode)).value_or(0);
  switch (entity) {
    // For these entities the member's SPC is a part of the country and goes into State, unless it
    // is one of the territory codes, which go into SPC.
    case 1: case 6: case 9: case 103: case 110: case 166: case 202: case 285: case 291: {
      if (territorySPC(m.SPC)) {
        q.SPC = m.SPC;
      } else {
        q.State = m.SPC;
      }
      std::string_view country;
      // These five are written under one country name; the other four of this case take theirs
      // from the entity table.
      if (entity == 6 || entity == 9 || entity == 110 || entity == 166 || entity == 291) {
        country = "United States";
      } else {
        country = dxcc::EntityName(entity);
      }
      if (!country.empty() && (q.IsVORQExchange || q.Country.empty())) q.Country = country;
      break;
    }
    default:
      // The country by its name, as the contact form writes it: the entity
      // table's, else the member list's; the club's SPC code is no name.
      if (q.IsVORQExchange || q.Country.empty()) {
        if (const std::string_view name = dxcc::EntityName(entity); !name.empty()) {
          q.Country = name;
        } else if (!m.DXEntity.empty()) {
          q.Country = m.DXEntity;
        } else {
          q.Country = m.SPC;
        }
      }
  }
  if (q.DXCC == 0 && entity != 0) q.DXCC = entity;
  // Comes last because it derives SPC from the State and Country settled above. A territory is
  // left out, so the code set above is not replaced.
  if (!territorySPC(m.SPC)) q.SPC = util::ComputeSPC(q.State.view(), q.Country.view());
}

const Member* resolveSKPastMember(const MemberDB* db, std::string_view call) {
  if (!db) return nullptr;
  const std::string c = util::Normalize(call);
  // A call in AmbiguousOthers yields no member rather than a guess.
  if (c.empty() || db->AmbiguousOthers.contains(c)) return nullptr;
  return db->LookupCallPast(c);
}

// The first number counts different pairs of band and member number, with the suffix ignored: 123
// on 20M and 40M and 123D again on 20M make two. The second counts different places. A contact
// without a member number adds to neither; one without a band can still add its place.
std::pair<std::int64_t, std::int64_t> countStoredStats(const std::vector<model::QSO>& qsos) {
  std::set<std::pair<std::string, std::string>> pairs;
  std::set<std::string> spcs;
  for (const model::QSO& q : qsos) {
    const util::VORQParts parts = util::parseVORQ(q.VORQ.view());
    if (parts.number.empty()) continue;
    if (std::string band = util::NormalizeBand(q.Band.view()); !band.empty()) pairs.emplace(std::move(band), parts.number);
    // Counted as the statistics count: a DX country once, by its entity,
    // however the contact spells it. The stored SPC only stands in when
    // the state and country name none.
    std::string spc = logstore::CountedSPC(q.State.view(), q.Country.view(), q.DXCC);
    if (spc.empty() || spc == "UNK") spc = util::ToUpper(util::TrimSpace(q.SPC.view()));
    if (!spc.empty() && spc != "UNK") spcs.insert(std::move(spc));
  }
  return {static_cast<std::int64_t>(pairs.size()), static_cast<std::int64_t>(spcs.size())};
}

// Sends each CW contact down one of three paths: one marked NONE is checked against past calls,
// one with a number may have its suffix raised, and a blank one gets the full fill. The caller
// must hold the log's write lock, as contacts are changed in place.
AddVORQNumbersResult fillVORQNumbers(std::vector<model::QSO>& qsos, const MemberDB& db, std::string_view scope,
                                     const MembersLogAccess::EditedFn& edited) {
  AddVORQNumbersResult r;
  r.success = true;
  std::tie(r.beforeQsoCount, r.beforeSpcCount) = countStoredStats(qsos);
  const bool vorqOnly = scope == "vorq-only";
  // Every change passes through here once, after the contact was altered, which keeps the flag,
  // the caller's record, the index list and the count in step.
  auto book = [&](std::size_t i, const model::QSO& before) {
    qsos[i].Modified = true;
    edited(i, before);
    r.updatedIndices.push_back(static_cast<std::int64_t>(i));
    ++r.updated;
  };
  for (std::size_t i = 0; i < qsos.size(); ++i) {
    ++r.processed;
    model::QSO& q = qsos[i];
    if (util::ToUpper(q.Mode.view()) != "CW") {
      ++r.skippedNonCW;
      continue;
    }
    // `q` refers into the log itself, so the earlier state must be copied before any path below
    // writes to it.
    const model::QSO before = q;
    const std::string_view number = util::TrimSpace(q.VORQ.view());
    if (util::EqualFoldASCII(number, "NONE")) {
      if (const Member* m = resolveSKPastMember(&db, q.Call.view())) {
        fillQSOFromMember(q, *m, r);
        book(i, before);
      } else {
        ++r.skippedNone;
      }
      continue;
    }
    if (!q.VORQ.empty()) {
      const util::VORQParts parts = util::parseVORQ(q.VORQ.view());
      const Member* m = db.LookupCallUnique(q.Call.view());
      // The suffix is touched just when the list confirms the stored number for this call. An
      // unknown or ambiguous call, or another number, leaves the contact alone.
      if (parts.number.empty() || !m || m->VORQNr != parts.number) {
        ++r.suffixUnchanged;
        continue;
      }
      const std::string suffix = suffixOn(*m, q.Date);
      // A suffix is raised, never lowered.
      if (suffixRank(suffix) < suffixRank(parts.suffix)) {
        ++r.suffixUnchanged;
        continue;
      }
      std::string next = m->VORQNr + suffix;
      // Equal suffixes pass the rank test above: 123D with D held gives the same text and is not
      // booked, while 123 with D held becomes 123D.
      if (next == q.VORQ.view()) {
        ++r.suffixUnchanged;
        continue;
      }
      q.VORQ = next;
      ++r.suffixAdded;
      countSuffix(r, suffix);
      book(i, before);
      continue;
    }
    // Reached for blank numbers alone, so the scope does not limit the NONE check or the suffix
    // raise above.
    if (vorqOnly && !q.IsVORQExchange) {
      ++r.skippedNonVORQ;
      continue;
    }
    const Member* m = db.LookupCallUnique(q.Call.view());
    // The call is listed, but not for one member alone. Set before an inactive member is dropped
    // on the next line, so such a station can still end as NONE instead of staying open.
    const bool ambiguous = !m && db.LookupCall(q.Call.view());
    if (m && m->IsInactive()) m = nullptr;
    // Gives a call without an active member a second chance, through the past calls.
    if (!m) m = resolveSKPastMember(&db, q.Call.view());
    if (m) {
      fillQSOFromMember(q, *m, r);
    } else if (ambiguous) {
      // Several members may be meant: "NONE" would mark the station a
      // non-member for good, so the number stays open for a later list.
      ++r.skippedNotFound;
      continue;
    } else {
      q.VORQ = "NONE";
      ++r.nonMemberNone;
    }
    book(i, before);
  }
  if (r.updated == 0) r.updatedIndices.clear();
  // Counted again over the whole log, so that the before and after figures show what the fill
  // gained.
  std::tie(r.afterQsoCount, r.afterSpcCount) = countStoredStats(qsos);
  const char* noun = r.updated == 1 ? "QSO" : "QSOs";
  if (r.suffixAdded > 0) {
    // With 5 contacts updated, 2 of them by suffix, this reads "Updated 5 QSOs (3 new, 2 suffixes
    // updated)". Those marked NONE count among the new ones.
    r.message = fmt::format("Updated {} {} ({} new, {} {} updated)", r.updated, noun, r.updated - r.suffixAdded,
                            r.suffixAdded, r.suffixAdded == 1 ? "suffix" : "suffixes");
  } else {
    r.message = fmt::format("Updated {} {}", r.updated, noun);
  }
  if (r.updated > 0) r.message += suffixBreakdownSuffix(r);
  return r;
}

AddVORQNumbersResult MemberLogService::AddVORQNumbersToLog(std::string_view scope) {
  // Fetched before the log is locked, as in the search, so that the members room is not called
  // under the lock.
  const membership::MemberDBPtr db = members_.GetMemberDB();
  AddVORQNumbersResult r;
  log_.change([&](std::vector<model::QSO>& qsos, const MembersLogAccess::EditedFn& edited) {
    // Tested before the member list, so an empty log is a success even while no list is loaded. A
    // missing list leaves success false and the log unchanged.
    if (qsos.empty()) {
      r.success = true;
      r.message = "No QSOs in log";
      return;
    }
    if (!db) {
      r.message = "Membership database not loaded";
      return;
    }
    r = fillVORQNumbers(qsos, *db, scope, edited);
  });
  return r;
}

}  // namespace vorq::app
