// The team's contacts as the merge, the state and the scoreboard read them:
// one teammate's record off the wire, and the contacts of an event window
// from the open team log or, while it is not open, from its file.
#include <filesystem>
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

TeamsService::SessionQSOsRead TeamsService::teamsVisitSessionQSOs(
    util::SysTime start, util::SysTime end, const std::function<void(const model::QSO&)>& f) const {
  if (teamsOneLogActive()) {
    env_.log->read([&](const model::LogFile& l) {
      for (const model::QSO& q : l.QSOs)
        if (inWindow(q, start, end)) f(q);
    });
    return {.fromDisk = false, .ok = true};
  }
  const std::string path = teamsActiveTeamLogPath();
  if (path.empty()) return {.fromDisk = true, .ok = false};
  util::MutexLock lk(diskMu_);
  // The file is read again only when it changed since the last reading.
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(path, ec);
  const auto size = ec ? 0 : std::filesystem::file_size(path, ec);
  if (ec) {
    disk_.reset();
    return {.fromDisk = true, .ok = false};
  }
  if (!disk_ || disk_->path != path || disk_->mtime != mtime || disk_->size != size) {
    disk_.reset();
    std::ifstream in(path, std::ios::binary);
    if (!in) return {.fromDisk = true, .ok = false};
    auto r = adif::parseReaderInternal(in, false);
    if (!r) {
      logger::Printf("teams: team log unreadable: {}", r.error().message());
      return {.fromDisk = true, .ok = false};
    }
    disk_ = DiskTeamLog{.path = path, .mtime = mtime, .size = size, .qsos = std::move(r->log.QSOs)};
  }
  for (const model::QSO& q : disk_->qsos)
    if (inWindow(q, start, end)) f(q);
  return {.fromDisk = true, .ok = true};
}

TeamsSessionQSOs TeamsService::teamsSessionQSOs(util::SysTime start, util::SysTime end) const {
  TeamsSessionQSOs out;
  const SessionQSOsRead r = teamsVisitSessionQSOs(start, end, [&](const model::QSO& q) { out.qsos.push_back(q); });
  out.fromDisk = r.fromDisk;
  out.ok = r.ok;
  return out;
}

}  // namespace vorq::app::teams
