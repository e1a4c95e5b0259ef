#include "membership/membership.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "membership/dates.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::membership {
namespace {

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && util::EqualFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

// Calls through fn(entry) for every non-empty comma-separated entry,
// trimmed and upper-cased; stops early when fn answers true.
template <typename Fn>
bool anyOtherCall(std::string_view list, Fn fn) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string entry = util::Normalize(list.substr(0, comma));
    if (!entry.empty() && fn(entry)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The pieces of a call between its "/" characters, empty pieces included.
std::vector<std::string_view> segments(std::string_view call) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t slash = call.find('/');
    out.push_back(call.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    call.remove_prefix(slash + 1);
  }
}

// Candidate members collected by number; the first member seen for a number
// counts, members without a number never do.
class Candidates {
 public:
  void add(const Member* m) {
    if (m == nullptr || m->VORQNr.empty()) return;
    for (const Member* have : list_) {
      if (have->VORQNr == m->VORQNr) return;
    }
    list_.push_back(m);
  }
  bool empty() const { return list_.empty(); }
  const std::vector<const Member*>& all() const { return list_; }

 private:
  std::vector<const Member*> list_;
};

// The value of a member number written as the list writes its keys: digits
// only, no leading zero, at most nine; -1 for any other text.
std::int64_t plainNumberValue(std::string_view s) {
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0')) return -1;
  std::int64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v;
}

std::int32_t dayNumber(const std::optional<Date>& d) {
  if (!d) return LevelDays::kNever;
  return static_cast<std::int32_t>(std::chrono::sys_days(*d).time_since_epoch().count());
}

LevelDays levelDaysOf(const Member& m) { return {dayNumber(m.DovrDate), dayNumber(m.HalvDate), dayNumber(m.JorvDate)}; }

// Splits text fed in chunks into lines ending in LF (a CR before it dropped)
// and hands each, with its number from 1, to `line`; a line longer than
// kMaxLineBytes is an error. Only a line split across chunks is copied.
class LineSplitter {
 public:
  template <typename Line>
  util::Status feed(std::string_view chunk, Line&& line) {
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        if (carry_.size() + chunk.size() > kMaxLineBytes + 1) return tooLong(number_ + 1);
        carry_.append(chunk);
        return {};
      }
      std::string_view text = chunk.substr(0, nl);
      if (!carry_.empty()) {
        if (carry_.size() + text.size() > kMaxLineBytes + 1) return tooLong(number_ + 1);
        carry_.append(text);
        text = carry_;
      }
      if (auto st = emit(text, line); !st) return st;
      carry_.clear();
      chunk.remove_prefix(nl + 1);
    }
    return {};
  }
  template <typename Line>
  util::Status finish(Line&& line) {
    if (carry_.empty()) return {};
    return emit(carry_, line);
  }

 private:
  template <typename Line>
  util::Status emit(std::string_view text, Line& line) {
    ++number_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() > kMaxLineBytes) return tooLong(number_);
    line(number_, text);
    return {};
  }
  static util::Status tooLong(std::size_t number) {
    return util::fail(fmt::format("line {} is longer than {} bytes", number, kMaxLineBytes));
  }

  std::string carry_;
  std::size_t number_ = 0;
};

// Collects rows from lines: the header test on line 1, blank lines skipped.
class RowCollector {
 public:
  void operator()(std::size_t number, std::string_view raw) {
    if (number == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);  // a UTF-8 byte-order mark
    const std::string_view line = util::TrimSpace(raw);
    if (line.empty()) return;
    if (number == 1 && line.size() >= 6 && util::EqualFoldASCII(line.substr(0, 6), "VORQNR")) return;
    rows.push_back(parseRow(line));
  }
  std::vector<Member> rows;
};

}  // namespace

// ---- Member ----

std::string_view Member::GetLevel() const {
  for (std::string_view level : {"J", "H", "D", "HX8"}) {
    if (endsWithFold(VORQ, level)) return level;
  }
  return {};
}

bool Member::isSKReleasedCall(std::string_view call) const {
  if (Status != "SK") return false;
  const std::size_t slash = Call.find('/');
  if (slash == std::string::npos) return false;
  return std::string_view(Call).substr(0, slash) == call;
}

// ---- Building ----

