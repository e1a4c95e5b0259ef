/*
 * Checks the exact statuses, headers and texts that the request and reply helpers produce, with no
 * server running. Requests are filled in by hand, a helper or a ready-made handler is called, and
 * the test inspects the Response it wrote into. A new Response starts at status 200 with an empty
 * body, so a 200 after a decode means that no error was written. Expected error texts end in a
 * line feed because `textError` appends one. State outside a test is touched twice: the
 * process-wide log sink and a folder under the temp directory, both put back by the test that uses
 * them.
 */
#include "web/api.hpp"

#include "web/http_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace vorq::web::testrec {
// Being described, it sends `fromJSON` and `toJSON` down the util::json branch instead of
// Boost.JSON's conversions.
struct FactoryReset {
  std::string window;
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// The order here is the key order of the encoded text, which ReadsDescribedRecords compares
// character by character.
BOOST_DESCRIBE_STRUCT(FactoryReset, (), (window, width, height))
}  // namespace vorq::web::testrec

namespace vorq::web {
namespace {

namespace json = boost::json;

// Sets the body alone. `bodyError` stays unset, so the decoder takes the text as received within
// its limit.
Request withBody(std::string body) {
  Request r;
  r.msg.body() = std::move(body);
  return r;
}

// Not described on purpose of the path it takes: the query field table writes straight into these
// members by reference, so no JSON conversion is involved.
struct Page {
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::string band;
  bool partial = false;
};

TEST(DecodeJSON, AcceptsExactlyOneValue) {
  struct Case {
    std::string body;
    unsigned status;  // 0: accepted
    // Empty where the reader words the error itself; then only the prefix is checked.
    std::string text;
  } cases[] = {
      {"{\"a\":1}  \n", 0, ""},
      {"null", 0, ""},
      {"{\"a\":1}{\"b\":2}", 400, "Invalid request: trailing data after JSON value\n"},
      {"{\"a\":1} x", 400, "Invalid request: trailing data after JSON value\n"},
      {"", 400, ""},
      {"{\"a\":", 400, ""},
  };
  for (const auto& c : cases) {
    Request r = withBody(c.body);
    Response w;
    auto v = decodeJSONValue(r, w);
    if (c.status == 0) {
      // Tests the optional, not the value in it: the body `null` yields an optional that holds a
      // JSON null, and that counts as accepted.
      EXPECT_TRUE(v) << c.body;
      EXPECT_EQ(w.status, 200u);
      continue;
    }
    EXPECT_FALSE(v) << c.body;
    EXPECT_EQ(w.status, c.status) << c.body;
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(w.body.starts_with("Invalid request: ")) << w.body;
    if (!c.text.empty()) {
      EXPECT_EQ(w.body, c.text);
    }
  }
}

// The unknown key `extra` is ignored and the missing `height` keeps its 0. A `null` body gives the
// zero record. The text "800" is not turned into a number, and an array is not a record, so both
// are refused.
TEST(DecodeJSON, ReadsDescribedRecords) {
  using testrec::FactoryReset;
  struct Case {
    std::string body;
    bool ok;
    FactoryReset want;
  } cases[] = {
      {R"({"window":"main","width":800,"extra":1})", true, {"main", 800, 0}},
      {"null", true, {"", 0, 0}},
      {R"({"width":"800"})", false, {}},
      {R"([1,2])", false, {}},
  };
  for (const auto& c : cases) {
    Request r = withBody(c.body);
    Response w;
    auto got = decodeJSON<FactoryReset>(r, w);
    // Must be an ASSERT: `got` is dereferenced below when a record was expected.
    ASSERT_EQ(got.has_value(), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_EQ(w.status, 400u) << c.body;
      EXPECT_TRUE(w.body.starts_with("Invalid request: ")) << w.body;
      continue;
    }
    EXPECT_EQ(got->window, c.want.window);
    EXPECT_EQ(got->width, c.want.width);
    EXPECT_EQ(got->height, c.want.height);
  }
  Response w;
  jsonResponse(w, FactoryReset{"main", 10, 20});
  // Compared as text, so key order, the lack of spaces and the final line feed are all fixed.
  EXPECT_EQ(w.body, "{\"window\":\"main\",\"width\":10,\"height\":20}\n");
}

TEST(DecodeJSON, BodyOverTheLimitIsRefused) {
  // The five bytes that fit the limit, cut off in mid-object. Parsing them would give 400, so the
  // 413 below shows that `bodyError` is consulted first.
  Request r = withBody("{\"a\":");
  r.bodyError = "request body too large: it is 9 bytes and the limit for this request is 5 bytes";
  Response w;
  EXPECT_FALSE(decodeJSONValue(r, w));
  EXPECT_EQ(w.status, 413u);
  EXPECT_EQ(w.body, "Invalid request: request body too large: it is 9 bytes and the limit for this request is 5 bytes\n");
}

// A list of numbers is read whatever its length: its cost grows in steps
// (the reader's stack doubles), never past the budget its values earn. The
// lengths are those a window sends that once crossed the budget.
TEST(DecodeJSON, AListOfNumbersIsReadWhateverItsLength) {
  const struct {
    int n;
    bool small;  // zeros: the most values a byte of text holds
  } cases[] = {{140'000, false}, {150'000, false}, {170'000, false}, {600'000, true}};
  for (const auto& [n, small] : cases) {
    std::string body = "{\"uids\":[";
    for (int i = 0; i < n; ++i) {
      if (i) body += ',';
      body += small ? "0" : std::to_string(i);
    }
    body += "]}";
    Request r = withBody(body);
    Response w;
    auto v = decodeJSONValue(r, w);
    // The refusal text is printed on failure, which tells a budget refusal from a syntax error.
    ASSERT_TRUE(v) << n << (small ? " zeros: " : " numbers: ") << w.body;
    EXPECT_EQ(v->at("uids").as_array().size(), static_cast<std::size_t>(n));
  }
  // More values than any route takes earn no more: a list of zeros longer
  // than the largest log stays held to a budget of its size.
  std::string zeros = "[0";
  // One zero is already there, so this makes 5,000,000 values in 10,000,001 bytes, well above the
  // 2,000,000 of `kLargestLogContacts`.
  for (int i = 1; i < 5'000'000; ++i) zeros += ",0";
  zeros += "]";
  Request r = withBody(zeros);
  Response w;
  // `bodyError` is unset here, so the 413 comes from the cost of reading and not from a route's
  // limit.
  EXPECT_FALSE(decodeJSONValue(r, w));
  EXPECT_EQ(w.status, 413u);
  EXPECT_TRUE(w.body.starts_with("Invalid request: too costly to read")) << w.body;
}

TEST(JSONResponse, WritesOneValueAndALineFeed) {
  Response w;
  jsonResponse(w, json::value{{"success", true}, {"n", 1.5}});
  EXPECT_EQ(w.status, 200u);
  EXPECT_EQ(w.header("Content-Type"), "application/json");
  EXPECT_EQ(w.body.back(), '\n');
  // Parsed back before comparing, so neither the spelling of 1.5 nor the key order matters.
  EXPECT_EQ(json::parse(w.body), (json::value{{"success", true}, {"n", 1.5}}));
}

TEST(JSONResponse, UnencodableValueGivesEmpty200AndALogLine) {
  std::vector<std::string> lines;
  setHTTPLogSink([&](std::string_view l) { lines.emplace_back(l); });
  Response w;
  // The infinity sits in an array inside an object, so a check of the top-level value alone would
  // miss it.
  jsonResponse(w, json::value{{"x", json::array{1, std::numeric_limits<double>::infinity()}}});
  // The sink holds `lines` by reference and is shared by the whole process, so it is removed
  // before the ASSERT below can leave the test. With no sink, later lines go to stderr again.
  setHTTPLogSink(nullptr);
  EXPECT_EQ(w.status, 200u);
  EXPECT_EQ(w.body, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("+Inf"), std::string::npos) << lines[0];
}

TEST(DecodeQuery, ConvertsKnownKeysAndIgnoresOthers) {
  Page p;
  Request r;
  // `other` and `empty` have no entry in the field table below, and `limit` comes twice.
  r.query = "offset=20&limit=5&limit=10&band=20m&partial=true&other=zzz&empty=";
  Response w;
  ASSERT_TRUE(decodeQuery(r, w,
                          {queryInt("offset", p.offset), queryInt("limit", p.limit), queryText("band", p.band),
                           queryBool("partial", p.partial)}));
  EXPECT_EQ(p.offset, 20);
  EXPECT_EQ(p.limit, 10);  // the last of a repeated key
  EXPECT_EQ(p.band, "20m");
  EXPECT_TRUE(p.partial);

  Page q;
  r.query = "offset=word";
  Response w2;
  EXPECT_FALSE(decodeQuery(r, w2, {queryInt("offset", q.offset)}));
  EXPECT_EQ(w2.status, 400u);
  EXPECT_EQ(w2.body, "Invalid query parameters: offset: \"word\" is not a whole number\n");
  // Every refusal says what is wrong in the program's own words.
  const std::pair<std::string, std::string> refused[] = {
      {"offset=99999999999999999999", "offset: \"99999999999999999999\" is out of range"},
      {"offset=--1", "offset: \"--1\" is not a whole number"},
      {"offset=%2B", "offset: \"+\" is not a whole number"},
      {"partial=yes", "partial: \"yes\" is neither true nor false"},
  };
  // `%2B` is decoded before conversion, so the message quotes a plus sign, which without digits is
  // no number. The row of nines is well formed but exceeds 9223372036854775807, hence its separate
  // wording.
  for (const auto& [query, want] : refused) {
    r.query = query;
    Response w3;
    EXPECT_FALSE(decodeQuery(r, w3, {queryInt("offset", q.offset), queryBool("partial", q.partial)}));
    EXPECT_EQ(w3.body, "Invalid query parameters: " + want + "\n") << query;
  }
}

TEST(PathParams, IntegerAndRequiredText) {
  Request r;
  r.params = {{"index", "-12"}, {"call", "W1%2FAW"}, {"bad", "a%zz"}, {"empty", ""}};
  Response w;
  EXPECT_EQ(urlParamInt(r, w, "index"), -12);
  // The escaped slash is decoded only after routing, so a call with a slash still fits one path
  // segment.
  EXPECT_EQ(requireURLParam(r, w, "call"), "W1/AW");
  EXPECT_EQ(requireURLParam(r, w, "bad"), "a%zz");  // malformed escape: kept as matched
  // All three calls above share `w`, so the untouched 200 shows that none of them wrote an error.
  EXPECT_EQ(w.status, 200u);

  r.params = {{"index", "x"}};
  Response w1;
  EXPECT_FALSE(urlParamInt(r, w1, "index"));
  EXPECT_EQ(w1.status, 400u);
  EXPECT_EQ(w1.body, "Invalid index: \"x\" is not a whole number\n");

  Response w2;
  // The parameter list was replaced above, so `call` is absent here, and that is refused as a
  // missing value.
  EXPECT_FALSE(requireURLParam(r, w2, "call"));
  EXPECT_EQ(w2.body, "call is required\n");
}

TEST(MadeHandlers, DownloadOpenFileAndOpenFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / "made-handlers";
  // Clears what an aborted run may have left; the checks below rely on the folder not existing
  // yet.
  fs::remove_all(dir);
  std::vector<std::string> opened;
  // Stands in for the desktop: records the path and reports success, so no application starts.
  SystemOpener open = [&](const std::string& p) -> util::Status {
    opened.push_back(p);
    return {};
  };
  Request r;

  Response w;
  makeDownloadFileHandler([]() -> util::Result<std::string> { return util::fail("no file"); }, "A.txt")(r, w);
  EXPECT_EQ(w.status, 404u);
  EXPECT_EQ(w.body, "File not found or not readable: no file\n");
  Response w1;
  makeDownloadFileHandler([]() -> util::Result<std::string> { return std::string("text"); }, "A.txt")(r, w1);
  EXPECT_EQ(w1.header("Content-Disposition"), "attachment; filename=\"A.txt\"");
  EXPECT_EQ(w1.body, "text");

  Response w2;
  makeOpenFileHandler([] { return std::string(); }, open)(r, w2);
  EXPECT_EQ(w2.status, 500u);
  EXPECT_EQ(w2.body, "Could not determine file path\n");
  Response w3;
  makeOpenFileHandler([&] { return (dir / "missing.txt").string(); }, open)(r, w3);
  EXPECT_EQ(w3.status, 404u);
  EXPECT_EQ(w3.body, "File does not exist\n");

  Response w4;
  // Neither this folder nor its parent exists yet, so the handler has to create both levels.
  fs::path notes = dir / "Notes";
  makeOpenFolderHandler([&]() -> util::Result<std::string> { return notes.string(); }, "Could not access: ", open)(r,
                                                                                                                 w4);
  EXPECT_EQ(w4.status, 200u);
  EXPECT_TRUE(fs::is_directory(notes));
  auto v = json::parse(w4.body);
  EXPECT_EQ(v.at("filePath").as_string(), fs::absolute(notes).string());
  // Counts the whole test so far: the two failed file answers never reached the opener, the folder
  // did once.
  ASSERT_EQ(opened.size(), 1u);

  Response w5;
  makeOpenFolderHandler([]() -> util::Result<std::string> { return util::fail("no log folder available"); },
                        "Could not access the logs folder: ", open)(r, w5);
  EXPECT_EQ(w5.status, 500u);
  // Prefix and error are joined as they are; the colon and space belong to the prefix.
  EXPECT_EQ(w5.body, "Could not access the logs folder: no log folder available\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorq::web
