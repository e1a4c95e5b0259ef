/*
 * Checks which texts decode into a message envelope and which give an error.
 */
#include "web/ws_transport.hpp"

#include <gtest/gtest.h>

namespace vorq::web {
namespace {

TEST(WSMessages, EnvelopeDecoding) {
  EXPECT_TRUE(decodeWSMessage(R"({"type":"register","data":{"windowType":"main"}})"));
  // JSON null yields a default envelope, not an error.
  EXPECT_TRUE(decodeWSMessage("null"));
  for (const char* bad : {"{", "[1]", R"({"type":5})", "x", R"({"type":"a"} 1)"})
    EXPECT_FALSE(decodeWSMessage(bad)) << bad;
}

}  // namespace
}  // namespace vorq::web
