/*
 * Checks base-call extraction and identity validation with tables of calls, and that mapPtr
 * answers a value independent of the map.
 */
#include "util/call.hpp"

#include <gtest/gtest.h>

#include <map>

#include "util/maps.hpp"

namespace vorq::util {
namespace {

TEST(CallTest, ParseCall) {
  // ParseCall keeps the case of its input, as " qx1vqr " shows; parseCall raises it first.
  const std::pair<const char*, const char*> cases[] = {
      {"EA8/QX9ZZQ", "QX9ZZQ"}, {"QX1VQR/P", "QX1VQR"}, {"W1/QX1VQR", "QX1VQR"}, {"AB1/CD2", "AB1"},
      {" qx1vqr ", "qx1vqr"},   {"/", ""},              {"QX1VQR/QRP/MM", "QX1VQR"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ParseCall(in), want) << in;
  EXPECT_EQ(parseCall("ea8/qx9zzq"), "QX9ZZQ");
}

TEST(CallTest, ValidIdentityCall) {
  for (const char* ok : {"QX1VQR", " qx1vqr/p ", "EA8/QX9ZZQ", "W1AW", "VP2E/QX1ABCDE"}) {
    EXPECT_TRUE(ValidIdentityCall(ok)) << ok;
  }
  // The last entry has 14 characters, one more than the longest call accepted above.
  for (const char* bad : {"", "QXVQR", "12345", "QX1VQR/", "/QX1VQR", "QX1//VQR", "QX1-VQR", "VP2E/QX1ABCDEF"}) {
    EXPECT_FALSE(ValidIdentityCall(bad)) << bad;
  }
}

TEST(CallTest, MapPtrAnswersACopy) {
  std::map<std::string, double> m{{"dist", 12.5}};
  auto v = mapPtr(m, "dist");
  ASSERT_TRUE(v.has_value());
  // Changing the entry after the lookup tells a copy from a reference, which would now read 1.
  m["dist"] = 1;
  EXPECT_EQ(*v, 12.5);
  EXPECT_FALSE(mapPtr(m, "bearing").has_value());
}

}  // namespace
}  // namespace vorq::util
