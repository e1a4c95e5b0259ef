#pragma once
// Modal message boxes: zenity when a display is there, else the standard
// error stream.
#include <string_view>

namespace vorq::platform {

// Shows an error box with the title and text and returns when the user
// dismisses it. Without a display (or zenity) the text goes to standard
// error instead, unless the caller has written it there already.
void ShowErrorDialog(std::string_view title, std::string_view text, bool alreadyOnStderr = false);

}  // namespace vorq::platform