Member parseRow(std::string_view line) {
  std::array<std::string_view, 16> col{};
  std::size_t i = 0;
  while (i < col.size()) {
    const std::size_t bar = line.find('|');
    col[i++] = line.substr(0, bar);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  auto trim = [](std::string_view s) { return std::string(util::TrimSpace(s)); };
  Member m;
  m.VORQ = trim(col[0]);
  m.Call = util::Normalize(col[1]);
  m.Name = trim(col[2]);
  m.QTH = trim(col[3]);
  m.SPC = trim(col[4]);
  m.OtherCalls = util::Normalize(col[5]);
  m.VORQNr = trim(col[6]);
  m.DXCode = util::NormalizeNumber(col[7]);
  m.JoinDate = parseSourceDate(col[8]);
  m.DovrDate = parseSourceDate(col[9]);
  m.HalvDate = parseSourceDate(col[10]);
  m.Hx8Date = parseSourceDate(col[11]);
  m.JorvDate = parseSourceDate(col[12]);
  m.DXEntity = trim(col[13]);
  m.Status = trim(col[14]);
  m.LastName = trim(col[15]);
  return m;
}

MemberDBPtr NewMemberDB() { return std::make_shared<const MemberDB>(); }

MemberDBPtr BuildMemberDB(std::vector<Member> rows) {
  auto db = std::make_shared<MemberDB>();
  std::erase_if(rows, [](const Member& m) { return m.Call.empty(); });
  db->Members = std::move(rows);
  db->ByCall.reserve(db->Members.size());
  db->ByVORQ.reserve(db->Members.size());
  for (std::size_t p = 0; p < db->Members.size(); ++p) {
    const Member& m = db->Members[p];
    if (auto it = db->OtherCalls.find(m.Call); it != db->OtherCalls.end() && it->second != m.VORQNr) {
      db->AmbiguousOthers.insert(m.Call);
    }
    db->ByCall[m.Call] = p;
    if (!m.VORQNr.empty()) db->ByVORQ[m.VORQNr] = p;
    anyOtherCall(m.OtherCalls, [&](const std::string& e) {
      if (auto it = db->ByCall.find(e); it != db->ByCall.end() && db->Members[it->second].VORQNr != m.VORQNr) {
        db->AmbiguousOthers.insert(e);
      }
      if (auto it = db->OtherCalls.find(e); it != db->OtherCalls.end()) {
        // The first row that lists an other call keeps it.
        if (it->second != m.VORQNr) db->AmbiguousOthers.insert(e);
      } else {
        db->OtherCalls.emplace(e, m.VORQNr);
      }
      return false;
    });
  }
  // A call written with the mark of a silent key or a former member
  // (QX2ABC/SK, QX2ABC/EX), as current or as other call, also stands for
  // the call before the mark, the call the member was worked under. Taken
  // as an other call of the member's, after every row, where no row lists
  // or holds that call: it makes no call ambiguous, and a silent key's own
  // call so marked stays a released call (found by LookupCallPast only).
  // A member without a number is never an other call's owner.
  for (const Member& m : db->Members) {
    if (m.VORQNr.empty()) continue;
    auto markedAlso = [&](std::string_view call) {
      const std::size_t slash = call.find('/');
      if (slash == std::string_view::npos) return false;
      const std::string_view mark = call.substr(slash + 1);
      const std::string_view plain = call.substr(0, slash);
      if ((mark != "SK" && mark != "EX") || plain.empty()) return false;
      // A call another member holds now stays that member's alone, unless
      // it is this silent key's released call (which no plain lookup gives).
      if (db->ByCall.contains(plain) && !m.isSKReleasedCall(plain)) return false;
      db->OtherCalls.try_emplace(std::string(plain), m.VORQNr);
      return false;
    };
    markedAlso(m.Call);
    anyOtherCall(m.OtherCalls, markedAlso);
  }
  // The level index spans the numbers up to the highest of the list, unless
  // a stray large number would make it far larger than the list; numbers
  // beyond it are looked up through ByVORQ.
  const std::int64_t bound = 4 * static_cast<std::int64_t>(db->Members.size()) + 1024;
  std::int64_t highest = -1;
  for (const Member& m : db->Members) {
    if (const std::int64_t v = plainNumberValue(m.VORQNr); v < bound) highest = std::max(highest, v);
  }
  db->levelDays_.resize(static_cast<std::size_t>(highest + 1));
  // In list order, so that of two rows with one number the later wins, as
  // in ByVORQ.
  for (const Member& m : db->Members) {
    if (const std::int64_t v = plainNumberValue(m.VORQNr); v >= 0 && v <= highest) {
      db->levelDays_[static_cast<std::size_t>(v)] = levelDaysOf(m);
    }
  }
  return db;
}

util::Result<MemberDBPtr> ParseText(std::string_view text) {
  LineSplitter lines;
  RowCollector rows;
  if (auto st = lines.feed(text, rows); !st) return std::unexpected(st.error());
  if (auto st = lines.finish(rows); !st) return std::unexpected(st.error());
  return BuildMemberDB(std::move(rows.rows));
}

util::Result<MemberDBPtr> ParseReader(std::istream& in) {
  LineSplitter lines;
  RowCollector rows;
  std::string buf(64 * 1024, '\0');
  while (in) {
    errno = 0;
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) {
      return util::fail("read error" + (errno != 0 ? ": " + util::ErrnoText(errno) : std::string()));
    }
    if (auto st = lines.feed(std::string_view(buf.data(), got), rows); !st) return std::unexpected(st.error());
  }
  if (auto st = lines.finish(rows); !st) return std::unexpected(st.error());
  return BuildMemberDB(std::move(rows.rows));
}

