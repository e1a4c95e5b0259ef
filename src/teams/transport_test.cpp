/*
 * Checks how RelayWSURL turns a relay address and a code into the URL to dial, and how the
 * in-memory token store finds its entries. The URL cases compare whole strings, so parameter order
 * and escaping are pinned along with the values. The store test is one sequence in which later
 * steps rely on entries left by earlier ones.
 */
#include "teams/transport.hpp"

#include <gtest/gtest.h>

namespace vorq::teams {
namespace {

TEST(RelayWSURL, SetsCodeKeepsOtherParameters) {
  struct Case {
    const char* url;
    const char* code;
    const char* want;
  };
  // With a code, the parameters come out sorted by key and the code is escaped: z, a and "AB C&D"
  // become a, code, z with "AB+C%26D". An empty code adds no parameter.
  const Case cases[] = {
      {"wss://relay.example.org/v1/ws", "", "wss://relay.example.org/v1/ws"},
      {"wss://relay.example.org/v1/ws", "ABC123", "wss://relay.example.org/v1/ws?code=ABC123"},
      {"wss://relay.example.org/v1/ws?z=1&a=b+c", "AB C&D", "wss://relay.example.org/v1/ws?a=b+c&code=AB+C%26D&z=1"},
      {"wss://relay.example.org/v1/ws?code=OLD&x=%2F", "NEW", "wss://relay.example.org/v1/ws?code=NEW&x=%2F"},
      {"ws://127.0.0.1:8080/v1/ws", "Q", "ws://127.0.0.1:8080/v1/ws?code=Q"},
      {"ws://127.9.9.9/v1/ws", "", "ws://127.9.9.9/v1/ws"},
      {"ws://LocalHost/v1/ws", "", "ws://LocalHost/v1/ws"},
      {"ws://[::1]:9/v1/ws", "", "ws://[::1]:9/v1/ws"},
  };
  for (const auto& c : cases) {
    auto got = RelayWSURL(c.url, c.code);
    ASSERT_TRUE(got) << c.url << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.url;
  }
}

TEST(RelayWSURL, RefusesBadURLsAndPlainWSToOtherHosts) {
  auto bad = RelayWSURL("wss://relay.example.org/v1/ws?x=%zz", "ABC");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse \"wss://relay.example.org/v1/ws?x=%zz\": "))
      << bad.error().message();

  for (const char* url : {"ws://relay.example.org/v1/ws", "ws://10.0.0.1/v1/ws", "ws://128.0.0.1/v1/ws",
                          "ws://[::2]/v1/ws", "ws://localhost.example.org/v1/ws"}) {
    auto got = RelayWSURL(url, "");
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().message(), kPlainWSRefused) << url;
  }
}

TEST(MemoryTokenStore, KeysAreExact) {
  auto store = NewMemoryTokenStore();
  EXPECT_EQ(store->Token("ABC", "W1AW"), "");
  store->SetToken("ABC", "W1AW", "t1");
  store->SetToken("ABC", "K1ABC", "t2");
  EXPECT_EQ(store->Token("ABC", "W1AW"), "t1");
  EXPECT_EQ(store->Token("abc", "W1AW"), "");
  EXPECT_EQ(store->Token("ABC ", "W1AW"), "");
  store->SetToken("ABC", "W1AW", "t3");
  EXPECT_EQ(store->Token("ABC", "W1AW"), "t3");
  store->DeleteToken("ABC", "W1AW");
  store->DeleteToken("ABC", "W1AW");  // a missing entry: nothing happens
  EXPECT_EQ(store->Token("ABC", "W1AW"), "");
  // K1ABC shares its code with the deleted entry, so deletion has to go by both parts of the key.
  EXPECT_EQ(store->Token("ABC", "K1ABC"), "t2");
}

}  // namespace
}  // namespace vorq::teams
