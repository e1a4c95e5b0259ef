#pragma once
// What other rooms may use of the awards room: the application's own award
// rules, the first day each award counts; the award logs as the log room
// hands them over, and which of them is the award log.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "awards/rules.hpp"
#include "model/qso.hpp"

namespace vorq::app {

// The start dates the application's award computations use, copied at
// start-up from the award package's table by key. A missing date filters
// nothing.
struct AwardRules {
  std::optional<awards::Date> halvertStart;
  std::optional<awards::Date> jorvathStart;
  std::optional<awards::Date> dxqStart;
  std::optional<awards::Date> dxcStart;
  std::optional<awards::Date> prefixStart;
  std::optional<awards::Date> ragChewStart;
  std::optional<awards::Date> tlvStart;
  std::optional<awards::Date> wasDStart;
  std::optional<awards::Date> wasHStart;
  std::optional<awards::Date> wasJStart;
};

// The ten start dates of the award package, each under its key ("Halvert",
// "Jorvath", "DXQ", "DXC", "Prefix", "RagChew", "TLV", "WASD", "WASH",
// "WASJ").
AwardRules AwardRulesFromStarts();

// The change counts of the open log and of the award-log slot: equal stamps
// taken before two reads mean both reads saw the same logs.
struct AwardLogsStamp {
  std::uint64_t open = 0, slot = 0;
  friend bool operator==(const AwardLogsStamp&, const AwardLogsStamp&) = default;
};

// What the awards ask of the log room: both logs, read under the award
// locks (the award-log slot's read lock, then the open log's), held for the
// whole call. `alternate` is null when no alternate award log is loaded.
class AwardLogAccess {
 public:
  virtual ~AwardLogAccess() = default;
  using Reader = std::function<void(const model::LogFile* alternate, const model::LogFile& open)>;
  // f must not call back into the log.
  virtual void readAwardLogs(const Reader& f) const = 0;
  // The skipped-contact list a status computation refills.
  virtual void clearSkippedQSOs() const = 0;
  virtual void trackSkippedQSO(const model::QSO& q, std::string_view reason) const = 0;
  // The logs' change counts, read without their locks. None when the logs
  // cannot tell: then nothing computed from them may be kept for later.
  virtual std::optional<AwardLogsStamp> changeStamp() const { return std::nullopt; }
};

// No logs: an empty open log.
class NullAwardLogAccess final : public AwardLogAccess {
 public:
  void readAwardLogs(const Reader& f) const override { f(nullptr, model::LogFile{}); }
  void clearSkippedQSOs() const override {}
  void trackSkippedQSO(const model::QSO&, std::string_view) const override {}
};

// Both paths name the same file: false when either is empty. Letter case
// counts: on this system two names that differ in case are two files.
bool samePath(const std::string& a, const std::string& b);

// The award log: the alternate log when one is loaded and it is not the
// open log's own file, else the open log.
struct AwardLogChoice {
  const model::LogFile* log = nullptr;
  bool alternate = false;
};
AwardLogChoice ChooseAwardLog(const model::LogFile* alternate, const model::LogFile& open);

}  // namespace vorq::app

// For start-up and the wiring (VORQ_APP_WIRING): the room's services and
// the modules that serve them. Other rooms never read them through here.
#ifdef VORQ_APP_WIRING
#include "app/awards/award_common.hpp"
#include "app/awards/awards_service.hpp"
#include "app/awards/aspen_status.hpp"
#include "app/awards/qrp_status.hpp"
#include "app/awards/ragchew_status.hpp"
#include "app/awards/was_status.hpp"
#include "app/awards/vaunt.hpp"
#include "app/awards/full_progress.hpp"
#include "app/awards/award_log.hpp"
#include "app/awards/award_log_routes.hpp"
#include "app/awards/awards_modules.hpp"
#endif
