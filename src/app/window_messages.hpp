#pragma once
// The messages today's windows send, registered on the window-message table
// (web/window_messages.hpp): registration follow-ups, start data, focus
// requests, relays between windows and the main window's goodbye.
//
// Work that belongs to areas of the program outside the core goes through
// `WindowSeams`; an empty seam means that feature is absent, and the message
// then does nothing (or sends nothing) for it. The seams are read at each
// message, so start-up may fill them after the registration.
#include "web/window_messages.hpp"
#include "web/ws_hub.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorq::app {

struct WindowSeams {
  // Clock skew of the application clock in whole milliseconds.
  std::function<std::int64_t()> clockSkewMs;
  // "request-data" "init": the settings copy as JSON, and the last used
  // frequency and band.
  std::function<boost::json::value()> settingsCopy;
  std::function<std::string()> settingsCallsign;
  std::function<std::string()> lastUsedFreq;
  std::function<std::string()> lastUsedBand;
  // Member number with its level suffix for a call, empty when not a member.
  std::function<std::string(const std::string& call)> memberNumberFor;
  // "request-data" "settings-init": the settings answer and the open log path.
  std::function<boost::json::value()> settingsResponse;
  std::function<std::string()> openLogPath;
  // A main window registered: the current active-sprint answer.
  std::function<boost::json::value()> activeSprint;
  // A skimmer window registered (sked poller, cached entries, sprint lock,
  // roster notice, spot-feed status to this connection).
  std::function<void(web::WSHub&, const web::WSClientPtr&)> skimmerRegistered;
  // A tgm window registered.
  std::function<void()> tgmRegistered;
  // Bring every child window to the front (runs on its own task).
  std::function<void()> focusAllWindows;
  std::function<void()> clearTGMLiveSlots;
  std::function<void(bool front)> teamsWindowFocus;
  std::function<void(const std::string& call, std::int64_t id)> teamsDMSeen;
};

// Registers every message of today's windows on `table`. `seams` must
// outlive the table.
void addWindowMessages(web::WindowMessages& table, const WindowSeams& seams);

// The file name of a log path without folder and extension; empty for "".
std::string logFilenameStem(std::string_view path);

}  // namespace vorq::app