// ---- Lookups ----

const Member* MemberDB::byCall(std::string_view c) const {
  if (c.empty()) return nullptr;
  auto it = ByCall.find(c);
  return it == ByCall.end() ? nullptr : &Members[it->second];
}

const Member* MemberDB::resolveOther(std::string_view c) const {
  if (c.empty()) return nullptr;
  auto other = OtherCalls.find(c);
  if (other == OtherCalls.end()) return nullptr;
  auto it = ByVORQ.find(other->second);
  return it == ByVORQ.end() ? nullptr : &Members[it->second];
}

const Member* MemberDB::usableOther(std::string_view c) const {
  const Member* m = resolveOther(c);
  return m != nullptr && !m->isSKReleasedCall(c) ? m : nullptr;
}

const Member* MemberDB::LookupCall(std::string_view call) const {
  const std::string c = util::Normalize(call);
  if (const Member* m = byCall(c)) return m;
  if (const Member* m = usableOther(c)) return m;
  if (c.find('/') == std::string::npos) return nullptr;
  for (std::string_view s : segments(c)) {
    if (const Member* m = byCall(s)) return m;
    if (const Member* m = usableOther(s)) return m;
  }
  return nullptr;
}

const Member* MemberDB::LookupCallPast(std::string_view call) const {
  const std::string c = util::Normalize(call);
  if (const Member* m = resolveOther(c); m != nullptr && m->isSKReleasedCall(c)) return m;
  if (c.find('/') == std::string::npos) return nullptr;
  for (std::string_view s : segments(c)) {
    if (AmbiguousOthers.contains(s)) continue;
    if (const Member* m = resolveOther(s); m != nullptr && m->isSKReleasedCall(s)) return m;
  }
  return nullptr;
}

const Member* MemberDB::LookupCallUnique(std::string_view call) const {
  const std::string c = util::Normalize(call);
  Candidates found;
  found.add(byCall(c));
  bool ambiguous = AmbiguousOthers.contains(c);
  if (!ambiguous) found.add(usableOther(c));
  if (c.find('/') != std::string::npos && found.empty() && !ambiguous) {
    for (std::string_view s : segments(c)) {
      found.add(byCall(s));
      if (AmbiguousOthers.contains(s)) {
        ambiguous = true;
      } else {
        found.add(usableOther(s));
      }
    }
  }
  if (ambiguous || found.all().size() != 1) return nullptr;
  return found.all().front();
}

