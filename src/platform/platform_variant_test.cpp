/*
 * Feeds made-up os-release texts and versions to the classifier and field reader, so the results
 * don't depend on the machine; only the last check asks the real one.
 */
#include "platform/platform_variant.hpp"

#include <gtest/gtest.h>

namespace vorq::platform {
namespace {

TEST(PlatformVariantTest, ClassifiesDistributions) {
  // The rows cover quoted and bare values, a match by ID_LIKE alone, an RPM system on an
  // unsupported architecture, a key that merely starts with "ID", and both sides of the macOS
  // limit of 12.
  struct Case {
    std::string os, arch, release, mac, want;
  } cases[] = {
      {"linux", "amd64", "NAME=Rocky\nID=\"rocky\"\n", "", "rpm"},
      {"linux", "arm64", "ID='fedora'\n", "", "rpm"},
      {"linux", "amd64", "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "", ""},
      {"linux", "amd64", "ID=pop\nID_LIKE=\"foo arch\"\n", "", "arch"},
      {"linux", "amd64", "ID=opensuse-tumbleweed\nID_LIKE=\"opensuse suse\"\n", "", "rpm"},
      {"linux", "386", "ID=\"rocky\"\n", "", ""},
      {"linux", "amd64", "IDX=rocky\n", "", ""},
      {"darwin", "arm64", "", "11.7.10", "mojave"},
      {"darwin", "arm64", "", "12.0", ""},
      {"darwin", "arm64", "", "x.1", ""},
      {"windows", "amd64", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyDownloadVariant(c.os, c.arch, c.release, c.mac), c.want) << c.release << c.mac;
  }
}

TEST(PlatformVariantTest, OSReleaseField) {
  // Blanks around the line and quotes around the value must go, but the blanks inside stay.
  std::string t = "  PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"  \nID=debian\nIDX=no\n";
  EXPECT_EQ(OSReleaseField(t, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(OSReleaseField(t, "ID"), "debian");
  EXPECT_EQ(OSReleaseField(t, "VERSION"), "");
  EXPECT_FALSE(OSProductVersion().empty());
}

}  // namespace
}  // namespace vorq::platform
