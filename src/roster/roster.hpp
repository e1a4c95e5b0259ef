#pragma once
// The club's award rosters: for each of its 18 operating awards, the members
// who hold it, the multiple each has reached and the band endorsements each
// has claimed. Downloaded from the club web site (conditionally, with
// If-Modified-Since), parsed, and kept in one JSON cache file,
// "award-rosters.json" in the data folder.
//
// A set of rosters is never changed once built: a refresh makes a new set,
// which shares the rosters that did not change with the set before it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "util/error.hpp"
#include "util/timefmt.hpp"

namespace vorq::roster {

// Names one award roster ("Dovrane", "WASH", ...).
using AwardType = std::string;

// Band (lower case, as the list writes it: "80m") to the multiple reached;
// a few bands at most, so kept in one sorted block. The maps of a parsed
// roster take their blocks from one memory of the roster's own, so tens of
// thousands of holders cost a few allocations and frees, not one each; a
// copy of such a map takes ordinary memory again.
using EndorsementMap =
    boost::container::flat_map<std::string, std::int64_t, std::less<std::string>,
                               std::pmr::polymorphic_allocator<std::pair<std::string, std::int64_t>>>;

// One holder's entry in a roster.
struct MemberAward {
  std::int64_t Level = 1;
  // Unset: the list's endorsement column named none that could be read;
  // empty: the list has no endorsement column at all.
  std::optional<EndorsementMap> Endorsements;

  bool operator==(const MemberAward&) const = default;
};

// The holders of one award, keyed by member number or by call as the list
// writes it (trimmed; case and suffix kept).
class Roster {
 public:
  struct Entry {
    std::string key;
    MemberAward award;
    bool operator==(const Entry&) const = default;
  };

  // The memory the endorsement maps of a parsed roster live in; it lasts as
  // long as the roster holding them.
  using Memory = std::pmr::monotonic_buffer_resource;

  Roster() = default;
  // Entries in any order; a later entry for a key replaces an earlier one.
  // Their endorsement maps, when they use `memory`, stay valid as long as
  // the roster.
  explicit Roster(std::vector<Entry> entries, std::shared_ptr<Memory> memory = nullptr);
  // A copy's maps take ordinary memory.
  Roster(const Roster& other) : entries_(other.entries_) {}
  Roster(Roster&&) noexcept = default;
  Roster& operator=(const Roster& other) {
    Roster copy(other);
    return *this = std::move(copy);
  }
  // The entries go before the memory they may live in.
  Roster& operator=(Roster&& other) noexcept {
    entries_ = std::move(other.entries_);
    memory_ = std::move(other.memory_);
    return *this;
  }

  const MemberAward* find(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // In key order (bytewise).
  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }
  bool operator==(const Roster& other) const { return entries_ == other.entries_; }

 private:
  std::shared_ptr<Memory> memory_;  // declared first: outlives entries_
  std::vector<Entry> entries_;      // sorted by key, one per key
};
using RosterPtr = std::shared_ptr<const Roster>;

// The whole set, also the content of the cache file.
struct AllRosters {
  std::map<AwardType, RosterPtr> Rosters;
  // The Last-Modified time the site sent with each roster's last full
  // download.
  std::map<AwardType, util::SysTime> LastModified;
  // When the set was last refreshed with at least one answer from the site.
  util::SysTime UpdatedAt{};

