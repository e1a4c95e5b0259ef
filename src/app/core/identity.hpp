#pragma once
// The program's three identity values, fixed at build time and handed out by
// start-up: the version, the display name and the user agent of downloads.
#include <string_view>

namespace vorq::app {

inline constexpr std::string_view kVersion = "v1.3.3-preview1";
inline constexpr std::string_view kDisplayName = "VORQLogger v2";
inline constexpr std::string_view kUserAgent = "VORQLogger/v1.3.3-preview1";

// A preview (tester) build: empty version, one not beginning with "v", or one
// containing "-preview". Such a build always writes the diagnostic log.
constexpr bool IsPreviewVersion(std::string_view v) {
  return v.empty() || v.front() != 'v' || v.find("-preview") != std::string_view::npos;
}

}  // namespace vorq::app
