#pragma once
// The club's monthly sprint themes: a JSON document of themes by contest id
// and month, its parser and the month search. The program carries one such
// document (`embeddedDocument`); it is parsed once at start-up and only read
// afterwards, so a parsed registry may be shared by every thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "util/error.hpp"

namespace vorq::themes {

// The document versions this build reads.
inline constexpr std::int64_t kSchemaVersion = 1;

// What the operator scores by hand on the submission page: "count" (a number
// of contacts, each worth `points`) or "flag" (a tick worth `points` for
// every scored contact).
struct SelfScore {
  std::string label;
  std::int64_t points = 0;
  std::string mode;
  bool operator==(const SelfScore&) const = default;
};
BOOST_DESCRIBE_STRUCT(SelfScore, (), (label, points, mode))

struct Detect {
  std::string comment;  // the marker that finds the target in a comment
  bool operator==(const Detect&) const = default;
};
BOOST_DESCRIBE_STRUCT(Detect, (), (comment))

// A named thing of a checklist rule to be found.
struct Target {
  std::string name;
  Detect detect;
  bool operator==(const Target&) const = default;
};
BOOST_DESCRIBE_STRUCT(Target, (), (name, detect))

// One scoring rule; which keys matter depends on `type` (rules.hpp).
struct Rule {
  std::string type;
  std::vector<std::string> keywords;
  std::int64_t points = 0;
  std::string dedup;
  std::string shape;
  std::string attr;
  std::string label;
  std::vector<std::string> markers;
  std::vector<Target> targets;
  std::vector<std::string> bands;
  std::vector<std::string> spcs;
  std::map<std::string, std::string> aliases;
  std::int64_t sweepBonus = 0;
  bool operator==(const Rule&) const = default;
};
BOOST_DESCRIBE_STRUCT(Rule, (),
                      (type, keywords, points, dedup, shape, attr, label, markers, targets, bands, spcs, aliases,
                       sweepBonus))

// One month's theme.
struct Occurrence {
  std::string name;
  std::string source;
  std::string capturedAt;
  std::string hint;
  std::optional<SelfScore> selfScore;
  std::vector<Rule> points;
  bool operator==(const Occurrence&) const = default;
};
BOOST_DESCRIBE_STRUCT(Occurrence, (), (name, source, capturedAt, hint, selfScore, points))

struct Registry {
  std::int64_t SchemaVersion = kSchemaVersion;
  // contest id -> "YYYY-MM" -> theme
  std::map<std::string, std::map<std::string, Occurrence>, std::less<>> Events;

  // The theme of the contest id for the month key: that month exactly, else
  // the same month of the nearest year (of two equally near, the later).
  std::optional<Occurrence> Lookup(std::string_view contestId, std::string_view monthKey) const;
};

// Schema version 1 and no events.
Registry emptyRegistry();

// Reads a theme document. Errors: "parse theme registry: %w" (not a JSON
// object), "parse schemaVersion: %w", "unsupported theme registry
// schemaVersion %d (this build supports %d)" (a document without a version
// reads as 0), "parse occurrences for %q: %w". Month keys are not checked
// here: a malformed one is never found by Lookup's year search.
util::Result<Registry> Parse(std::string_view document);

// Lookup on a registry that may be null (then nothing is found).
std::optional<Occurrence> Lookup(const Registry* reg, std::string_view contestId, std::string_view monthKey);

// "YYYY-MM": exactly seven characters, "-" fifth, a month 1..12.
struct YearMonth {
  int year = 0;
  int month = 0;
};
std::optional<YearMonth> parseYearMonth(std::string_view key);

// The theme document carried in the program.
std::string_view embeddedDocument();

}  // namespace vorq::themes
