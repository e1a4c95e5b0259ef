// The rosters' table, the parse of a list page and the downloads.
#include "roster/roster.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <semaphore>
#include <thread>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "fetch/fetch.hpp"
#include "fetch/http_date.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"

namespace vorq::roster {

const std::vector<RosterDef> rosterDefs = {
    {"Dovrane", "operating_awards/dovrane/dovrane_list.php", true},
    {"Halvert", "operating_awards/halvert/halvert_list.php", true},
    {"Jorvath", "operating_awards/jorvath/jorvath_list.php", true},
    {"WAS", "operating_awards/was/was_list.php", false},
    {"WASD", "operating_awards/was-d/was-d_list.php", false},
    {"WASH", "operating_awards/was-h/was-h_list.php", false},
    {"WASJ", "operating_awards/was-j/was-j_list.php", false},
    {"Prefix", "operating_awards/pfx/prefix_list.php", false},
    {"DXQ", "operating_awards/dx/dxq_list.php", true},
    {"DXC", "operating_awards/dx/dxc_list.php", true},
    {"QRP1x", "operating_awards/qrp_awards/qrp_x1_list.php", true},
    {"QRP2x", "operating_awards/qrp_awards/qrp_x2_list.php", true},
    {"TLV", "operating_awards/trilever/trilever_list.php", true},
    {"RagChew", "operating_awards/rag_chew/ragchew_list.php", true},
    {"ASNY", "operating_awards/canadian_aspen_award/asn_y_list.php", true},
    {"ASNO", "operating_awards/canadian_aspen_award/asn_o_list.php", true},
    {"ASNR", "operating_awards/canadian_aspen_award/asn_r_list.php", true},
    {"ASNG", "operating_awards/canadian_aspen_award/asn_g_list.php", true},
};

const RosterDef* findRosterDef(std::string_view award) {
  for (const RosterDef& d : rosterDefs) {
    if (d.Award == award) return &d;
  }
  return nullptr;
}

namespace {

// The first eight bytes of a key as a number that orders as the bytes do
// (missing bytes as zeros), so most comparisons of a sort need not reach
// the keys themselves.
std::uint64_t keyPrefix(const std::string& key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), 8));
  std::uint64_t n = 0;
  for (unsigned char b : bytes) n = n << 8 | b;
  return n;
}

}  // namespace

Roster::Roster(std::vector<Entry> entries, std::shared_ptr<Memory> memory) : memory_(std::move(memory)) {
  // A cache read back, or a list written in key order, is taken as it stands.
  const bool inOrder = std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                         return a.key >= b.key;
                       }) == entries.end();
  if (inOrder) {
    entries_ = std::move(entries);
    return;
  }
  // Positions sorted by key, and of equal keys the last in the list's order
  // first; then the entries are put in that order in place, each moving
  // once, and of equal keys the first kept.
  struct Position {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  std::vector<Position> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = {keyPrefix(entries[i].key), i};
  std::sort(order.begin(), order.end(), [&entries](const Position& a, const Position& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = entries[a.index].key.compare(entries[b.index].key);
    return c != 0 ? c < 0 : a.index > b.index;
  });
  // Slot i takes the entry at order[i].index; each cycle of that
  // permutation is followed once, a placed slot marked with kPlaced.
  constexpr std::uint32_t kPlaced = UINT32_MAX;
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    if (order[i].index == kPlaced || order[i].index == i) continue;
    Entry held = std::move(entries[i]);
    std::uint32_t slot = i;
    while (order[slot].index != i) {
      const std::uint32_t from = order[slot].index;
      entries[slot] = std::move(entries[from]);
      order[slot].index = kPlaced;
      slot = from;
    }
    entries[slot] = std::move(held);
    order[slot].index = kPlaced;
  }
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.key == b.key; }),
                entries.end());
  entries_ = std::move(entries);
}

const MemberAward* Roster::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &it->award : nullptr;
}

