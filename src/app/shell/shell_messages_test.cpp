// The shell's window messages on a table of fake windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/shell_modules.hpp"
#include "app/shell/shell_service.hpp"
#include "web/ws_test_support.hpp"

namespace vorq::app {
namespace {

using web::testing::FakeConn;
using ::testing::ElementsAre;
namespace json = boost::json;

class ShellMessages : public ::testing::Test, protected web::testing::FakeWindows {
 protected:
  ShellMessages() {
    module = MakeShellModule(shell, ShellLinks{std::make_shared<NullLogLocations>()});
    module->addWindowMessages(table);
  }

  KernelParts parts;
  util::QuitSignal quit;
  std::shared_ptr<ShellService> shell = std::make_shared<ShellService>(parts.kernel(), quit);
  std::unique_ptr<Module> module;
};

TEST_F(ShellMessages, OnlyTheMainWindowRaisesEveryWindowAndAnyWindowItself) {
  FakeConn& child = conn("notes");
  FakeConn& main = conn("main");
  send(child, "focus-all-windows");
  EXPECT_TRUE(main.take().empty());
  EXPECT_TRUE(logged("WS: ignoring focus-all-windows from non-main client ws-1"));

  // The page is told to focus itself; an empty id is nobody's.
  send(child, "focus-window", json::value{{"windowId", "notes"}});
  EXPECT_THAT(child.types(), ElementsAre("focus-window"));
  send(child, "focus-window", json::value{{"windowId", ""}});
  EXPECT_TRUE(child.take().empty());
}

}  // namespace
}  // namespace vorq::app
