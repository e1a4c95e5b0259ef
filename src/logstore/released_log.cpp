/*
 * Swaps the open log for an empty one and later loads it back from its file. The release records
 * path, file time, sort order and the empty log's generation; the restore compares file time and
 * generation with these before it installs anything.
 */
#include "logstore/released_log.hpp"

#include <fstream>
#include <utility>

#include "adif/reader.hpp"
#include "logstore/dx_state.hpp"

namespace vorq::logstore {

std::optional<ReleasedLog> ReleaseSavedLog(OpenLog& open) {
  // Checks and swap share one Change, so no edit can slip in between them.
  return open.Change([](auto& v) -> std::optional<ReleasedLog> {
    const model::LogFile& log = v.log();
    if (log.Modified || v.changes().StillModified() || log.FilePath.empty() || !log.FileModTime) return std::nullopt;
    if (StatModTime(log.FilePath) != log.FileModTime) return std::nullopt;
    // Copied before Install, because log refers to the very log that Install replaces.
    ReleasedLog r{log.FilePath, log.FileModTime, v.sortField(), v.sortOrder(), 0};
    r.generation = v.Install(model::LogFile{});
    return r;
  });
}

bool RestoreReleasedLog(OpenLog& open, const ReleasedLog& released) {
  if (StatModTime(released.path) != released.modTime) return false;
  std::ifstream in(released.path, std::ios::binary);
  if (!in) return false;
  auto parsed = adif::parseReaderInternal(in, false);
  if (!parsed) return false;
  model::LogFile log = std::move(parsed->log);
  clearDXCountryStates(log.QSOs);
  log.FilePath = released.path;
  log.FileModTime = released.modTime;
  return open.Change([&](auto& v) {
    // The file was parsed outside the lock, so another log may have been installed or contacts
    // added to the empty one meanwhile.
    if (v.generation() != released.generation || !v.qsos().empty()) return false;
    v.Install(std::move(log));
    // The sort is stable, so contacts equal under the second key stay in date order.
    v.SetSortOrder("date", 1);
    v.Resort();
    if (released.sortField != "date" || released.sortOrder != 1) {
      v.SetSortOrder(released.sortField, released.sortOrder);
      v.Resort();
    }
    return true;
  });
}

}  // namespace vorq::logstore
