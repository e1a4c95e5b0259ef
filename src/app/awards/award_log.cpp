/*
 * Counts contacts per station and runs the alternate award log through a slot. Load and validate
 * share one guarded read, readAwardLogFile, which rejects an unusable path or a non-regular file
 * before the slot's reader sees it. Only a successful load goes on to install the result. The info
 * call reads the open log and the slot in turn and falls back to the open log when the slot is
 * empty.
 */
#include "app/awards/award_log.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "util/text.hpp"
#include "web/api.hpp"

namespace vorq::app {

std::vector<callCount> stationCallCounts(std::span<const model::QSO> qsos) {
  std::map<std::string, std::int64_t, std::less<>> counts;
  for (const model::QSO& q : qsos) {
    std::string call = util::ToUpper(util::TrimSpace(std::string_view(q.StationCallsign)));
    // The operator's call stands in when the station call is blank after trimming: station "  "
    // with operator "QX2AB" counts for QX2AB.
    if (call.empty()) call = util::ToUpper(util::TrimSpace(std::string_view(q.Operator)));
    // A contact with neither call is left out, so the counts can add up to less than the number of
    // contacts.
    if (call.empty()) continue;
    ++counts[call];
  }
  std::vector<callCount> out;
  out.reserve(counts.size());
  for (auto& [call, n] : counts) out.push_back({call, n});
  // The map gave byte order; the sort keeps it among equal counts.
  std::stable_sort(out.begin(), out.end(), [](const callCount& a, const callCount& b) { return a.count > b.count; });
  return out;
}

AwardLogService::AwardLogService(std::shared_ptr<AwardLogSlot> slot) : slot_(std::move(slot)) {
  // The other methods use slot_ without a null check, so a missing slot is replaced here once.
  if (!slot_) slot_ = std::make_shared<NullAwardLogSlot>();
}

util::Result<model::LogFile> AwardLogService::readAwardLogFile(const std::string& path) const {
  if (auto problem = web::pathProblem("filePath", path)) return util::fail(*problem);
  namespace fs = std::filesystem;
  std::error_code ec;
  // With an error_code, status reports failure in its result instead of throwing. It follows
  // symbolic links, so a link to a regular file passes.
  const fs::file_status st = fs::status(path, ec);
  // A missing file is left to the reader, which names the system's error.
  if (fs::exists(st) && !fs::is_regular_file(st)) return util::fail(fmt::format("{} is not a regular file", path));
  return slot_->readLogFile(path);
}

loadResp AwardLogService::LoadAwardLog(const loadReq& req) {
  if (req.filePath.empty()) return {.success = false, .message = "No file path provided"};
  auto log = readAwardLogFile(req.filePath);
  if (!log) return {.success = false, .message = "Failed to load file: " + log.error().message()};
  // Taken before the move below, after which the log's contacts can no longer be relied on.
  const auto count = static_cast<std::int64_t>(log->QSOs.size());
  slot_->setAlternate(std::move(*log));
  return {.success = true,
          .message = "Loaded alternate log for award processing",
          .qsoCount = count,
          .filePath = req.filePath};
}

validateResp AwardLogService::ValidateAwardLog(const validateReq& req) const {
  // A path of blanks counts as none here, while LoadAwardLog tests for an empty string and leaves
  // blanks to the path check.
  if (util::TrimSpace(req.filePath).empty()) return {.success = false, .message = "No file path provided"};
  auto log = readAwardLogFile(req.filePath);
  if (!log) return {.success = false, .message = "Failed to load file: " + log.error().message()};
  return {.success = true,
          .message = "",
          .qsoCount = static_cast<std::int64_t>(log->QSOs.size()),
          .operators = stationCallCounts(log->QSOs)};
}

void AwardLogService::ClearAwardLog() { slot_->setAlternate(std::nullopt); }

infoResp AwardLogService::AwardLogInfo() const {
  infoResp out;
  // Never both locks at once: the open log first, then the slot.
  slot_->readOpen([&](const model::LogFile& open) {
    out.activeLogPath = open.FilePath;
    out.activeLogQsoCount = static_cast<std::int64_t>(open.QSOs.size());
  });
  slot_->readAlternate([&](const model::LogFile* alternate) {
    if (!alternate) return;
    out.usingAlternate = true;
    out.filePath = alternate->FilePath;
    out.qsoCount = static_cast<std::int64_t>(alternate->QSOs.size());
    // Counted inside the callback, because the pointer is lent under the slot's lock.
    out.operators = stationCallCounts(alternate->QSOs);
  });
  // An installed log wins even when it holds no contacts; the test is whether there is one, not
  // its size.
  if (out.usingAlternate) return out;
  slot_->readOpen([&](const model::LogFile& open) {
    out.filePath = open.FilePath;
    out.qsoCount = static_cast<std::int64_t>(open.QSOs.size());
    out.operators = stationCallCounts(open.QSOs);
  });
  return out;
}

}  // namespace vorq::app
