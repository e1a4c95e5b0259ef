/*
 * Checks the rosters on their way from list page text to cache file and back. The parse tests feed
 * literal text to the column parsers and then to the page parser, which builds on them, and check
 * how entries are ordered and looked up. The download tests give a `RosterSite` its answers, point
 * a `Client` at its address and look at the errors, the changed names and the new set; a second
 * download usually takes the first one's result as its previous set. The cache tests write a small
 * fixed set into a temporary folder and compare exact text, since the layout of the file is part
 * of what is being held still. Downloads finish in no fixed order, so lists of names and errors
 * are sorted before they are compared.
 */
#include "roster/roster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "roster/testsite_test.hpp"
#include "util/testing.hpp"

namespace vorq::roster {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::page;
using testing::RosterSite;

// A level other than 1 needs a space, a lower-case x and then nothing but a positive number. In "1
// x2 x3" the text after the first " x" is "2 x3", which is no number, so the level is 1 and not 2
// or 3. A zero, a sign, a second space or a value too large for 64 bits gives 1 as well, while
// blanks around the whole text do no harm.
TEST(RosterParse, Levels) {
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"1234 x8", 8}, {"1234", 1},      {"1234 x", 1},   {"1234 xA", 1},      {"  1234 x3  ", 3},
      {"1234 x 3", 1}, {"1234 x-3", 1}, {"1234 x+3", 1}, {"1234 x0", 1},      {"1234x3", 1},
      {"1234 X3", 1},  {"1 x2 x3", 1},  {"x5", 1},       {"1 x99999999999999999999", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLevel(c.text), c.want) << c.text;
}

