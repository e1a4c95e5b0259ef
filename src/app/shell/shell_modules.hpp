#pragma once
// The modules of this room, made by the wiring.
#include <memory>

#include "app/kernel/module.hpp"
#include "app/shell/api.hpp"

namespace vorq::app {

class ShellService;

// What the shell asks of other rooms; the wiring hands in each room's real
// implementation or the Null one beside the interface. None may be null.
struct ShellLinks {
  std::shared_ptr<const LogLocations> logs;
  // The skimmer map's tile address, handed to the pages with the constants.
  std::string mapTilesURL;
};

// The desktop shell: identity and clock, child windows and their placement,
// file and folder dialogs, links, the client and diagnostic logs, the exit
// and the release check.
std::unique_ptr<Module> MakeShellModule(std::shared_ptr<ShellService> shell, ShellLinks links);

}  // namespace vorq::app
