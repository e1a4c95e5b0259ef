#pragma once
// What the core asks of other rooms, and what they may use of it. The core
// owns each interface below; a Null implementation sits beside it, and
// the wiring hands the core the real one of the room that has it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "app/core/identity.hpp"
#include "model/qso.hpp"
#include "sprints/participation.hpp"
#include "util/json.hpp"
#include "util/member_number.hpp"

namespace vorq::app {

// The sprint banner's state: the sprint that runs now, or a joined one about
// to start.
struct ActiveSprintResult {
  bool active = false;
  std::string sprintType;
  std::string message;
  std::string endTime;
  std::int64_t secondsRemaining = 0;
  bool preWindow = false;
  std::string startTime;
  std::int64_t secondsToStart = 0;
  std::string themeName;
};
BOOST_DESCRIBE_STRUCT(ActiveSprintResult, (),
                      (active, sprintType, message, endTime, secondsRemaining, preWindow, startTime,
                       secondsToStart, themeName))
VORQ_JSON_OMIT_EMPTY(ActiveSprintResult, "preWindow", "startTime", "secondsToStart", "themeName")

// The path of the open log, empty when none is open or it was never saved
// (the settings window offers the log's own name among its choices).
class OpenLogName {
 public:
  virtual ~OpenLogName() = default;
  virtual std::string openLogPath() const = 0;
};
class NullOpenLogName final : public OpenLogName {
 public:
  std::string openLogPath() const override { return {}; }
};

// The sprint bonus station and its extra points, kept in the open log's
// header (the sprint settings route reads and changes them; a change is
// saved with the log).
struct SprintBonus {
  std::string station;
  std::int64_t points = 0;
};
class LogSprintBonus {
 public:
  virtual ~LogSprintBonus() = default;
  virtual SprintBonus sprintBonus() const = 0;
  virtual void setSprintBonus(const SprintBonus& bonus) = 0;
};
// No log: no bonus station, and a change has nowhere to go.
class NullLogSprintBonus final : public LogSprintBonus {
 public:
  SprintBonus sprintBonus() const override { return {}; }
  void setSprintBonus(const SprintBonus&) override {}
};

// The sprint that runs now (the banner of the main window and the route).
class ActiveSprint {
 public:
  virtual ~ActiveSprint() = default;
  virtual ActiveSprintResult activeSprint() const = 0;
};
// No sprint calendar: no sprint runs or is joined.
class NullActiveSprint final : public ActiveSprint {
 public:
  ActiveSprintResult activeSprint() const override { return {}; }
};

// The sprint the operator has joined and not left, open now by the
// application clock; the sprint room has the real one.
class SprintInfo {
 public:
  virtual ~SprintInfo() = default;
  virtual std::optional<sprints::SprintParticipation> activeSprintInfo() const = 0;
};
// No sprint calendar: no sprint runs.
class NullSprintInfo final : public SprintInfo {
 public:
  std::optional<sprints::SprintParticipation> activeSprintInfo() const override { return std::nullopt; }
};

// The users of the stored QRZ credential, as the core's settings and the
// data-folder move see them; the lookups room has the real ones.
class QRZCredentialUsers {
 public:
  virtual ~QRZCredentialUsers() = default;
  // The stored QRZ password was saved or forgotten (or failed to be), or the
  // data folder moved: the lookups forget their client and answers.
  virtual void qrzCredentialsChanged() = 0;
  // Whether a QRZ grid fill runs (a data-folder move waits for it to end).
  virtual bool qrzFillRunning() const = 0;
};
// No lookups: nobody to tell, no fill running.
class NullQRZCredentialUsers final : public QRZCredentialUsers {
 public:
  void qrzCredentialsChanged() override {}
  bool qrzFillRunning() const override { return false; }
};

// What a move of the data folder asks of the desktop shell; the shell room
// has the real one.
class DataFolderShell {
 public:
  virtual ~DataFolderShell() = default;
  // Hands over the single-instance lock's release for the new folder and
  // answers the old folder's (the move calls it once it committed).
  virtual std::function<void()> swapSingleInstanceRelease(std::function<void()> release) = 0;
  // The data folder moved: the diagnostic log reopens in the new logs folder
  // when it was on, and the crash log goes there too.
  virtual void followDataFolder() = 0;
};
// No shell: the lock's release is kept until the next swap, no log follows.
class NullDataFolderShell final : public DataFolderShell {
 public:
  std::function<void()> swapSingleInstanceRelease(std::function<void()> release) override {
    std::swap(release, release_);
    return release;
  }
  void followDataFolder() override {}

 private:
  std::function<void()> release_;
};

// The member list as the other rooms see it; the members room has the real
// one.
class MemberNumbers {
 public:
  virtual ~MemberNumbers() = default;
  // The member number, with its level suffix, of the one member who holds a
  // call; empty when the call is no member's.
  virtual std::string memberNumberFor(const std::string& call) const = 0;
  // The plain member number of the one member who holds the call; nothing
  // without a member list or when several members share the call.
  virtual std::optional<std::string> uniqueMemberNumberForCall(const std::string& call) const = 0;
  // The member number credited to a contact; empty when none.
  virtual std::string memberNumberOfContact(const model::QSO& q) const = 0;
};
// No member list: nobody is a member, and a contact's number is the logged
// one (parsed).
class NullMemberNumbers final : public MemberNumbers {
 public:
  std::string memberNumberFor(const std::string&) const override { return {}; }
  std::optional<std::string> uniqueMemberNumberForCall(const std::string&) const override { return std::nullopt; }
  std::string memberNumberOfContact(const model::QSO& q) const override { return util::ParseVORQNumber(q.VORQ); }
};

}  // namespace vorq::app

// For start-up and the wiring (VORQ_APP_WIRING): the room's service and
// module.
#ifdef VORQ_APP_WIRING
#include "app/core/core_modules.hpp"
#include "app/core/core_service.hpp"
#endif
