/*
 * Pins down the JSON codec through small described records: the exact text that writing gives, how
 * reading lays a document over a record already filled, and which kind of error each fault raises.
 * The write tests compare whole strings, so a change in member order, number form or escaping
 * shows at once. The overlay test starts from non-default values, which tells a field left alone
 * from one that was reset. Reading within a memory budget is tried on many small values and on one
 * long string of nearly the same size. The last test writes a record, reads it back and writes it
 * again.
 */
#include "util/json.hpp"
#include "util/json_bounded.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

namespace vorq::util::json::test_records {

// Only "seconds" is an "if set" key, so a default Inner written on its own gives
// {"enabled":false}, not {}.
struct Inner {
  bool enabled = false;
  std::int64_t seconds = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (enabled, seconds))
VORQ_JSON_OMIT_EMPTY(Inner, "seconds")

struct Head {
  std::string name;
  // Not an "if set" key: when empty it is written as null, and the key stays.
  std::optional<double> power;
};
BOOST_DESCRIBE_STRUCT(Head, (), (name, power))

struct Rec : Head {
  std::int64_t count = 0;
  double zoom = 0;
  bool flag = false;
  std::vector<std::string> tags;
  // Left out of the "if set" keys on purpose of contrast with tags: when empty, this one is
  // written as [] and tags disappears.
  std::vector<std::string> always;
  std::map<std::string, bool> columns;
  std::map<std::string, Inner> windows;
  Inner inner;
  // The same type as inner, but an "if set" key: it is left out only while both of its members are
  // zero.
  Inner zeroInner;
};
// Naming Head as a base makes the codec visit name and power before count. A member missing from
// this list would be neither written nor read.
BOOST_DESCRIBE_STRUCT(Rec, (Head), (count, zoom, flag, tags, always, columns, windows, inner, zeroInner))
VORQ_JSON_OMIT_EMPTY(Rec, "zoom", "flag", "tags", "windows", "zeroInner")

struct Narrow {
  // The defaults are not zero, so a refused read can be seen to have left the field as it was.
  int small = 7;
  std::uint64_t gen = 7;
};
BOOST_DESCRIBE_STRUCT(Narrow, (), (small, gen))

}  // namespace vorq::util::json::test_records

namespace vorq::util::json {
namespace {

using test_records::Inner;
using test_records::Rec;

TEST(ParseWithinTest, AListOfNumbersOverItsBudgetIsRefusedATextOfTheSameSizeIsRead) {
  std::string zeros = "[";
  for (int i = 0; i < 500'000; ++i) zeros += i ? ",0" : "0";
  zeros += "]";  // 1 MB of text, about 8 MB once read
  // The text is 1,000,001 bytes, which makes the budget 6,000,006: less than the 8 MB or so the
  // finished list needs. The capped resource throws std::bad_alloc, which ParseWithin turns into
  // an error of kind kTooCostly.
  auto refused = ParseWithin(zeros, 6 * zeros.size());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(kTooCostly)) << refused.error().message();
  ASSERT_TRUE(ParseWithin(zeros, 40 * zeros.size()));

  const std::string text = "{\"content\":\"" + std::string(zeros.size(), 'a') + "\"}";
  // The same factor of six is enough here, because a string costs about its own length and not a
  // slot for each character. What counts is the shape of the document, not its size alone.
  auto read = ParseWithin(text, 6 * text.size());
  ASSERT_TRUE(read) << read.error().message();
  // The value read is free to grow past the budget.
  read->as_object()["more"] = std::string(8 * text.size(), 'b');
  // The added text is larger than the whole budget was. It fits because ParseWithin raises the cap
  // once the value is read, while the value goes on using the same resource.
  EXPECT_EQ(read->as_object()["content"].as_string().size(), zeros.size());
  // Other faults are the parser's own.
  EXPECT_EQ(ParseWithin("{} x", 1 << 20).error().message(), "trailing data after JSON value");
}

TEST(JsonNumbers, ShortestPlainForm) {
  // The cases sit on both sides of the limits: 0.000001 is not below 1e-6 and stays plain, while
  // 1e-7 takes the exponent form; 1e20 is plain and 1e21 is not. Negative zero loses its sign.
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {1.5, "1.5"},   {100, "100"},       {0, "0"},           {-0.0, "0"},        {0.1, "0.1"},
      {1.25, "1.25"}, {-3.75, "-3.75"},   {1e20, "100000000000000000000"},   {1e21, "1e+21"},
      {1e-7, "1e-07"}, {0.000001, "0.000001"}, {2000, "2000"}, {0.621371192237334, "0.621371192237334"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.in), c.want) << c.in;
  EXPECT_EQ(toText(value(1.5)), "1.5");
  EXPECT_EQ(toText(value(std::int64_t{-42})), "-42");
}

TEST(JsonWrite, OrderOmissionAndIndent) {
  Rec r;
  r.name = "a<b>&\"c\"\n";
  r.power = 100;
  r.count = 3;
  r.columns = {{"z", true}, {"a", false}};
  r.inner.enabled = true;
  // Base members first, declaration order, empty "if set" keys left out,
  // lists that are always written go out as [], maps sorted by key.
  EXPECT_EQ(write(r),
            R"({"name":"a\u003cb\u003e\u0026\"c\"\n","power":100,"count":3,"always":[],)"
            R"("columns":{"a":false,"z":true},"inner":{"enabled":true}})");
  // An empty optional turns to null here, while zoom, tags and zeroInner, absent from the first
  // text, now appear.
  r.power.reset();
  r.zoom = 1.1;
  r.tags = {"x"};
  // One member that is not zero brings back the whole record, so "enabled": false is written
  // beside the 5.
  r.zeroInner.seconds = 5;
  EXPECT_EQ(write(r, {.indent = 2}),
            "{\n  \"name\": \"a\\u003cb\\u003e\\u0026\\\"c\\\"\\n\",\n  \"power\": null,\n  \"count\": 3,\n"
            "  \"zoom\": 1.1,\n  \"tags\": [\n    \"x\"\n  ],\n  \"always\": [],\n  \"columns\": {\n"
            "    \"a\": false,\n    \"z\": true\n  },\n  \"inner\": {\n    \"enabled\": true\n  },\n"
            "  \"zeroInner\": {\n    \"enabled\": false,\n    \"seconds\": 5\n  }\n}");
}

