/*
 * Runs zenity and waits for it, or writes the text to standard error when no dialog can be
 * started.
 */
#include "platform/message_box.hpp"

#include <unistd.h>

#include <string>

#include "platform/desktop.hpp"
#include "platform/spawn.hpp"

namespace vorq::platform {

void ShowErrorDialog(std::string_view title, std::string_view text, bool alreadyOnStderr) {
  if (displayAvailable()) {
    // Without --no-markup zenity would read "<" or "&" in the text as markup. The arguments go as
    // a list, so blanks need no quoting.
    auto child = startProcess({"zenity", "--error", "--no-markup", "--title=" + std::string(title),
                               "--text=" + std::string(text)},
                              SpawnOptions{.newProcessGroup = true, .discardOutput = true});
    if (child) {
      (*child)->wait();  // modal: returns when the box is dismissed
      return;
    }
  }
  if (alreadyOnStderr) return;
  std::string out = std::string(text) + "\n";
  (void)!::write(2, out.data(), out.size());
}

}  // namespace vorq::platform
