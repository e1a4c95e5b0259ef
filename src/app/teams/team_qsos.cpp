// The team's contacts as the merge, the state and the scoreboard read them:
// one teammate's record off the wire, and the contacts of an event window
// from the open team log or, while it is not open, from its file.
#include <fstream>

#include "adif/reader.hpp"
#include "app/teams/teams_service.hpp"
#include "logger/logger.hpp"
#include "sprints/calendar.hpp"
#include "util/text.hpp"

namespace vorq::app::teams {

std::optional<model::QSO> teamsParseWireRecord(std::string_view text) {
  // A teammate's record is one contact without a header; anything else (two
  // records, none, a blank call) is not something the team log can hold.
  adif::ParseResult r = adif::ParseText(text, false);
  if (!r.adif || r.log.QSOs.size() != 1) return std::nullopt;
  model::QSO& q = r.log.QSOs.front();
  if (util::TrimSpace(q.Call).empty()) return std::nullopt;
  return std::move(q);
}

namespace {

bool inWindow(const model::QSO& q, util::SysTime start, util::SysTime end) {
  const auto t = sprints::qsoDateTimeUTC(q);
  return t && *t >= start && *t < end;
}

}  // namespace

TeamsSessionQSOs TeamsService::teamsSessionQSOs(util::SysTime start, util::SysTime end) const {
  TeamsSessionQSOs out;
  if (teamsOneLogActive()) {
    env_.log->read([&](const model::LogFile& l) {
      for (const model::QSO& q : l.QSOs)
        if (inWindow(q, start, end)) out.qsos.push_back(q);
    });
    out.ok = true;
    return out;
  }
  out.fromDisk = true;
  const std::string path = teamsActiveTeamLogPath();
  if (path.empty()) return out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  auto r = adif::parseReaderInternal(in, false);
  if (!r) {
    logger::Printf("teams: team log unreadable: {}", r.error().message());
    return out;
  }
  for (model::QSO& q : r->log.QSOs)
    if (inWindow(q, start, end)) out.qsos.push_back(std::move(q));
  out.ok = true;
  return out;
}

bool TeamsService::teamsOwnDeletePending(std::string_view id) const {
  util::MutexLock lk(outMu_);
  return pendingDeletes_.contains(id);
}

}  // namespace vorq::app::teams
