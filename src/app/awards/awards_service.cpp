#include "app/awards/awards_service.hpp"

namespace vorq::app {

AwardRules AwardRulesFromStarts() {
  using awards::AwardStartOf;
  return AwardRules{
      .halvertStart = AwardStartOf("Halvert"),
      .jorvathStart = AwardStartOf("Jorvath"),
      .dxqStart = AwardStartOf("DXQ"),
      .dxcStart = AwardStartOf("DXC"),
      .prefixStart = AwardStartOf("Prefix"),
      .ragChewStart = AwardStartOf("RagChew"),
      .tlvStart = AwardStartOf("TLV"),
      .wasDStart = AwardStartOf("WASD"),
      .wasHStart = AwardStartOf("WASH"),
      .wasJStart = AwardStartOf("WASJ"),
  };
}

AwardService::AwardService(AwardsEnv env) : env_(std::move(env)), rules_(AwardRulesFromStarts()) {
  awards::SetAppName(env_.appName);
  awards::SetAppVersion(env_.appVersion);
}

std::filesystem::path AwardService::applicationDir() const {
  return std::filesystem::path(env_.dataDir()) / "AwardApplications";
}

ApplicationFile AwardService::writeApplication(const Generator& generate) const {
  auto written = generate(applicationDir(), env_.now());
  if (!written) return {.success = false, .message = "Failed to generate application: " + written.error().message()};
  return {.success = true, .message = "", .filePath = *written};
}

}  // namespace vorq::app