const Member* MemberDB::LookupCallWithVORQ(std::string_view call, std::string_view vorqNr) const {
  const std::string n(util::TrimSpace(vorqNr));
  if (n.empty()) return nullptr;
  const std::string c = util::Normalize(call);
  const bool hasSlash = c.find('/') != std::string::npos;
  Candidates found;
  found.add(byCall(c));
  found.add(usableOther(c));
  if (hasSlash && found.empty() && !AmbiguousOthers.contains(c)) {
    for (std::string_view s : segments(c)) {
      found.add(byCall(s));
      found.add(usableOther(s));
    }
  }
  for (const Member* m : found.all()) {
    if (m->VORQNr == n) return m;
  }
  // A call several members list: the number decides when that member's own
  // call or one of its other calls is this call.
  auto claimedBy = [&](std::string_view x) -> const Member* {
    auto it = ByVORQ.find(n);
    if (it == ByVORQ.end()) return nullptr;
    const Member& m = Members[it->second];
    if (m.Call == x) return &m;
    return anyOtherCall(m.OtherCalls, [&](const std::string& e) { return e == x; }) ? &m : nullptr;
  };
  if (AmbiguousOthers.contains(c)) {
    if (const Member* m = claimedBy(c)) return m;
  }
  if (hasSlash) {
    for (std::string_view s : segments(c)) {
      if (!AmbiguousOthers.contains(s)) continue;
      if (const Member* m = claimedBy(s)) return m;
    }
  }
  return nullptr;
}

const Member* MemberDB::LookupVORQ(std::string_view text) const {
  const std::string_view t = util::TrimSpace(text);
  const auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // A bare number (the common case) is its own key.
  if (!t.empty() && std::all_of(t.begin(), t.end(), isDigit)) {
    auto it = ByVORQ.find(t);
    return it == ByVORQ.end() ? nullptr : &Members[it->second];
  }
  std::string digits;
  for (char ch : t) {
    if (isDigit(ch)) digits += ch;
  }
  if (digits.empty()) return nullptr;
  auto it = ByVORQ.find(digits);
  return it == ByVORQ.end() ? nullptr : &Members[it->second];
}

LevelDays MemberDB::LevelDaysOfVORQ(std::string_view text) const {
  if (const std::int64_t v = plainNumberValue(text); v >= 0 && static_cast<std::uint64_t>(v) < levelDays_.size()) {
    return levelDays_[static_cast<std::size_t>(v)];
  }
  const Member* m = LookupVORQ(text);
  return m ? levelDaysOf(*m) : LevelDays{};
}

bool isValidRelatedCall(std::string_view text) {
  if (text.empty() || text.find_first_of(" \t") != std::string_view::npos) return false;
  return std::any_of(text.begin(), text.end(),
                     [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

std::vector<std::string> MemberDB::GetAllRelatedCallsigns(std::string_view call) const {
  std::vector<std::string> out;
  const std::string c = util::Normalize(call);
  if (c.empty()) return out;
  const Member* m = LookupCall(c);
  if (m == nullptr) return out;
  auto addIfNew = [&](const std::string& x) {
    if (x == c || !isValidRelatedCall(x) || std::find(out.begin(), out.end(), x) != out.end()) return;
    out.push_back(x);
  };
  addIfNew(m->Call);
  anyOtherCall(m->OtherCalls, [&](const std::string& e) {
    addIfNew(e);
    return false;
  });
  return out;
}

bool matchSegments(std::string_view call, const std::vector<std::string_view>& pieces) {
  std::size_t pos = 0;
  for (std::string_view piece : pieces) {
    const std::size_t at = call.find(piece, pos);
    if (at == std::string_view::npos) return false;
    pos = at + piece.size();
  }
  return true;
}

std::vector<std::string> MemberDB::PartialMatchCall(std::string_view pattern) const {
  std::vector<std::string> out;
  const std::string c = util::Normalize(pattern);
  if (c.size() < 3) return out;
  std::vector<std::string_view> pieces;
  std::string_view rest = c;
  while (true) {
    const std::size_t star = rest.find('*');
    if (std::string_view piece = rest.substr(0, star); !piece.empty()) pieces.push_back(piece);
    if (star == std::string_view::npos) break;
    rest.remove_prefix(star + 1);
  }
  if (pieces.empty()) return out;
  for (const Member& m : Members) {
    if (m.Status != "IA" && matchSegments(m.Call, pieces)) out.push_back(m.Call);
  }
  std::sort(out.begin(), out.end());
  return out;
}

MemberDBChanges CompareMemberDBs(const MemberDB* before, const MemberDB& after) {
  MemberDBChanges c;
  if (before == nullptr) return c;
  for (const auto& [number, pos] : after.ByVORQ) {
    auto old = before->ByVORQ.find(number);
    if (old == before->ByVORQ.end()) {
      ++c.newMembers;
    } else if (!(before->Members[old->second] == after.Members[pos])) {
      ++c.changedMembers;
    }
  }
  return c;
}

}  // namespace vorq::membership