// Covers the endorsement column in two steps: first single pieces, then whole columns with their
// separators, repeats and lower-casing. A piece keeps the case it was written in ("15m" but
// "80M"); only the finished map has lower-case bands.
TEST(RosterParse, BandsAndEndorsements) {
  // The multiple counts only when a lower-case x follows the M directly and digits fill the rest.
  // So "40M x3", "6MX2" and "2Mx2x" still name their band, but with the multiple 1: a bad multiple
  // does not cost the holder the band.
  const struct {
    const char* piece;
    std::optional<std::pair<std::string, std::int64_t>> want;
  } bands[] = {
      {"80Mx2", std::pair{"80M", 2}}, {"160M", std::pair{"160M", 1}}, {"40M x3", std::pair{"40M", 1}},
      {"20Mx", std::pair{"20M", 1}},  {"QRP", std::nullopt},          {"15mx4", std::pair{"15m", 4}},
      {"6MX2", std::pair{"6M", 1}},   {"2Mx2x", std::pair{"2M", 1}},  {"", std::nullopt},
  };
  for (const auto& c : bands) {
    auto got = parseBandLevel(c.piece);
    // Stops here on a mismatch, because the comparison below reads through both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.piece;
    if (got) {
      EXPECT_EQ(std::pair(got->band, got->multiple), *c.want) << c.piece;
    }
  }

  // A piece that starts with "*" is passed over even when it names a band, which is why 20m is
  // missing from the first result. In the last row 20m goes from 1 to 5 to 2 and 40m from 2 to 1,
  // so the last piece decides and not the highest multiple. A column of which nothing is left
  // gives an unset optional, not an empty map.
  const struct {
    const char* text;
    std::optional<EndorsementMap> want;
  } cases[] = {
      {"80Mx2, 40M,*20Mx3,QRP,15mx4", EndorsementMap{{"80m", 2}, {"40m", 1}, {"15m", 4}}},
      {"", std::nullopt},
      {"QRP, *80M, ,", std::nullopt},
      {"40M,40Mx3", EndorsementMap{{"40m", 3}}},  // the later piece stands
      {"40Mx3, 40m", EndorsementMap{{"40m", 1}}},
      {"20M, 40Mx2, 20Mx5, 160M, 40m, 20mx2", EndorsementMap{{"160m", 1}, {"20m", 2}, {"40m", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseEndorsements(c.text), c.want) << c.text;

  // A long line, out of order, a band named twice.
  std::string many;
  // Built through the map's own insertion, so it is sorted however the loop runs. The order is
  // that of text, not of numbers: "10m" comes before "1m", because "0" sorts before "m".
  EndorsementMap want;
  for (int m = 40; m >= 1; --m) {
    many += fmt::format("{}Mx{}, ", m, m);
    // The text says 7Mx7 at this point, but the piece "7mx99" added at the end replaces it, so 99
    // is what must remain for that band.
    want[fmt::format("{}m", m)] = m == 7 ? 99 : m;
  }
  EXPECT_EQ(ParseEndorsements(many + "7mx99"), want);
}

// Takes endorsement maps out of a parsed roster in four ways (map copy, copy construction, copy
// assignment, move assignment) and reads them after that roster is gone. Each way must leave the
// map in memory that is still alive.
TEST(RosterParse, EndorsementsOutliveTheRosterTheyWereReadInto) {
  const EndorsementMap want{{"40m", 1}, {"80m", 2}};
  EndorsementMap copied;
  std::optional<Roster> copy;
  // `assigned` and `moved` start out as parsed rosters with maps in memory of their own. Assigning
  // to them therefore also has to destroy the old entries before the old memory is released, which
  // assigning to an empty roster would not show.
  Roster assigned = *parseRosterBody("H\n9|QX9AB|9|||||20M, 15M\n", true);
  Roster moved = *parseRosterBody("H\n8|QX8AB|8|||||10M\n", true);
  {
    const auto parsed = parseRosterBody("H\n1|QX1AB|1|||||80Mx2, 40M\n", true);
    ASSERT_TRUE(parsed);
    // Assigning a map does not carry the allocator over, so `copied` keeps the default memory it
    // was made with and the contents are copied into it.
    copied = *parsed->find("1")->Endorsements;
    copy.emplace(*parsed);
    assigned = *parsed;
    // `again` is a copy, so its maps already use ordinary memory and it holds no memory object.
    // Moving it hands over the entries and leaves `moved` without a memory object too, after its
    // first entries are gone.
    Roster again = *parsed;
    moved = std::move(again);
  }
  // Under the address checker, a map left in the memory of a roster gone is
  // a read after free.
  EXPECT_EQ(copied, want);
  EXPECT_EQ(copy->find("1")->Endorsements, want);
  EXPECT_EQ(assigned.find("1")->Endorsements, want);
  EXPECT_EQ(moved.find("1")->Endorsements, want);
  EXPECT_EQ(assigned, moved);
}

// One body holds a line of each awkward kind and is parsed twice, by number and by call, because
// the key column decides which lines count. A line without a key, or with an empty first column,
// is dropped silently and does not fail the page.
TEST(RosterParse, LinesOfAListPage) {
  const std::string body =
      "HEADER|ANYTHING\n"
      "1234 x3|QX1AB| 1234 |Ann|Town|MA|2024|80Mx2, 40M\r\n"  // CR dropped, key trimmed
      "55|QX55AB|55\n"                                        // no eighth column: {}
      "56|QX56AB|56|||||QRP\n"                                // eighth column yields none: null
      "lonely\n"                                              // one column
      "|QX9AB|9\n"                                            // empty first column
      "7|QX7AB|  \n"                                          // empty key
      "8|QX8AB\n"                                             // no third column
      "\n"
      "1234|QX1AB|1234\n";  // a later line for a key replaces the earlier one
  auto byNumber = parseRosterBody(body, true);
  ASSERT_TRUE(byNumber) << byNumber.error().message();
  std::vector<std::string> keys;
  for (const auto& e : *byNumber) keys.push_back(e.key);
  // The order is bytewise, not numeric, so "1234" stands before "55".
  EXPECT_EQ(keys, (std::vector<std::string>{"1234", "55", "56"}));
  // The later line replaces the whole entry and nothing is merged. The first 1234 line had level 3
  // and two bands; the last has neither a multiple nor an eighth column, so level 1 and an empty
  // map remain.
  EXPECT_EQ(*byNumber->find("1234"), (MemberAward{.Level = 1, .Endorsements = EndorsementMap{}}));
  EXPECT_EQ(*byNumber->find("55"), (MemberAward{.Level = 1, .Endorsements = EndorsementMap{}}));
  EXPECT_EQ(*byNumber->find("56"), (MemberAward{.Level = 1, .Endorsements = std::nullopt}));
  EXPECT_EQ(byNumber->find("QX1AB"), nullptr);

  // Keyed by call: the second column, case kept; "8|QX8AB" now counts.
  auto byCall = parseRosterBody(body, false);
  ASSERT_TRUE(byCall);
  keys.clear();
  for (const auto& e : *byCall) keys.push_back(e.key);
  // QX7AB and QX8AB appear because the third column no longer matters. QX9AB is still missing, as
  // its first column is empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"QX1AB", "QX55AB", "QX56AB", "QX7AB", "QX8AB"}));
  EXPECT_EQ(byCall->find("QX1AB")->Level, 1);

  // The first line is skipped whatever it holds.
  EXPECT_TRUE(parseRosterBody("1|QX1AB|1\n", true)->empty());
  EXPECT_TRUE(parseRosterBody("", true)->empty());
  EXPECT_EQ(parseRosterBody("H\n2 x4|QX2AB|2", true)->find("2")->Level, 4);  // no line end at the end

  // A line over 64 KiB, with its line end, fails the page.
  const std::string longest = std::string(kMaxLineBytes - 1, 'x');
  // 65535 characters and the line end make exactly 65536 bytes, the largest line allowed. It has
  // no "|" and so gives no holder, but the page passes; one more character, as in the last check,
  // makes it fail.
  EXPECT_TRUE(parseRosterBody("H\n" + longest + "\n", true));
  // The good rows before and after the long line do not save the page: the result is an error, not
  // a partial roster.
  const auto tooLong = parseRosterBody("H\n1|QX1AB|1\n" + std::string(70'000, 'x') + "\n2|QX2AB|2\n", true);
  ASSERT_FALSE(tooLong);
  EXPECT_THAT(tooLong.error().message(), ::testing::StartsWith("scan error: "));
  EXPECT_FALSE(parseRosterBody("H\n" + longest + "x\n", true));
}

TEST(RosterParse, KeysInBytewiseOrderTheLastOfEqualKeysStanding) {
  // Keys alike in their first eight bytes, a NUL, bytes over 0x7f; given in
  // order, out of order and with repeats.
  const std::vector<std::string> keys = {"QX1ABCDEFG", "QX1ABCDEF", "QX1ABCDEFA", "QX1ABCDE", std::string("12\0", 3),
                                         "12", "", "\xff", "z", "1", "100000000", "10000000", "99999999"};
  // `std::string` compares its bytes as unsigned, so this is the order `Roster` promises: the
  // empty key first, "12" before "12" with a NUL, and "\xff" last.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // The first pass gives the keys already in order and without repeats, the second in mixed order
  // with two repeats, so input that needs no sorting and input that does are both covered.
  for (const bool shuffled : {false, true}) {
    std::vector<Roster::Entry> entries;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string& k = shuffled ? keys[i] : sorted[i];
      entries.push_back({k, {.Level = 1}});
    }
    if (shuffled) {
      entries.push_back({"QX1ABCDEF", {.Level = 7}});  // repeats: the later stands
      entries.push_back({"1", {.Level = 5}});
    }
    const Roster r(std::move(entries));
    std::vector<std::string> got;
    for (const auto& e : r) got.push_back(e.key);
    // The same list is expected in both passes: the two repeated keys must not show up a second
    // time.
    EXPECT_EQ(got, sorted) << shuffled;
    EXPECT_EQ(r.find("QX1ABCDEF")->Level, shuffled ? 7 : 1);
    EXPECT_EQ(r.find("1")->Level, shuffled ? 5 : 1);
    // The length has to be given, because a plain literal would end at the NUL and look up "12"
    // instead.
    EXPECT_EQ(r.find(std::string("12\0", 3))->Level, 1);
  }
}

// Pins the table itself. The award names are also keys in the cache file and the order is fixed,
// so a change here is one that callers and stored files would notice.
TEST(RosterTable, EighteenRostersInOrder) {
  std::vector<std::string> names;
  for (const RosterDef& d : rosterDefs) names.emplace_back(d.Award);
  EXPECT_EQ(names, (std::vector<std::string>{"Dovrane", "Halvert", "Jorvath", "WAS", "WASD", "WASH", "WASJ", "Prefix",
                                             "DXQ", "DXC", "QRP1x", "QRP2x", "TLV", "RagChew", "ASNY", "ASNO", "ASNR",
                                             "ASNG"}));
  // These five are keyed by call, so their entries come from the second column. A flipped flag
  // would still parse without an error but file the holders under member numbers.
  for (const char* byCall : {"WAS", "WASD", "WASH", "WASJ", "Prefix"}) EXPECT_FALSE(findRosterDef(byCall)->UseVORQKey);
  EXPECT_TRUE(findRosterDef("TLV")->UseVORQKey);
  EXPECT_EQ(findRosterDef("ASNG")->URL, "operating_awards/canadian_aspen_award/asn_g_list.php");
  // The lookup is case-sensitive: the table has "Dovrane".
  EXPECT_EQ(findRosterDef("dovrane"), nullptr);
}

// ---- downloads ----

const util::SysTime kJan3 = sys_days{2026y / January / 3} + 10h;

// The bounds on sizes and entries stay at their defaults; tests that need tighter ones change the
// returned client.
Client clientOf(const RosterSite& site) {
  return Client{.baseURL = site.url(), .userAgent = "VORQLogger/test", .timeout = 30s};
}

std::vector<std::string> texts(const std::vector<util::Error>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) out.push_back(e.message());
  return out;
}

// Takes its argument by value, so the caller's list keeps the order in which the downloads
// finished.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> allAwards() {
  std::vector<std::string> out;
  for (const RosterDef& d : rosterDefs) out.emplace_back(d.Award);
  return out;
}

// Starts from nothing, with two lists given contents and a date and the other 16 left as the site
// has them by default. Each of those yields one holder and no Last-Modified, which is where 16 + 2
// + 2 entries and just two dates come from.
TEST(RosterDownload, FirstDownloadTakesEveryListWithItsLastModified) {
  RosterSite site;
  site.set("DXC", {.body = page({"1 x2|QX1AB|1|||||80Mx2", "2|QX2AB|2"}), .lastModified = kJan3});
  site.set("WAS", {.body = page({"1|qx1ab|1", "2|QX2AB|2"}), .lastModified = kJan3 + 1h});
  const auto before = system_clock::now();
  const DownloadResult r = downloadWithClient(clientOf(site), nullptr, true);
  EXPECT_THAT(r.errors, ::testing::IsEmpty());
  EXPECT_EQ(sorted(r.changed), sorted(allAwards()));
  ASSERT_EQ(r.rosters->Rosters.size(), 18u);
  EXPECT_EQ(r.rosters->totalEntries(), 16u + 2 + 2);
  EXPECT_EQ(*r.rosters->Rosters.at("DXC")->find("1"), (MemberAward{2, EndorsementMap{{"80m", 2}}}));
  EXPECT_NE(r.rosters->Rosters.at("WAS")->find("qx1ab"), nullptr);
  EXPECT_EQ(r.rosters->LastModified, (std::map<AwardType, util::SysTime>{{"DXC", kJan3}, {"WAS", kJan3 + 1h}}));
  EXPECT_GE(r.rosters->UpdatedAt, util::SysTime(before.time_since_epoch()));

  const auto req = site.requestsFor("DXC").at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("User-Agent"), "VORQLogger/test");
  EXPECT_EQ(req.header("If-Modified-Since"), "");  // no previous set: nothing to compare with
  // One request for each award, so nothing was asked for twice.
  EXPECT_EQ(site.standIn().count(), 18u);
}

TEST(RosterDownload, ConditionalRefreshOfUnchangedListsChangesNothing) {
  RosterSite site;
  // Each list gets a date, since a roster without one would be asked for in full on the
  // conditional refresh and count as changed.
  for (const RosterDef& d : rosterDefs) site.set(std::string(d.Award), {.body = page({"3|QX3AB|3"}), .lastModified = kJan3});
  const DownloadResult first = downloadWithClient(clientOf(site), nullptr, false);
  ASSERT_THAT(first.errors, ::testing::IsEmpty());

  const auto before = system_clock::now();
  const DownloadResult again = downloadWithClient(clientOf(site), first.rosters, true);
  EXPECT_THAT(again.errors, ::testing::IsEmpty());
  EXPECT_THAT(again.changed, ::testing::IsEmpty());
  EXPECT_EQ(again.rosters->Rosters, first.rosters->Rosters);  // the very same roster objects
  EXPECT_EQ(again.rosters->LastModified, first.rosters->LastModified);
  // The time moves on although no roster changed: "not modified" is an answer from the site too.
  EXPECT_GE(again.rosters->UpdatedAt, util::SysTime(before.time_since_epoch()));
  EXPECT_EQ(site.requestsFor("ASNG").back().header("If-Modified-Since"), "Sat, 03 Jan 2026 10:00:00 GMT");

  // The unconditional refresh asks for every list in full.
  const DownloadResult full = downloadWithClient(clientOf(site), first.rosters, false);
  // `changed` names the rosters downloaded in full, not those whose holders differ. The pages are
  // the same as before, and still all 18 are listed.
  EXPECT_EQ(full.changed.size(), 18u);
  EXPECT_EQ(site.requestsFor("ASNG").back().header("If-Modified-Since"), "");
}

// Gives each award its own kind of bad or unusual answer in one conditional refresh, to show that
// the rosters are settled one by one: seven fail and keep what they had, two are taken as new, and
// the rest stay as they were.
TEST(RosterDownload, AFailedOrEmptiedRosterKeepsItsPreviousCopy) {
  RosterSite site;
  for (const RosterDef& d : rosterDefs) {
    site.set(std::string(d.Award), {.body = page({"1|QX1AB|1", "2|QX2AB|2"}), .lastModified = kJan3});
  }
  const DownloadResult first = downloadWithClient(clientOf(site), nullptr, false);
  ASSERT_THAT(first.errors, ::testing::IsEmpty());
  // A roster held without a Last-Modified, and one not held at all.
  auto previous = std::make_shared<AllRosters>(*first.rosters);
  // Without a stored date TLV is requested unconditionally, which turns the 304 set up below from
  // a normal answer into an error.
  previous->LastModified.erase("TLV");
  previous->Rosters.erase("ASNY");
  previous->LastModified.erase("ASNY");

  const std::string huge = "H\n1|QX1AB|1\n" + std::string(70'000, 'x') + "\n";
  site.set("Dovrane", {.status = 500, .body = page({"9|QX9AB|9"})});
  site.set("Halvert", {.body = "", .lastModified = kJan3 + 24h});
  site.set("Jorvath", {.body = "HEADER ONLY\n", .lastModified = kJan3 + 24h});
  site.set("WAS", {.body = page({"QX1AB"}), .lastModified = kJan3 + 24h});  // no usable line
  site.set("DXQ", {.body = huge, .lastModified = kJan3 + 24h});
  site.set("TLV", {.status = 304});  // to a request without If-Modified-Since
  site.set("ASNY", {.body = "", .lastModified = kJan3 + 24h});  // nothing held: taken as it comes
  site.set("ASNO", {.body = page({"5 x3|QX5AB|5"})});           // changed, without Last-Modified
  site.set("ASNR", {.status = 404});

  const DownloadResult r = downloadWithClient(clientOf(site), previous, true);
  // The sort is bytewise, so "DXQ" comes before "Dovrane": a capital X sorts before a small o.
  EXPECT_THAT(sorted(texts(r.errors)),
              ::testing::ElementsAre("ASNR: HTTP 404",
                                     ::testing::StartsWith("DXQ: scan error: "),
                                     "Dovrane: HTTP 500",
                                     "Halvert: empty roster body; keeping previous copy (2 entries)",
                                     "Jorvath: empty roster body; keeping previous copy (2 entries)",
                                     "TLV: unexpected HTTP 304 to an unconditional request",
                                     "WAS: empty roster body; keeping previous copy (2 entries)"));
  EXPECT_EQ(sorted(r.changed), (std::vector<std::string>{"ASNO", "ASNY"}));
  for (const char* kept : {"Dovrane", "Halvert", "Jorvath", "WAS", "DXQ", "TLV", "ASNR"}) {
    // Compares the shared pointers, so the very same roster object must be kept, not an equal one
    // built anew.
    EXPECT_EQ(r.rosters->Rosters.at(kept), previous->Rosters.at(kept)) << kept;
  }
  // The old date has to stay with the old roster. Had the newer date of the empty page been
  // stored, the next conditional request could be answered "not modified" and the real list would
  // not be fetched.
  EXPECT_EQ(r.rosters->LastModified.at("Halvert"), kJan3);
  EXPECT_FALSE(r.rosters->LastModified.contains("TLV"));
  EXPECT_TRUE(r.rosters->Rosters.at("ASNY")->empty());
  EXPECT_EQ(r.rosters->LastModified.at("ASNY"), kJan3 + 24h);
  EXPECT_EQ(r.rosters->Rosters.at("ASNO")->find("5")->Level, 3);
  // A full answer without a Last-Modified drops the entry: the next
  // conditional request for it is unconditional.
  EXPECT_FALSE(r.rosters->LastModified.contains("ASNO"));
  EXPECT_EQ(site.requestsFor("TLV").back().header("If-Modified-Since"), "");
  EXPECT_EQ(site.requestsFor("Halvert").back().header("If-Modified-Since"), "Sat, 03 Jan 2026 10:00:00 GMT");
  EXPECT_EQ(r.rosters->Rosters.size(), 18u);
}

// Goes through three ways for a whole refresh to fail: error answers, an unreachable site and an
// unusable address. In each the result still holds a set, so callers need no null check.
TEST(RosterDownload, EveryDownloadFailingGivesThePreviousSetBack) {
  RosterSite site;
  const DownloadResult first = downloadWithClient(clientOf(site), nullptr, false);
  ASSERT_THAT(first.errors, ::testing::IsEmpty());
  site.setAll({.status = 503});

  const DownloadResult r = downloadWithClient(clientOf(site), first.rosters, false);
  EXPECT_EQ(r.errors.size(), 18u);
  EXPECT_THAT(r.changed, ::testing::IsEmpty());
  EXPECT_EQ(r.rosters->Rosters, first.rosters->Rosters);
  // An error status does not count as an answer here, so the time of the last good refresh is
  // kept.
  EXPECT_EQ(r.rosters->UpdatedAt, first.rosters->UpdatedAt);

  // Without a previous set: an empty one, one error per roster.
  const DownloadResult none = downloadWithClient(clientOf(site), nullptr, false);
  EXPECT_TRUE(none.rosters->Rosters.empty());
  EXPECT_THAT(none.errors, ::testing::Contains(::testing::Property(&util::Error::message, "Dovrane: HTTP 503")));

  // The site unreachable: the transport's failure per roster.
  Client gone{.baseURL = "http://127.0.0.1:9", .timeout = 10s};
  const DownloadResult unreachable = downloadWithClient(gone, first.rosters, false);
  // Checked with an assertion that ends the test, because the next line reads the first error.
  // Which award that is depends on which download finished first, so only the text after the name
  // is compared.
  ASSERT_EQ(unreachable.errors.size(), 18u);
  EXPECT_THAT(unreachable.errors[0].message(), ::testing::HasSubstr(": HTTP request failed: "));
  EXPECT_EQ(unreachable.rosters->UpdatedAt, first.rosters->UpdatedAt);
  // An address that is none fails before any request.
  const DownloadResult bad = downloadWithClient(Client{.baseURL = "not a url"}, nullptr, false);
  EXPECT_THAT(bad.errors[0].message(), ::testing::HasSubstr(": build request: "));
}

// A hostile site answers every page as large as it may: the pages together
// stay within the client's bounds, those beyond fail, and a page of a
// million empty-ish lines reserves nothing for them.
TEST(RosterDownload, ThePagesTogetherAreBounded) {
  RosterSite site;
  std::vector<std::string> rows;
  // The call and the number differ in each row, so a page gives 100 holders whichever column is
  // the key.
  for (int i = 0; i < 100; ++i) rows.push_back(fmt::format("1|QX{}|{}", i, i));
  site.setAll({.body = page(rows)});  // some 1.1 KB a page
  Client bytes = clientOf(site);
  // At some 1.1 KB each, four pages fit into 5000 bytes and a fifth does not. That leaves at most
  // 4 changed rosters with 400 holders, and at least 14 errors.
  bytes.maxTotalBytes = 5000;
  DownloadResult r = downloadWithClient(bytes, nullptr, false);
  EXPECT_LE(r.changed.size(), 4u);
  EXPECT_GE(r.errors.size(), 14u);
  EXPECT_LE(r.rosters->totalEntries(), 400u);

  Client entries = clientOf(site);
  // Two pages bring 200 holders and a third would make 300, over the 250 allowed. A page is taken
  // whole or fails, so no more than two rosters can change.
  entries.maxTotalEntries = 250;
  r = downloadWithClient(entries, nullptr, false);
  EXPECT_LE(r.changed.size(), 2u);
  EXPECT_LE(r.rosters->totalEntries(), 250u);
  ASSERT_FALSE(r.errors.empty());

  EXPECT_EQ(parseRosterBody(page(rows), false, 10).error().message(), "roster too large: more than 10 holders");
  // Blank lines do not count towards the limit: a million of them pass with a limit of ten
  // holders.
  EXPECT_EQ(parseRosterBody(std::string(1'000'000, '\n'), false, 10)->size(), 0u);
}

TEST(RosterDownload, AtMostFourDownloadsRunInTheWholeProcess) {
  // Every answer is held until the test lets it go.
  vorq::testing::HttpStandIn held({vorq::testing::Route{.respond = [](const vorq::testing::Request&) {
    return vorq::testing::Answer{.body = page({"1|QX1AB|1"}), .delay = 60s};
  }}});
  // The timeout is longer than the 60 seconds an answer is held, so a waiting request does not
  // give up and make room for a fifth one.
  const Client client{.baseURL = held.url(), .timeout = 120s};
  // Two refreshes at once, as the task's and a window's may overlap.
  auto a = std::async(std::launch::async, [&] { return downloadWithClient(client, nullptr, false); });
  auto b = std::async(std::launch::async, [&] { return downloadWithClient(client, nullptr, false); });
  // Polls until four requests have arrived and gives up after 30 seconds, so a slow machine is
  // waited for but a broken limit on starting cannot hang the test here.
  for (auto until = steady_clock::now() + 30s; held.count() < 4 && steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(held.count(), 4u);
  // Gives a fifth request time to show up; counting at once could pass merely because it had not
  // arrived yet.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(held.count(), 4u) << "a fifth download started while four were running";
  // Let them go, and each later one as it comes.
  while (a.wait_for(10ms) != std::future_status::ready || b.wait_for(0ms) != std::future_status::ready) {
    // Has to be repeated: letting four answers go lets the next four requests start, and these are
    // held again. The 10 ms wait in the condition paces the loop.
    held.endDelays();
  }
  // Two refreshes of 18 lists each: they share the limit of four, not each other's answers.
  EXPECT_EQ(held.count(), 36u);
  EXPECT_THAT(a.get().errors, ::testing::IsEmpty());
  EXPECT_THAT(b.get().errors, ::testing::IsEmpty());
}

// ---- the cache file ----

class RosterCache : public util::testing::TempDirTest {
 protected:
  std::string path() const { return (dir_ / "award-rosters.json").string(); }
};

// A set small enough to write out by hand that still has the cases the format must tell apart:
// keys given out of order, endorsements unset and empty, a call with characters that get escaped,
// a roster with no holders, and a time with a fraction of a second.
AllRosters smallSet() {
  AllRosters set;
  set.Rosters["DXC"] = std::make_shared<const Roster>(std::vector<Roster::Entry>{
      {"1234", {2, EndorsementMap{{"80m", 2}, {"160m", 1}}}},
      {"12", {1, std::nullopt}},
  });
  set.Rosters["Prefix"] = std::make_shared<const Roster>(std::vector<Roster::Entry>{{"QX1<A>", {1, EndorsementMap{}}}});
  set.Rosters["ASNG"] = std::make_shared<const Roster>();
  set.LastModified["DXC"] = kJan3;
  // 25 hours after 3 January 10:00 is 4 January 11:00, and the 120 ms are written as ".12",
  // without the trailing zero.
  set.UpdatedAt = kJan3 + 25h + 120ms;
  return set;
}

// Compares the file byte for byte, including that no line end follows the last brace. Unset
// endorsements are written as null and an empty map as {}, so the difference survives a reload.
// Bands sort as text, which puts "160m" before "80m".
TEST_F(RosterCache, WrittenAsIndentedJSONWithSortedKeys) {
  ASSERT_TRUE(smallSet().SaveCache(path()));
  EXPECT_EQ(util::testing::slurp(path()), R"({
  "rosters": {
    "ASNG": {},
    "DXC": {
      "12": {
        "level": 1,
        "endorsements": null
      },
      "1234": {
        "level": 2,
        "endorsements": {
          "160m": 1,
          "80m": 2
        }
      }
    },
    "Prefix": {
      "QX1\u003cA\u003e": {
        "level": 1,
        "endorsements": {}
      }
    }
  },
  "lastModified": {
    "DXC": "2026-01-03T10:00:00Z"
  },
  "updatedAt": "2026-01-04T11:00:00.12Z"
})");
  // The temporary file is renamed over the target, so after a successful save nothing of it may
  // remain.
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
  EXPECT_EQ(std::filesystem::status(path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  // Without Last-Modified entries the member is left out.
  AllRosters bare;
  bare.UpdatedAt = kJan3;
  EXPECT_EQ(encodeCache(bare), "{\n  \"rosters\": {},\n  \"updatedAt\": \"2026-01-03T10:00:00Z\"\n}");
}

// The smallest and largest 64-bit values, zero and a negative level must be written as they are,
// without clamping. Plain and escaped names are mixed within one roster, so handling one escaped
// name must not disturb its neighbours.
TEST_F(RosterCache, HoldersNeedingEscapesAmongPlainOnes) {
  AllRosters set;
  set.Rosters["WAS"] = std::make_shared<const Roster>(std::vector<Roster::Entry>{
      {"QX1AB", {INT64_MAX, EndorsementMap{{"2m", INT64_MIN}, {"<m", 3}}}},
      {"QX2AB", {-1, EndorsementMap{{"6m", 1}}}},
      {"QX3\"B", {0, std::nullopt}},
  });
  set.UpdatedAt = kJan3;
  EXPECT_EQ(encodeCache(set), R"({
  "rosters": {
    "WAS": {
      "QX1AB": {
        "level": 9223372036854775807,
        "endorsements": {
          "2m": -9223372036854775808,
          "\u003cm": 3
        }
      },
      "QX2AB": {
        "level": -1,
        "endorsements": {
          "6m": 1
        }
      },
      "QX3\"B": {
        "level": 0,
        "endorsements": null
      }
    }
  },
  "updatedAt": "2026-01-03T10:00:00Z"
})");
}

TEST_F(RosterCache, ReadBackAsWritten) {
  const AllRosters set = smallSet();
  ASSERT_TRUE(set.SaveCache(path()));
  auto back = LoadCache(path());
  ASSERT_TRUE(back) << back.error().message();
  // Compares the encoded text, because the sets hold pointers to rosters and a set read back has
  // new objects behind them.
  EXPECT_EQ(encodeCache(*back), encodeCache(set));
  EXPECT_EQ(back->UpdatedAt, set.UpdatedAt);
  EXPECT_EQ(*back->Rosters.at("DXC")->find("12"), (MemberAward{1, std::nullopt}));

  // Any member order, unknown members ignored, keys in any case.
  auto loose = decodeCache(R"({"updatedAt":"2026-01-03T10:00:00+01:00","extra":[1],
    "rosters":{"WAS":{"QX1AB":{"Level":3,"note":"x"}},"TLV":null}})");
  ASSERT_TRUE(loose) << loose.error().message();
  // 10:00 at +01:00 is 09:00 UTC, one hour before kJan3.
  EXPECT_EQ(loose->UpdatedAt, kJan3 - 1h);
  // A holder without an endorsements member reads as unset, the same as an explicit null, and not
  // as an empty map.
  EXPECT_EQ(*loose->Rosters.at("WAS")->find("QX1AB"), (MemberAward{3, std::nullopt}));
  EXPECT_TRUE(loose->Rosters.at("TLV")->empty());
}

TEST_F(RosterCache, ALargeSetIsWrittenWholeAndReadBack) {
  // Far more text than the writer holds at once, and keys longer than that
  // on their own, plain and escaped.
  std::vector<Roster::Entry> many;
  // Every third holder has no endorsements, so both shapes alternate throughout the text: number 3
  // gets level 4 and null, number 4 gets level 5 and 40m with 5.
  for (int n = 0; n < 20'000; ++n) {
    many.push_back({std::to_string(n), {n % 7 + 1, n % 3 ? std::optional(EndorsementMap{{"40m", n % 5 + 1}}) : std::nullopt}});
  }
  many.push_back({std::string(300'000, 'Q'), {2, EndorsementMap{}}});
  many.push_back({std::string(200'000, '<') + "\n", {3, std::nullopt}});
  AllRosters set = smallSet();
  set.Rosters["WAS"] = std::make_shared<const Roster>(std::move(many));
  ASSERT_TRUE(set.SaveCache(path()));
  const std::string text = util::testing::slurp(path());
  // The saved file and the text encoded in memory must be the same, wherever the writer happens to
  // empty its buffer.
  EXPECT_EQ(text, encodeCache(set));
  EXPECT_GT(text.size(), std::size_t{3} << 20);
  auto back = decodeCache(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->sameRosters(set));
  EXPECT_EQ(back->Rosters.at("WAS")->find(std::string(200'000, '<') + "\n")->Level, 3);
}

// The message gives the path to the value that failed, down to the band, so a damaged file can be
// traced by hand. A null is refused for the whole document, although it is accepted as an empty
// roster further in.
TEST_F(RosterCache, WhatCannotBeReadIsAnError) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "roster cache: unexpected end of JSON input"},
      {"{\"rosters\":{}} x", "roster cache: trailing data after JSON value"},
      {"[]", "roster cache: not an object"},
      {"null", "roster cache: not an object"},
      {R"({"rosters":[]})", "roster cache: rosters: not an object"},
      {R"({"rosters":{"DXC":{"1":{"level":"2"}}}})", "roster cache: rosters.DXC.1.level: not an integer"},
      {R"({"rosters":{"DXC":{"1":{"level":1.5}}}})", "roster cache: rosters.DXC.1.level: not an integer"},
      {R"({"rosters":{"DXC":{"1":{"endorsements":{"80m":"x"}}}}})",
       "roster cache: rosters.DXC.1.endorsements.80m: not an integer"},
      {R"({"lastModified":{"DXC":"yesterday"}})",
       "roster cache: lastModified.DXC: parsing time \"yesterday\": expected a date YYYY-MM-DD"},
      {R"({"updatedAt":5})", "roster cache: updatedAt: not a time"},
  };
  for (const auto& c : cases) {
    auto got = decodeCache(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
  auto missing = LoadCache(path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read " + path() + ": no such file or directory");
}

// Makes a save fail at two different steps: creating the temporary file in a locked folder, and
// checking a target that is a directory.
TEST_F(RosterCache, AFailedWriteNamesItsStepAndLeavesTheOldFile) {
  util::testing::spit(path(), "the old cache");
  // Declared outside the block so that the status outlives `locked`, whose life ends before the
  // old file is read.
  util::Status st;
  {
    util::testing::UnwritableFolder locked(std::filesystem::path(path()).parent_path());
    if (!locked.held()) GTEST_SKIP() << "the folder cannot be made unwritable here";
    st = smallSet().SaveCache(path());
  }
  ASSERT_FALSE(st);
  // The expected text stops after the dot that follows the path, leaving the rest of the temporary
  // file's name open.
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("roster: create tmp: open " + path() + "."));
  EXPECT_EQ(util::testing::slurp(path()), "the old cache");

  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  st = smallSet().SaveCache(path());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("roster: check target: "));
  // The target is refused without leaving a temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
}

}  // namespace
}  // namespace vorq::roster