// The direct writer gives the very text of write() (base members, omitted
// keys, null optionals, empty lists and maps, nested records, numbers,
// escapes), for a table of records.
TEST(JsonWrite, AppendTextGivesTheTextOfWrite) {
  Rec plain;
  Rec full;
  full.name = "a<b>&\"c\"\n\x01 \xe9 \xe2\x80\xa8";
  full.power = -0.0;
  full.count = -42;
  full.zoom = 1e-7;
  full.flag = true;
  full.tags = {"x", "", "y"};
  full.always = {"z"};
  full.columns = {{"z", true}, {"a", false}};
  // Omission works on members of a record, not on entries of a map: "log" is written although its
  // Inner is all zero, as {"enabled":false}.
  full.windows = {{"main", Inner{true, 5}}, {"log", Inner{}}};
  full.inner.enabled = true;
  full.zeroInner.seconds = 86399;
  Rec partial;
  partial.power = 2.5;
  partial.windows = {{"w", Inner{false, 1}}};
  std::vector<Rec> all{plain, full, partial};
  std::optional<std::vector<Rec>> none;
  for (const Rec& r : all) {
    // Text already in the buffer must survive, since appendText adds to it and does not replace
    // it.
    std::string out = "prefix";
    appendText(out, r);
    EXPECT_EQ(out, "prefix" + write(r));
  }
  std::string list;
  appendText(list, all);
  EXPECT_EQ(list, write(all));
  std::string null;
  appendText(null, none);
  EXPECT_EQ(null, "null");
  std::string narrow;
  appendText(narrow, test_records::Narrow{});
  EXPECT_EQ(narrow, write(test_records::Narrow{}));
}

