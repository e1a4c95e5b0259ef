#include "platform/automation.hpp"

namespace vorq::platform {

namespace {

// No automation service exists on this platform: initialising succeeds so
// that the caller's failure names the object it could not create.
class NoAutomation final : public Automation {
 public:
  util::Status Initialize() override { return {}; }
  void Uninitialize() override {}
  util::Result<std::shared_ptr<AutomationObject>> Create(std::string_view progID) override {
    return util::fail("class " + std::string(progID) + " is not registered (COM automation exists only on Windows)");
  }
};

}  // namespace

std::unique_ptr<Automation> NewAutomation() { return std::make_unique<NoAutomation>(); }

}  // namespace vorq::platform
