// The cache file "award-rosters.json": the set of rosters as indented JSON,
//
//   {
//     "rosters": {
//       "DXC": {
//         "1234": {
//           "level": 2,
//           "endorsements": {
//             "40m": 1
//           }
//         }
//       }
//     },
//     "lastModified": {
//       "DXC": "2026-01-03T10:00:00Z"
//     },
//     "updatedAt": "2026-12-14T07:20:00.123Z"
//   }
//
// with map keys sorted bytewise, "lastModified" left out when empty, and
// "endorsements" null when a list line named none it could read ({} when it
// had no such column). Written as text directly: some 90,000 entries make a
// JSON document built first cost more than the rest of the work.
#include <fmt/format.h>

#include <charconv>

#include "roster/roster.hpp"
#include "util/fileio.hpp"
#include "util/json.hpp"
#include "util/syserr.hpp"

namespace vorq::roster {

namespace {

// Objects written with two blanks of indent per level; an empty one as "{}".
class IndentedWriter {
 public:
  explicit IndentedWriter(std::string& out) : out_(out) {}

  // Starts an object where a value is due; key() adds its members.
  void open() {
    out_ += '{';
    ++depth_;
    first_ = true;
  }
  void close() {
    --depth_;
    if (!first_) newline();
    out_ += '}';
    first_ = false;
  }
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    newline();
    util::json::appendString(out_, k);
    out_ += ": ";
  }
  void number(std::int64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }
  void text(std::string_view s) { util::json::appendString(out_, s); }
  void raw(std::string_view s) { out_ += s; }

 private:
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(2 * depth_), ' ');
  }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

util::Error cacheError(std::string_view what) { return util::Error("roster cache: " + std::string(what)); }

using util::json::value;

util::Result<std::int64_t> readInt(const value& v, std::string_view where) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return std::unexpected(cacheError(fmt::format("{}: not an integer", where)));
}

util::Result<util::SysTime> readTime(const value& v, std::string_view where) {
  if (!v.is_string()) return std::unexpected(cacheError(fmt::format("{}: not a time", where)));
  auto t = util::ParseRFC3339(std::string_view(v.get_string()));
  if (!t) return std::unexpected(cacheError(fmt::format("{}: {}", where, t.error().message())));
  return *t;
}

const util::json::object* objectOrNull(const value* v) { return v && v->is_object() ? &v->get_object() : nullptr; }

util::Result<MemberAward> readAward(const value& v, const std::string& where) {
  MemberAward a;
  if (v.is_null()) return a;
  if (!v.is_object()) return std::unexpected(cacheError(where + ": not an object"));
  const auto& o = v.get_object();
  if (const value* level = util::json::findKey(o, "level"); level && !level->is_null()) {
    auto n = readInt(*level, where + ".level");
    if (!n) return std::unexpected(n.error());
    a.Level = *n;
  }
  const value* e = util::json::findKey(o, "endorsements");
  if (e == nullptr || e->is_null()) return a;
  if (!e->is_object()) return std::unexpected(cacheError(where + ".endorsements: not an object"));
  EndorsementMap bands;
  for (const auto& kv : e->get_object()) {
    const std::string band(kv.key());
    auto n = readInt(kv.value(), where + ".endorsements." + band);
    if (!n) return std::unexpected(n.error());
    bands[band] = *n;
  }
  a.Endorsements = std::move(bands);
  return a;
}

}  // namespace

std::string encodeCache(const AllRosters& set) {
  std::string out;
  out.reserve(256 + set.totalEntries() * 128);
  IndentedWriter w(out);
  w.open();
  w.key("rosters");
  w.open();
  for (const auto& [award, roster] : set.Rosters) {
    w.key(award);
    if (!roster) {
      w.raw("null");
      continue;
    }
    w.open();
    for (const Roster::Entry& e : *roster) {
      w.key(e.key);
      w.open();
      w.key("level");
      w.number(e.award.Level);
      w.key("endorsements");
      if (!e.award.Endorsements) {
        w.raw("null");
      } else {
        w.open();
        for (const auto& [band, multiple] : *e.award.Endorsements) {
          w.key(band);
          w.number(multiple);
        }
        w.close();
      }
      w.close();
    }
    w.close();
  }
  w.close();
  if (!set.LastModified.empty()) {
    w.key("lastModified");
    w.open();
    for (const auto& [award, t] : set.LastModified) {
      w.key(award);
      w.text(util::FormatRFC3339Nano(t));
    }
    w.close();
  }
  w.key("updatedAt");
  w.text(util::FormatRFC3339Nano(set.UpdatedAt));
  w.close();
  return out;
}

util::Result<AllRosters> decodeCache(std::string_view text) {
  auto root = util::json::parse(text);
  if (!root) return std::unexpected(cacheError(root.error().message()));
  if (!root->is_object()) return std::unexpected(cacheError("not an object"));
  const auto& top = root->get_object();
  AllRosters set;

  const value* rosters = util::json::findKey(top, "rosters");
  if (rosters && !rosters->is_null() && !rosters->is_object()) {
    return std::unexpected(cacheError("rosters: not an object"));
  }
  if (const auto* byAward = objectOrNull(rosters)) {
    for (const auto& kv : *byAward) {
      const std::string award(kv.key());
      const value& r = kv.value();
      if (!r.is_null() && !r.is_object()) return std::unexpected(cacheError("rosters." + award + ": not an object"));
      std::vector<Roster::Entry> entries;
      if (const auto* holders = objectOrNull(&r)) {
        entries.reserve(holders->size());
        for (const auto& h : *holders) {
          std::string key(h.key());
          auto a = readAward(h.value(), "rosters." + award + "." + key);
          if (!a) return std::unexpected(a.error());
          entries.push_back({std::move(key), std::move(*a)});
        }
      }
      set.Rosters[award] = std::make_shared<const Roster>(std::move(entries));
    }
  }

  const value* lastModified = util::json::findKey(top, "lastModified");
  if (lastModified && !lastModified->is_null() && !lastModified->is_object()) {
    return std::unexpected(cacheError("lastModified: not an object"));
  }
  if (const auto* byAward = objectOrNull(lastModified)) {
    for (const auto& kv : *byAward) {
      const std::string award(kv.key());
      auto t = readTime(kv.value(), "lastModified." + award);
      if (!t) return std::unexpected(t.error());
      set.LastModified[award] = *t;
    }
  }

  if (const value* updated = util::json::findKey(top, "updatedAt"); updated && !updated->is_null()) {
    auto t = readTime(*updated, "updatedAt");
    if (!t) return std::unexpected(t.error());
    set.UpdatedAt = *t;
  }
  return set;
}

util::Result<AllRosters> LoadCache(const std::string& path) {
  auto bytes = util::ReadFileBytes(path);
  if (!bytes) return std::unexpected(util::SysError("read", path, bytes.error()));
  return decodeCache(*bytes);
}

util::Status AllRosters::SaveCache(const std::string& path) const {
  auto st = util::WriteFileAtomic(path, encodeCache(*this), 0644, /*sync=*/true);
  if (st) return st;
  const util::Error& e = st.error();
  const std::string_view step = e.is(util::kAtomicCreateFailed) ? "create tmp"
                                : e.is(util::kAtomicSyncFailed)  ? "fsync tmp"
                                : e.is(util::kAtomicCloseFailed) ? "close tmp"
                                : e.is(util::kAtomicRenameFailed) ? "rename"
                                                                  : "write tmp";
  return std::unexpected(e.wrap(fmt::format("roster: {}", step)));
}

}  // namespace vorq::roster
