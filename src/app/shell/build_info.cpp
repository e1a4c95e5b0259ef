/*
 * Defines the commit, build date and platform constants: the first two come from macros, the last
 * from the target architecture.
 */
#include <string_view>

#include "app/shell/diag_log.hpp"

namespace vorq::app {

const std::string_view kCommit = VORQ_COMMIT;
const std::string_view kBuildDate = VORQ_BUILD_DATE;
#if defined(__x86_64__)
const std::string_view kPlatform = "linux-amd64";
#elif defined(__aarch64__)
const std::string_view kPlatform = "linux-arm64";
#else
const std::string_view kPlatform = "linux";
#endif

}  // namespace vorq::app
