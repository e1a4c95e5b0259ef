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
// had no such column). Written as text directly, streamed to the file: some
// 90,000 entries make a JSON document built first cost more than the rest of
// the work.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "roster/roster.hpp"
#include "util/fileio.hpp"
#include "util/json.hpp"
#include "util/syserr.hpp"

namespace vorq::roster {

namespace {

// Text that stands in JSON as it is, between quotes.
bool plainText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
}

// The text goes through a buffer of fixed size, handed to the sink each
// time it fills: a cache of 90,000 holders never sits in memory whole.
class TextOut {
 public:
  explicit TextOut(util::ByteSink& sink) : sink_(sink), buf_(new char[kChunk]) {}

  void put(std::string_view s) {
    if (kChunk - used_ < s.size()) {
      flush();
      if (s.size() > kChunk) {
        write(s);
        return;
      }
    }
    std::memcpy(buf_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void number(std::int64_t n) {
    if (kChunk - used_ < 24) flush();
    used_ = static_cast<std::size_t>(std::to_chars(buf_.get() + used_, buf_.get() + kChunk, n).ptr - buf_.get());
  }
  // A JSON string; text that needs no escape (member numbers, calls, bands,
  // award names) is copied as it stands.
  void text(std::string_view s) {
    if (plainText(s) && s.size() + 2 <= kChunk) {
      if (kChunk - used_ < s.size() + 2) flush();
      char* p = buf_.get() + used_;
      *p++ = '"';
      std::memcpy(p, s.data(), s.size());
      p[s.size()] = '"';
      used_ += s.size() + 2;
      return;
    }
    std::string escaped;
    util::json::appendString(escaped, s);
    put(escaped);
  }
  // Room for `n` bytes (at most the buffer's size) written straight in:
  // the caller writes from the answer and hands the end to commit.
  char* room(std::size_t n) {
    if (kChunk - used_ < n) flush();
    return buf_.get() + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }
  static constexpr std::size_t capacity() { return kChunk; }

  util::Status finish() {
    flush();
    return std::move(status_);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{256} << 10;

  void flush() {
    write(std::string_view(buf_.get(), used_));
    used_ = 0;
  }
  // After a failed write the rest is dropped; the first failure is answered.
  void write(std::string_view s) {
    if (status_ && !s.empty()) status_ = sink_.Write(s);
  }

  util::ByteSink& sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  util::Status status_;
};

// A holder of a roster, piece by piece.
void writeHolder(TextOut& out, const Roster::Entry& e, bool first) {
  out.put(first ? "\n      " : ",\n      ");
  out.text(e.key);
  out.put(": {\n        \"level\": ");
  out.number(e.award.Level);
  out.put(",\n        \"endorsements\": ");
  if (!e.award.Endorsements) {
    out.put("null");
  } else if (e.award.Endorsements->empty()) {
    out.put("{}");
  } else {
    out.put("{");
    bool firstBand = true;
    for (const auto& [band, multiple] : *e.award.Endorsements) {
      out.put(firstBand ? "\n          " : ",\n          ");
      firstBand = false;
      out.text(band);
      out.put(": ");
      out.number(multiple);
    }
    out.put("\n        }");
  }
  out.put("\n      }");
}

template <std::size_t N>
char* literal(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

char* quoted(char* p, std::string_view s) {
  *p++ = '"';
  std::memcpy(p, s.data(), s.size());
  p += s.size();
  *p++ = '"';
  return p;
}

// The same text as writeHolder, the usual holder (key and bands needing no
// escape) written in one go into room reserved for all of it; false, and
// nothing written, for any other.
bool writeHolderAtOnce(TextOut& out, const Roster::Entry& e, bool first) {
  constexpr std::size_t kNumber = 20;  // the longest int64
  std::size_t need = 80 + e.key.size() + kNumber;
  if (!plainText(e.key)) return false;
  if (e.award.Endorsements) {
    for (const auto& [band, multiple] : *e.award.Endorsements) {
      if (!plainText(band)) return false;
      need += 20 + band.size() + kNumber;
    }
  }
  if (need > TextOut::capacity()) return false;
  char* const start = out.room(need);
  char* p = first ? literal(start, "\n      ") : literal(start, ",\n      ");
  p = quoted(p, e.key);
  p = literal(p, ": {\n        \"level\": ");
  p = std::to_chars(p, p + kNumber, e.award.Level).ptr;
  p = literal(p, ",\n        \"endorsements\": ");
  if (!e.award.Endorsements) {
    p = literal(p, "null");
  } else if (e.award.Endorsements->empty()) {
    p = literal(p, "{}");
  } else {
    *p++ = '{';
    bool firstBand = true;
    for (const auto& [band, multiple] : *e.award.Endorsements) {
      p = firstBand ? literal(p, "\n          ") : literal(p, ",\n          ");
      firstBand = false;
      p = quoted(p, band);
      p = literal(p, ": ");
      p = std::to_chars(p, p + kNumber, multiple).ptr;
    }
    p = literal(p, "\n        }");
  }
  p = literal(p, "\n      }");
  out.commit(p);
  return true;
}

// Writes the text of the set; the layout is fixed, so the indents are too:
// the rosters' names at four blanks, holders at six, their members at eight,
// the bands at ten.
util::Status writeCache(const AllRosters& set, util::ByteSink& sink) {
  TextOut out(sink);
  out.put("{\n  \"rosters\": {");
  bool firstAward = true;
  for (const auto& [award, roster] : set.Rosters) {
    out.put(firstAward ? "\n    " : ",\n    ");
    firstAward = false;
    out.text(award);
    if (!roster) {
      out.put(": null");
      continue;
    }
    if (roster->empty()) {
      out.put(": {}");
      continue;
    }
    out.put(": {");
    bool firstHolder = true;
    for (const Roster::Entry& e : *roster) {
      if (!writeHolderAtOnce(out, e, firstHolder)) writeHolder(out, e, firstHolder);
      firstHolder = false;
    }
    out.put("\n    }");
  }
  out.put(firstAward ? "}" : "\n  }");
  if (!set.LastModified.empty()) {
    out.put(",\n  \"lastModified\": {");
    bool first = true;
    for (const auto& [award, t] : set.LastModified) {
      out.put(first ? "\n    " : ",\n    ");
      first = false;
      out.text(award);
      out.put(": ");
      out.text(util::FormatRFC3339Nano(t));
    }
    out.put("\n  }");
  }
  out.put(",\n  \"updatedAt\": ");
  out.text(util::FormatRFC3339Nano(set.UpdatedAt));
  out.put("\n}");
  return out.finish();
}

util::Error cacheError(std::string_view what) { return util::Error("roster cache: " + std::string(what)); }

using util::json::value;

// The where of a message is put together only when there is one to give.
std::optional<std::int64_t> intOf(const value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

util::Error notAnInteger(std::string_view where) { return cacheError(fmt::format("{}: not an integer", where)); }

util::Result<util::SysTime> readTime(const value& v, std::string_view where) {
  if (!v.is_string()) return std::unexpected(cacheError(fmt::format("{}: not a time", where)));
  auto t = util::ParseRFC3339(std::string_view(v.get_string()));
  if (!t) return std::unexpected(cacheError(fmt::format("{}: {}", where, t.error().message())));
  return *t;
}

const util::json::object* objectOrNull(const value* v) { return v && v->is_object() ? &v->get_object() : nullptr; }

// One holder of `award`, keyed `key`.
util::Result<MemberAward> readAward(const value& v, std::string_view award, std::string_view key) {
  const auto where = [&](std::string_view rest) { return fmt::format("rosters.{}.{}{}", award, key, rest); };
  MemberAward a;
  if (v.is_null()) return a;
  if (!v.is_object()) return std::unexpected(cacheError(where(": not an object")));
  const auto& o = v.get_object();
  if (const value* level = util::json::findKey(o, "level"); level && !level->is_null()) {
    const auto n = intOf(*level);
    if (!n) return std::unexpected(notAnInteger(where(".level")));
    a.Level = *n;
  }
  const value* e = util::json::findKey(o, "endorsements");
  if (e == nullptr || e->is_null()) return a;
  if (!e->is_object()) return std::unexpected(cacheError(where(".endorsements: not an object")));
  EndorsementMap bands;
  bands.reserve(e->get_object().size());
  for (const auto& kv : e->get_object()) {
    const std::string_view band(kv.key().data(), kv.key().size());
    const auto n = intOf(kv.value());
    if (!n) return std::unexpected(notAnInteger(where(fmt::format(".endorsements.{}", band))));
    bands[std::string(band)] = *n;
  }
  a.Endorsements = std::move(bands);
  return a;
}

}  // namespace

std::string encodeCache(const AllRosters& set) {
  std::string out;
  out.reserve(256 + set.totalEntries() * 96);
  util::StringSink sink(out);
  (void)writeCache(set, sink);  // a string takes every piece
  return out;
}

util::Result<AllRosters> decodeCache(std::string_view text) {
  // The document is dropped as a whole once read: its many small parts come
  // from one growing block instead of one allocation each.
  boost::json::monotonic_resource documentMemory;
  auto root = util::json::parse(text, &documentMemory);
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
          const std::string_view key(h.key().data(), h.key().size());
          auto a = readAward(h.value(), award, key);
          if (!a) return std::unexpected(a.error());
          entries.push_back({std::string(key), std::move(*a)});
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
  auto st = util::WriteFileAtomicFrom(
      path, [this](util::ByteSink& out) { return writeCache(*this, out); }, 0644, /*sync=*/true,
      util::WritePlace::kOwn);
  if (st) return st;
  const util::Error& e = st.error();
  return std::unexpected(e.wrap(fmt::format("roster: {}", util::AtomicWriteStep(e))));
}

}  // namespace vorq::roster