// Text that is not UTF-8 goes out as U+FFFD, one for each bad sequence, so
// the whole is valid JSON; valid characters (U+FFFD itself included) pass.
TEST(JsonWrite, InvalidUTF8GoesOutAsReplacementCharacters) {
  // A cut-off character counts as one bad sequence, but the three bytes of an encoded surrogate
  // count as three, since none of them starts a valid character.
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"Jos\xe9", R"("Jos\ufffd")"},                              // Latin-1
      {"M\xfcnchen \xe2\x80", R"("M\ufffdnchen \ufffd")"},        // cut off at the end
      {"\xe2\x80x", R"("\ufffdx")"},                               // cut off before ASCII
      {"\xc0\xaf \xed\xa0\x80", R"("\ufffd\ufffd \ufffd\ufffd\ufffd")"},  // overlong, surrogate
      {"\xff\xfe", R"("\ufffd\ufffd")"},
      {"Zo\xc3\xab \xef\xbf\xbd \xf0\x9f\x93\xbb", "\"Zo\xc3\xab \xef\xbf\xbd \xf0\x9f\x93\xbb\""},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
  };
  for (const auto& c : cases) {
    const std::string text = toText(value(c.in));
    EXPECT_EQ(text, c.want) << c.in;
    EXPECT_TRUE(parse(text)) << text;
  }
  // Keys too.
  object o;
  o["\xe9"] = "v";
  EXPECT_EQ(toText(o), R"({"\ufffd":"v"})");
}

TEST(JsonRead, OverlayRules) {
  Rec r;
  r.name = "keep";
  r.power = 100;
  r.count = 7;
  r.tags = {"old1", "old2"};
  r.columns = {{"a", true}, {"b", true}};
  r.windows["main"] = {true, 9};
  r.inner = {true, 60};
  // "COUNT" and "Tags" match on the second pass of decode, which ignores case. "unknown" is
  // skipped because strict is off.
  ASSERT_TRUE(overlay(r, std::string_view(R"({"COUNT": 5, "Tags": ["n"], "columns": {"b": false, "c": true},
      "windows": {"main": {"enabled": false}}, "inner": {"seconds": 10}, "unknown": [1,2], "zoom": 2})")));
  EXPECT_EQ(r.name, "keep");                         // absent key keeps its value
  EXPECT_EQ(r.count, 5);                             // case-insensitive key
  EXPECT_EQ(r.tags, std::vector<std::string>{"n"});  // a list replaces
  // A map is merged: a is kept, b is overwritten and c is added.
  EXPECT_EQ(r.columns, (std::map<std::string, bool>{{"a", true}, {"b", false}, {"c", true}}));
  EXPECT_FALSE(r.windows["main"].enabled);  // a map entry is replaced whole
  EXPECT_EQ(r.windows["main"].seconds, 0);
  EXPECT_TRUE(r.inner.enabled);  // a record is laid over key by key
  EXPECT_EQ(r.inner.seconds, 10);
  EXPECT_EQ(r.zoom, 2.0);  // an integer into a number

  // null empties lists, maps and optionals, and leaves scalars and records.
  ASSERT_TRUE(overlay(r, std::string_view(R"({"tags":null,"columns":null,"power":null,"count":null,"name":null,"inner":null})")));
  EXPECT_TRUE(r.tags.empty());
  EXPECT_TRUE(r.columns.empty());
  EXPECT_FALSE(r.power.has_value());
  // Still the 5 from the first overlay, as null does not reset a number to 0.
  EXPECT_EQ(r.count, 5);
  EXPECT_EQ(r.name, "keep");
  EXPECT_TRUE(r.inner.enabled);
}

TEST(JsonRead, RepeatedKeysApplyInOrder) {
  Rec r;
  // The two spellings are different keys to the parser, so both reach the record: the first sets
  // 1, then the second matches without regard to case and sets 2.
  ASSERT_TRUE(overlay(r, std::string_view(R"({"count": 1, "Count": 2})")));
  EXPECT_EQ(r.count, 2);  // keys apply in order, each finds its field
}

TEST(JsonRead, Errors) {
  // The message gives the number itself only where an integer was wanted. Paths join map keys and
  // members with dots, but an element of a list is reported under the list's own name.
  const struct {
    const char* in;
    bool strict;
    const char* want;
  } cases[] = {
      {R"({"count": "5"})", false, "cannot unmarshal string into field \"count\" of type integer"},
      {R"({"count": 1.5})", false, "cannot unmarshal number 1.5 into field \"count\" of type integer"},
      {R"({"flag": 1})", false, "cannot unmarshal number into field \"flag\" of type boolean"},
      {R"({"tags": "x"})", false, "cannot unmarshal string into field \"tags\" of type list"},
      {R"({"tags": [1]})", false, "cannot unmarshal number into field \"tags\" of type string"},
      {R"({"windows": {"main": {"seconds": true}}})", false,
       "cannot unmarshal boolean into field \"windows.main.seconds\" of type integer"},
      {R"([1])", false, "cannot unmarshal array into value of type object"},
      {R"({"bogus": 1})", true, "unknown field \"bogus\""},
      {R"({"inner": {"bogus": 1}})", true, "unknown field \"inner.bogus\""},
      {R"({"count": 1} {"count": 2})", false, "trailing data after JSON value"},
      {R"({"count": 1} x)", false, "trailing data after JSON value"},
      {"", false, "unexpected end of JSON input"},
      {"  \n", false, "unexpected end of JSON input"},
      {R"({"count": )", false, "incomplete JSON"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto st = overlay(r, std::string_view(c.in), {.strict = c.strict});
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().message(), c.want) << c.in;
  }
  // Only faults of fit carry kBadValue. Texts that fail in the parser never reach the record, so
  // those cases are passed over.
  for (const auto& c : cases) {
    if (std::string_view(c.want).starts_with("cannot unmarshal") || std::string_view(c.want).starts_with("unknown")) {
      Rec r;
      EXPECT_TRUE(overlay(r, std::string_view(c.in), {.strict = c.strict}).error().is(kBadValue)) << c.in;
    }
  }
  auto trailing = parse("1 2");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().is(kTrailingData));
  EXPECT_TRUE(parse("{\"a\":1}  \n\t"));

  // A document read into a resource of the caller's lives there, whole.
  boost::json::monotonic_resource mr;
  // The resource is declared before the value and so outlives it, which it must: a storage_ptr
  // made from a plain pointer does not own the resource.
  auto held = util::json::parse(R"({"a":{"b":[1,"long enough to need memory of its own"]}})", &mr);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->storage().get(), &mr);
  EXPECT_EQ(held->at("a").at("b").storage().get(), &mr);
  EXPECT_EQ(*held, *parse(R"({"a":{"b":[1,"long enough to need memory of its own"]}})"));
  EXPECT_TRUE(util::json::parse("1 2", &mr).error().is(kTrailingData));
}

