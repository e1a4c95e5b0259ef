/*
 * Plain data carriers for what the journal handlers answer, described to Boost.Describe so that
 * they can be turned into JSON by member name. The three result structs start out as failures, so
 * an early return has to set only the message.
 */
#pragma once
// The records the journal routes answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "logstore/sessions.hpp"
#include "util/json.hpp"

namespace vorq::app {

struct SessionListResult {
  bool success = false;
  std::string message;
  std::optional<std::vector<logstore::SessionInfo>> sessions;  // null when there is none
};
BOOST_DESCRIBE_STRUCT(SessionListResult, (), (success, message, sessions))

struct MissingQSO {
  // "YYYY-MM-DD", or empty when the contact's date does not format to eight characters.
  std::string date;
  std::string timeOn;
  std::string call;
  std::string band;
  std::string mode;
  std::string vorq;
  std::string name;
  std::string country;
  std::string removed;
  // The logstore::QsoKey of the contact; a restore request sends it back to choose this contact.
  std::string key;
};
BOOST_DESCRIBE_STRUCT(MissingQSO, (), (date, timeOn, call, band, mode, vorq, name, country, removed, key))
VORQ_JSON_OMIT_EMPTY(MissingQSO, "removed")

struct MissingQSOsResult {
  bool success = false;
  std::string message;
  std::optional<std::vector<MissingQSO>> missing;  // [] on success without entries, null on failure
  // Equals the size of missing on success.
  std::int64_t count = 0;
  bool matched = false;
};
BOOST_DESCRIBE_STRUCT(MissingQSOsResult, (), (success, message, missing, count, matched))

struct RestoreResult {
  bool success = false;
  std::string message;
  std::int64_t restored = 0;
};
BOOST_DESCRIBE_STRUCT(RestoreResult, (), (success, message, restored))

}  // namespace vorq::app
