/*
 * Runs the loopback host check and the origin comparison over tables of inputs and expected
 * answers.
 */
#include "web/middleware.hpp"

#include <gtest/gtest.h>

namespace vorq::web {
namespace {

// Names are compared with regard to case, so "LOCALHOST:8080" is refused, and an empty Host never
// counts as loopback.
TEST(Guards, LoopbackHosts) {
  struct {
    const char* host;
    bool ok;
  } cases[] = {{"127.0.0.1:8080", true}, {"localhost", true},     {"[::1]:8080", true}, {"[::1]", false},
               {"LOCALHOST:8080", false}, {"192.168.1.5:8080", false}, {"", false},         {"evil.com", false}};
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.ok) << c.host;
}

TEST(Guards, OriginMatchesHost) {
  struct {
    const char* origin;
    const char* host;
    bool ok;
  } cases[] = {
      {"http://localhost:8080", "127.0.0.1:8080", true},
      {"http://localhost:8081", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/page.html", "127.0.0.1:8080", true},
      {"http://evil.com:8080", "127.0.0.1:8080", false},
      {"http://localhost", "127.0.0.1:8080", false},
      {"/just/a/path", "127.0.0.1:8080", false},
      {"http://[::1]:8080", "localhost:8080", true},
  };
  for (const auto& c : cases) EXPECT_EQ(originMatchesHost(c.origin, c.host), c.ok) << c.origin << " vs " << c.host;
}

}  // namespace
}  // namespace vorq::web