TEST(JsonRead, NumbersOutsideTheFieldsRangeAreRefused) {
  // The refused numbers lie just past what the field holds. Cut to 32 bits, 4294967296 would
  // become 0, and -1 would wrap to the largest unsigned value. 18446744073709551616 is too large
  // for 64 bits, so it arrives as a double and is still printed in plain digits.
  const struct {
    const char* in;
    const char* want;  // empty: accepted
  } cases[] = {
      {R"({"small": 2147483647, "gen": 18446744073709551615})", ""},
      {R"({"small": 4294967296})", "cannot unmarshal number 4294967296 into field \"small\" of type integer"},
      {R"({"small": -2147483649})", "cannot unmarshal number -2147483649 into field \"small\" of type integer"},
      {R"({"gen": -1})", "cannot unmarshal number -1 into field \"gen\" of type integer"},
      {R"({"gen": 18446744073709551616})", "cannot unmarshal number 18446744073709551616 into field \"gen\" of type integer"},
  };
  for (const auto& c : cases) {
    test_records::Narrow n;
    auto st = overlay(n, std::string_view(c.in));
    if (*c.want == '\0') {
      EXPECT_TRUE(st) << c.in;
      continue;
    }
    ASSERT_FALSE(st) << c.in;
    EXPECT_EQ(st.error().message(), c.want) << c.in;
    EXPECT_TRUE(st.error().is(kBadValue));
    EXPECT_EQ(n.small, 7) << c.in;
    EXPECT_EQ(n.gen, 7u) << c.in;
  }
}

TEST(JsonRoundTrip, WriteThenReadGivesTheSameRecord) {
  Rec r;
  r.name = "QX9ZZQ \u00e9\u2028";
  r.power = 12.5;
  r.count = -9;
  r.zoom = 1.25;
  r.flag = true;
  r.tags = {"a", "b"};
  r.columns = {{"call", false}};
  // "logentry" is written without its zero seconds; reading starts from a default Inner, so the
  // missing key comes back as 0.
  r.windows = {{"main", {true, 3}}, {"logentry", {false, 0}}};
  r.inner = {true, 15};
  auto text = write(r, {.indent = 2});
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
  auto back = read<Rec>(text);
  ASSERT_TRUE(back) << back.error().message();
  // Comparing the texts covers all the described members at once, without an equality operator on
  // Rec.
  EXPECT_EQ(write(*back, {.indent = 2}), text);
  EXPECT_EQ(back->name, r.name);
}

}  // namespace
}  // namespace vorq::util::json