  // The number of entries of all rosters together.
  std::size_t totalEntries() const;
  // The same rosters with the same holders (times not compared).
  bool sameRosters(const AllRosters& other) const;
  // Writes the cache file: through "<path>.tmp", synced, renamed over the
  // path. Errors name the failing step ("roster: fsync tmp: ...").
  util::Status SaveCache(const std::string& path) const;
};
using AllRostersPtr = std::shared_ptr<const AllRosters>;

// One row of the roster table.
struct RosterDef {
  std::string_view Award;
  std::string_view URL;  // the list page's path under the club site
  bool UseVORQKey;       // keyed by member number (third column), else by call (second)
};

// The 18 rosters in their fixed order.
extern const std::vector<RosterDef> rosterDefs;
// The row of an award; null for a name not in the table.
const RosterDef* findRosterDef(std::string_view award);

// ---- the list pages ----

// The level of a list's first column: the whole number after " x", else 1
// ("1234 x3" gives 3, "1234" and "1234 x" give 1).
std::int64_t parseLevel(std::string_view text);
// A list's endorsement column ("80Mx2, 40M,*20Mx3,QRP"); unset when it names
// no band. The map takes its block from `memory`.
std::optional<EndorsementMap> ParseEndorsements(std::string_view text,
                                                std::pmr::memory_resource* memory = std::pmr::get_default_resource());
struct BandLevel {
  std::string band;  // as written, up to and including the first M or m
  std::int64_t multiple = 1;
};
// One piece of the endorsement column; unset when it holds no M or m.
std::optional<BandLevel> parseBandLevel(std::string_view piece);

// A list line longer than this, with its line end, fails the roster.
inline constexpr std::size_t kMaxLineBytes = 65536;
// A roster page larger than this fails the roster.
inline constexpr std::size_t kMaxPageBytes = std::size_t{32} << 20;

// The 18 pages of one download together: no more bytes than this, nor more
// holders than `kMaxAllEntries` (the club's lists hold a small part of
// either), so a hostile site cannot make the program hold much memory.
inline constexpr std::size_t kMaxAllPagesBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxAllEntries = 1'000'000;

// The roster of a list page's body: the first line skipped, each further
// line split at "|". Fails with "scan error: ..." on an over-long line, and
// with "roster too large: more than <n> holders" past `maxEntries` rows.
util::Result<Roster> parseRosterBody(std::string_view body, bool useVORQKey, std::size_t maxEntries = kMaxAllEntries);

// ---- downloading ----

// Where and how the rosters are asked for.
struct Client {
  std::string baseURL;  // the club site; the paths of rosterDefs follow after a "/"
  std::string userAgent = "VORQLogger";
  std::chrono::milliseconds timeout{30'000};  // each request, whole
  std::size_t maxBody = kMaxPageBytes;
  // The bounds of all pages of one download together.
  std::size_t maxTotalBytes = kMaxAllPagesBytes;
  std::size_t maxTotalEntries = kMaxAllEntries;
  // Asked to stop (shutdown), the requests under way end at once.
  std::stop_token stop;
};

struct OneRoster {
  std::optional<Roster> roster;  // unset when not modified
  std::optional<util::SysTime> lastModified;
  bool notModified = false;
  std::size_t bodyBytes = 0;  // the page's size
};

// Downloads one list; with `ifModifiedSince` only when it changed since.
util::Result<OneRoster> downloadOneRoster(const Client& client, const RosterDef& def,
                                          std::optional<util::SysTime> ifModifiedSince);

struct DownloadResult {
  AllRostersPtr rosters;               // never null
  std::vector<AwardType> changed;      // in the order the downloads finished
  std::vector<util::Error> errors;     // "<award>: <error>", in that order too
};

// Downloads all 18 rosters at once, at most four at a time in the whole
// process, within the client's bounds for all pages together (a roster
// beyond them fails with "roster pages together exceed ..."); the heap the
// pages took is given back to the system afterwards. The new set starts as a copy of `previous` (may be null); a
// failed roster, or one that would become empty, keeps its previous copy.
// `conditional` asks only for lists changed since their Last-Modified time.
DownloadResult downloadWithClient(const Client& client, const AllRostersPtr& previous, bool conditional);

// ---- the cache file ----

inline constexpr std::string_view kCacheFileName = "award-rosters.json";

// The cache file's text: two-space indent, keys sorted.
std::string encodeCache(const AllRosters& set);
util::Result<AllRosters> decodeCache(std::string_view text);
// Reads the cache file; a missing file is an error too.
util::Result<AllRosters> LoadCache(const std::string& path);

}  // namespace vorq::roster
