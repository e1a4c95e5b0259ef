#pragma once
// Two facts about the machine: the operating system's product name with its
// version, and the platform variant that picks a download package ("rpm",
// "arch", "mojave" or empty).
#include <string>
#include <string_view>

namespace vorq::platform {

// "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)": the os-release pretty
// name and the kernel release.
std::string OSProductVersion();
// The variant for this machine.
std::string PlatformVariant();

std::string ClassifyDownloadVariant(std::string_view os, std::string_view arch, std::string_view osRelease,
                                    std::string_view macVersion);
enum class DistroFamily { kRPM, kArch };
bool LinuxOSReleaseMatches(std::string_view osRelease, DistroFamily family);
std::string OSReleaseField(std::string_view osRelease, std::string_view key);
bool MacMajorBelow(std::string_view version, int limit);

}  // namespace vorq::platform
