#pragma once
// The window messages the core owns: the registration's start messages, the
// start data a window asks for, the closing of windows, and
// the relays between windows that are plain plumbing.
#include <string>
#include <string_view>

#include "app/core/core_modules.hpp"
#include "web/window_messages.hpp"

namespace vorq::app {

void addCoreWindowMessages(web::WindowMessages& table, Kernel kernel, CoreService& core, const CoreLinks& links);

// Relays between windows: each message goes on, unchanged, to the windows
// it is for.
void addWindowRelays(web::WindowMessages& table);

// The file name of a log path without folder and extension; empty for "".
std::string logFilenameStem(std::string_view path);

}  // namespace vorq::app