std::size_t AllRosters::totalEntries() const {
  std::size_t n = 0;
  for (const auto& [award, r] : Rosters) n += r ? r->size() : 0;
  return n;
}

bool AllRosters::sameRosters(const AllRosters& other) const {
  return std::equal(Rosters.begin(), Rosters.end(), other.Rosters.begin(), other.Rosters.end(),
                    [](const auto& a, const auto& b) {
                      if (a.first != b.first) return false;
                      if (a.second == b.second) return true;  // shared, unchanged
                      return a.second && b.second && *a.second == *b.second;
                    });
}

util::Result<Roster> parseRosterBody(std::string_view body, bool useVORQKey, std::size_t maxEntries) {
  std::vector<Roster::Entry> entries;
  entries.reserve(std::min<std::size_t>(std::count(body.begin(), body.end(), '\n') + 1, maxEntries));
  // The endorsement maps take some 40 bytes a band, a few times the bytes
  // the list spends on a band; half the page is room for the usual lists in
  // one block, which is asked for only when a first map is made.
  auto memory = std::make_shared<Roster::Memory>(std::max<std::size_t>(body.size() / 2, 1024));
  bool first = true;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t nl = body.find('\n', pos);
    const std::size_t rawEnd = nl == std::string_view::npos ? body.size() : nl + 1;
    if (rawEnd - pos > kMaxLineBytes) {
      return util::fail(fmt::format("scan error: a line longer than {} bytes", kMaxLineBytes));
    }
    std::string_view line = body.substr(pos, (nl == std::string_view::npos ? body.size() : nl) - pos);
    pos = rawEnd;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line holds the column names.
    if (first) {
      first = false;
      continue;
    }
    // The columns this parse reads: 1st (level), 2nd (call), 3rd (member
    // number) and 8th (endorsements).
    // Columns after the 8th are not looked at, nor their bars counted.
    std::string_view cols[8];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
      const std::size_t bar = line.find('|', start);
      cols[count++] = line.substr(start, bar == std::string_view::npos ? line.npos : bar - start);
      if (bar == std::string_view::npos || count == 8) break;
      start = bar + 1;
    }
    if (count < 2 || cols[0].empty()) continue;
    if (useVORQKey && count < 3) continue;
    const std::string_view key = util::TrimSpace(useVORQKey ? cols[2] : cols[1]);
    if (key.empty()) continue;
    MemberAward award{.Level = parseLevel(cols[0])};
    award.Endorsements = count >= 8 ? ParseEndorsements(util::TrimSpace(cols[7]), memory.get()) : EndorsementMap{};
    if (entries.size() == maxEntries) {
      return util::fail(fmt::format("roster too large: more than {} holders", maxEntries));
    }
    entries.push_back({std::string(key), std::move(award)});
  }
  return Roster(std::move(entries), std::move(memory));
}

util::Result<OneRoster> downloadOneRoster(const Client& client, const RosterDef& def,
                                          std::optional<util::SysTime> ifModifiedSince) {
  std::string_view base = client.baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  fetch::Request req{.url = fmt::format("{}/{}", base, def.URL),
                     .userAgent = client.userAgent,
                     .timeout = client.timeout,
                     .maxBody = client.maxBody};
  if (auto u = boost::urls::parse_absolute_uri(req.url); !u) {
    return util::fail("build request: " + u.error().message());
  }
  const bool conditional = ifModifiedSince && ifModifiedSince->time_since_epoch().count() != 0;
  if (conditional) req.headers.emplace_back("If-Modified-Since", fetch::FormatHTTPDate(*ifModifiedSince));

  auto resp = fetch::Get(fetch::Context{.stop = client.stop}, req);
  if (!resp) return std::unexpected(resp.error().wrap("HTTP request failed"));
  if (resp->status == 304) {
    if (!conditional) return util::fail("unexpected HTTP 304 to an unconditional request");
    return OneRoster{.notModified = true};
  }
  if (resp->status != 200) return util::fail(fmt::format("HTTP {}", resp->status));

  OneRoster out;
  out.bodyBytes = resp->body.size();
  if (auto lm = resp->header("Last-Modified")) out.lastModified = fetch::ParseHTTPDate(util::TrimSpace(*lm));
  auto roster = parseRosterBody(resp->body, def.UseVORQKey, client.maxTotalEntries);
  if (!roster) return std::unexpected(roster.error());
  out.roster = std::move(*roster);
  return out;
}

