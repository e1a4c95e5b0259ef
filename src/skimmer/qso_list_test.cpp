#include "skimmer/qso_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vorq::skimmer {
namespace {

struct Rec {
  std::string text;
};
using List = SharedList<Rec>;

std::string texts(const List& l) {
  std::string out;
  for (const Rec& r : l) out += r.text + ";";
  return out;
}

TEST(SharedList, CopiesShareRecordsAndAChangeIsSeenThroughOneListOnly) {
  List a = {{"one"}, {"two"}};
  List b = a;
  EXPECT_EQ(&std::as_const(a)[1], &std::as_const(b)[1]);  // reading never copies

  b[0].text = "changed";
  b.push_back({"three"});
  EXPECT_EQ(texts(a), "one;two;");
  EXPECT_EQ(texts(b), "changed;two;three;");
  EXPECT_EQ(&std::as_const(a)[1], &std::as_const(b)[1]);  // only the changed record was copied

  // A record held by one list alone is changed where it is.
  const Rec* before = &std::as_const(a)[0];
  a[0].text = "own";
  EXPECT_EQ(&std::as_const(a)[0], before);
  EXPECT_EQ(texts(b), "changed;two;three;");
}

TEST(SharedList, BuiltRecordsLiveAsLongAsAnyListHoldsOne) {
  List kept;
  {
    List::Builder build(2);  // several blocks
    for (const char* t : {"a", "b", "c", "d", "e"}) build.add().text = t;
    List all = std::move(build).finish();
    ASSERT_EQ(texts(all), "a;b;c;d;e;");
    kept.pushShared(all, 4);
    kept.pushShared(all, 0);
    // A built record shares its block: changing it through one list copies it.
    all[4].text = "E";
    EXPECT_EQ(texts(all), "a;b;c;d;E;");
  }
  EXPECT_EQ(texts(kept), "e;a;");
}

}  // namespace
}  // namespace vorq::skimmer
