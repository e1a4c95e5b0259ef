#pragma once
// The alternate award log: an ADIF file the user loads beside the open log
// so that the awards are computed from it, checked before loading, cleared,
// and described together with the open log.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/qso.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vorq::app {

// What the award log asks of the log room. The slot is shared with the
// spot side's watch log.
class AwardLogSlot {
 public:
  virtual ~AwardLogSlot() = default;
  // Reads an ADIF file as a log without installing it.
  virtual util::Result<model::LogFile> readLogFile(const std::string& path) const = 0;
  // Installs the log in the slot; none empties it.
  virtual void setAlternate(std::optional<model::LogFile> log) = 0;
  // f runs under the slot's read lock alone, on its log (null when empty).
  virtual void readAlternate(const std::function<void(const model::LogFile*)>& f) const = 0;
  // f runs under the open log's read lock alone.
  virtual void readOpen(const std::function<void(const model::LogFile&)>& f) const = 0;
};

// No log room: nothing can be read, the open log is empty.
class NullAwardLogSlot final : public AwardLogSlot {
 public:
  util::Result<model::LogFile> readLogFile(const std::string&) const override {
    return util::fail("no award log can be read");
  }
  void setAlternate(std::optional<model::LogFile>) override {}
  void readAlternate(const std::function<void(const model::LogFile*)>& f) const override { f(nullptr); }
  void readOpen(const std::function<void(const model::LogFile&)>& f) const override { f(model::LogFile{}); }
};

struct callCount {
  std::string call;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(callCount, (), (call, count))

// The station call of each contact (else its operator call), trimmed and in
// upper case, counted: most first, equal counts by call.
std::vector<callCount> stationCallCounts(std::span<const model::QSO> qsos);

struct loadReq {
  std::string filePath;
};
BOOST_DESCRIBE_STRUCT(loadReq, (), (filePath))
using validateReq = loadReq;

struct loadResp {
  bool success = false;
  std::string message;
  std::int64_t qsoCount = 0;
  std::string filePath;
};
BOOST_DESCRIBE_STRUCT(loadResp, (), (success, message, qsoCount, filePath))

struct validateResp {
  bool success = false;
  std::string message;
  std::int64_t qsoCount = 0;
  std::optional<std::vector<callCount>> operators;
};
BOOST_DESCRIBE_STRUCT(validateResp, (), (success, message, qsoCount, operators))

struct infoResp {
  bool usingAlternate = false;
  std::string filePath;
  std::int64_t qsoCount = 0;
  std::vector<callCount> operators;
  std::string activeLogPath;
  std::int64_t activeLogQsoCount = 0;
};
BOOST_DESCRIBE_STRUCT(infoResp, (), (usingAlternate, filePath, qsoCount, operators, activeLogPath, activeLogQsoCount))

class AwardLogService {
 public:
  explicit AwardLogService(std::shared_ptr<AwardLogSlot> slot);

  // Reads and installs the file; a failure leaves the award log in place.
  loadResp LoadAwardLog(const loadReq& req);
  // Reads the file and counts its stations; installs nothing.
  validateResp ValidateAwardLog(const validateReq& req) const;
  void ClearAwardLog();
  infoResp AwardLogInfo() const;

  // The file read as an award log: the path must be usable and, when it
  // exists, name a regular file (not a folder, device or pipe).
  util::Result<model::LogFile> readAwardLogFile(const std::string& path) const;

 private:
  std::shared_ptr<AwardLogSlot> slot_;
};

}  // namespace vorq::app
