/*
 * Runs the lookup on a missing, a blank and a good file, so that one call passes through both
 * fallbacks, then checks each error text alone.
 */
#include "platform/machine_id.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vorq::platform {
namespace {

TEST(MachineID, ReadsTrimsAndFallsBack) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorq-mid-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto empty = (dir / "empty").string(), good = (dir / "good").string(), missing = (dir / "missing").string();
  // Blank but not zero bytes long: it must count as empty only after trimming.
  std::ofstream(empty) << " \n";
  std::ofstream(good) << "  0123456789abcdef0123456789abcdef\n";
  // The good file comes last, so both others must be skipped.
  EXPECT_EQ(MachineIDFrom({missing.c_str(), empty.c_str(), good.c_str()}).value(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(MachineIDFrom({missing.c_str()}).error().message(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(MachineIDFrom({empty.c_str()}).error().message(), empty + " is empty");
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(MachineID());  // this machine has one
}

}  // namespace
}  // namespace vorq::platform