namespace {

// Every roster download of the process takes one of these first.
std::counting_semaphore<4> downloadSlots(4);

struct SlotHold {
  SlotHold() { downloadSlots.acquire(); }
  ~SlotHold() { downloadSlots.release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
};

}  // namespace

DownloadResult downloadWithClient(const Client& client, const AllRostersPtr& previous, bool conditional) {
  auto next = std::make_shared<AllRosters>();
  next->UpdatedAt = util::SysTime(std::chrono::system_clock::now().time_since_epoch());
  if (previous) {
    next->Rosters = previous->Rosters;
    next->LastModified = previous->LastModified;
  }
  DownloadResult out;
  util::Mutex mu;  // guards next, out and successes while the tasks run
  int successes = 0;
  // What is left of the bounds of all pages together; a page is fetched
  // with what is left at its start and takes its share when it is in.
  std::atomic<std::size_t> bytesLeft = client.maxTotalBytes;
  std::atomic<std::size_t> entriesLeft = client.maxTotalEntries;
  const auto take = [](std::atomic<std::size_t>& left, std::size_t n) {
    std::size_t have = left.load();
    do {
      if (n > have) return false;
    } while (!left.compare_exchange_weak(have, have - n));
    return true;
  };

  auto one = [&](const RosterDef& def) {
    const std::string award(def.Award);
    std::optional<util::SysTime> since;
    RosterPtr held;
    if (previous) {
      if (auto it = previous->Rosters.find(award); it != previous->Rosters.end()) {
        held = it->second;
        if (conditional) {
          if (auto lm = previous->LastModified.find(award); lm != previous->LastModified.end()) since = lm->second;
        }
      }
    }
    util::Result<OneRoster> r = util::fail("download did not run");
    {
      SlotHold slot;
      Client bounded = client;
      bounded.maxBody = std::min(client.maxBody, bytesLeft.load());
      bounded.maxTotalEntries = entriesLeft.load();
      try {
        r = downloadOneRoster(bounded, def, since);
      } catch (const std::exception& e) {
        r = util::fail(std::string("download failed: ") + e.what());
      }
      if (r && r->roster && (!take(bytesLeft, r->bodyBytes) || !take(entriesLeft, r->roster->size()))) {
        r = util::fail(fmt::format("roster pages together exceed {} bytes or {} holders", client.maxTotalBytes,
                                   client.maxTotalEntries));
      }
    }
    if (r && r->roster && r->roster->empty() && held && !held->empty()) {
      r = util::fail(fmt::format("empty roster body; keeping previous copy ({} entries)", held->size()));
    }
    util::MutexLock lock(mu);
    if (!r) {
      // The copy taken from the previous set stands, with its Last-Modified.
      out.errors.push_back(r.error().wrap(award));
      return;
    }
    if (r->roster) {
      next->Rosters[award] = std::make_shared<const Roster>(std::move(*r->roster));
      if (r->lastModified) {
        next->LastModified[award] = *r->lastModified;
      } else {
        next->LastModified.erase(award);
      }
      out.changed.push_back(award);
    }
    ++successes;
  };

  {
    std::vector<std::jthread> tasks;
    tasks.reserve(rosterDefs.size());
    for (const RosterDef& def : rosterDefs) tasks.emplace_back(one, std::cref(def));
  }  // every task has ended here
  if (successes == 0 && previous) next->UpdatedAt = previous->UpdatedAt;
  out.rosters = std::move(next);
  // The pages' bodies and the parse's scratch are freed: give the heap
  // they took back to the system rather than keep it for nothing.
  ::malloc_trim(0);
  return out;
}

}  // namespace vorq::roster
