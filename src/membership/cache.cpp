/*
 * Turns a member list into the bytes of a cache file and back. Encoding writes a header (tag,
 * CRC-32, payload size) and a JSON payload with one row of texts per member, then XORs the whole
 * with a repeating key. Decoding undoes the XOR, checks tag, size and checksum in that order, and
 * only then parses the JSON and hands the rows to BuildMemberDB. Both directions walk kColumns, so
 * that table decides which fields are stored. Failures come back as errors in the result.
 */
#include "membership/cache.hpp"
#include "membership/download.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <zlib.h>

#include "membership/dates.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::membership {
namespace {

// Any fixed value serves; changing it makes every existing cache unreadable
// (and so downloaded afresh).
constexpr std::array<unsigned char, 12> kCacheKey = {0x5a, 0x3c, 0x96, 0xe1, 0x27, 0x4b,
                                                     0xd8, 0x0f, 0x73, 0xa5, 0x1e, 0xc2};
constexpr std::string_view kTag = "VORQMC01";
// Tag at offset 0, CRC at 8, payload size at 12, so the JSON starts at byte 20. The encoder and
// decodePlain both rely on these offsets.
constexpr std::size_t kHeaderBytes = 8 + 4 + 8;

using TextField = std::string Member::*;
using DateField = std::optional<Date> Member::*;
// Ties a column name in the file to the Member field it fills. The variant tells both directions
// whether to copy the text or to go through a date conversion.
struct Column {
  std::string_view name;
  std::variant<TextField, DateField> field;
};

// The sixteen fields of a member in the list's order.
const std::array<Column, 16> kColumns = {{
    {"VORQ", &Member::VORQ},
    {"VORQNr", &Member::VORQNr},
    {"Call", &Member::Call},
    {"Name", &Member::Name},
    {"QTH", &Member::QTH},
    {"SPC", &Member::SPC},
    {"OtherCalls", &Member::OtherCalls},
    {"DXCode", &Member::DXCode},
    {"DXEntity", &Member::DXEntity},
    {"JoinDate", &Member::JoinDate},
    {"DovrDate", &Member::DovrDate},
    {"HalvDate", &Member::HalvDate},
    {"Hx8Date", &Member::Hx8Date},
    {"JorvDate", &Member::JorvDate},
    {"Status", &Member::Status},
    {"LastName", &Member::LastName},
}};

// The IEEE CRC-32 of the payload (zlib's, several times faster than a
// byte-wise table; the same values).
std::uint32_t crc32(std::string_view data) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (!data.empty()) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so the data goes in
    // pieces of at most 1 GiB, with the running CRC carried from one to the next.
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

// Lowest byte first, whatever the machine's own order: the value 0x0102 in 4 bytes is written as
// 02 01 00 00.
void putLE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint64_t getLE(std::string_view in, int bytes) {
  std::uint64_t v = 0;
  // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended and
  // setting the higher bits. The caller must pass at least `bytes` bytes, since nothing is checked
  // here.
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

util::Error cacheError(std::string_view what) { return util::Error("membership cache: " + std::string(what)); }

// The position of each known column in the file's "fields" list.
util::Result<std::array<std::size_t, 16>> columnPositions(const boost::json::value* fields) {
  if (fields == nullptr || !fields->is_array()) return std::unexpected(cacheError("no field list"));
  const auto& names = fields->get_array();
  std::array<std::size_t, 16> at{};
  for (std::size_t c = 0; c < kColumns.size(); ++c) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The search runs on after a match, so a name listed twice takes its last position. Names
      // not in kColumns are ignored, and the file's order may differ from the table's.
      if (names[i].is_string() && names[i].get_string() == kColumns[c].name) found = i;
    }
    if (!found) return std::unexpected(cacheError(fmt::format("field {} is missing", kColumns[c].name)));
    at[c] = *found;
  }
  return at;
}

}  // namespace

namespace {

// XORs the bytes in place with the key, a whole key's length at a time.
void xorInPlace(std::string& out) {
  const std::size_t k = kCacheKey.size();
  std::size_t i = 0;
  for (; i + k <= out.size(); i += k) {
    for (std::size_t j = 0; j < k; ++j) out[i + j] = static_cast<char>(out[i + j] ^ kCacheKey[j]);
  }
  // The tail shorter than a key starts at key byte 0 again, because i is a multiple of 12 here: of
  // 20 bytes, the loop above handles 12 and this one the last 8.
  for (std::size_t j = 0; i < out.size(); ++i, ++j) out[i] = static_cast<char>(out[i] ^ kCacheKey[j]);
}

}  // namespace

// XOR undoes itself, so the same call scrambles and unscrambles.
std::string xorBytes(std::string_view data) {
  std::string out(data);
  xorInPlace(out);
  return out;
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped, every
// other byte as it is (the text the list held).
void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

// The payload is written directly as text: a JSON document object by object
// costs more than the rest of the file together.
std::string encodeMemberCache(const MemberDB& db) {
  std::string plain(kTag);
  plain.append(12, '\0');  // checksum and size, filled in below
  // A size estimate to spare reallocations; longer rows still fit, as the string grows.
  plain.reserve(kHeaderBytes + 256 + db.Members.size() * 192);
  plain += "{\"fields\":[";
  for (std::size_t c = 0; c < kColumns.size(); ++c) {
    if (c > 0) plain += ',';
    appendJSONString(plain, kColumns[c].name);
  }
  plain += "],\"members\":[";
  bool firstRow = true;
  for (const Member& m : db.Members) {
    if (!firstRow) plain += ',';
    firstRow = false;
    plain += '[';
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
      if (c > 0) plain += ',';
      if (const auto* text = std::get_if<TextField>(&kColumns[c].field)) {
        // get_if returns a pointer to the member pointer, hence two stars: one reaches the member
        // pointer, the other the field.
        appendJSONString(plain, m.**text);
      } else {
        appendJSONString(plain, FormatYMD(m.*std::get<DateField>(kColumns[c].field)));
      }
    }
    plain += ']';
  }
  plain += "]}";
  const std::string_view payload = std::string_view(plain).substr(kHeaderBytes);
  std::string header;
  putLE(header, crc32(payload), 4);
  putLE(header, payload.size(), 8);
  // The header is exactly as long as the 12 placeholder bytes, so the payload does not move. The
  // XOR must come last, since the checksum is taken over the plain payload.
  plain.replace(kTag.size(), 12, header);
  xorInPlace(plain);
  return plain;
}

namespace {

// The list from the unscrambled bytes of a cache file.
util::Result<MemberDBPtr> decodePlain(std::string_view all) {
  // The length test comes first, so the fixed offsets read below exist.
  if (all.size() < kHeaderBytes || all.substr(0, kTag.size()) != kTag) {
    return std::unexpected(cacheError("not a member cache file"));
  }
  const auto wantCRC = static_cast<std::uint32_t>(getLE(all.substr(8), 4));
  const std::uint64_t wantSize = getLE(all.substr(12), 8);
  const std::string_view payload = all.substr(kHeaderBytes);
  // Compared before the checksum, so that a cut-off file is reported as truncated and not merely
  // as damaged.
  if (payload.size() != wantSize) {
    return std::unexpected(cacheError(
        payload.size() < wantSize ? fmt::format("truncated: {} of {} bytes", payload.size(), wantSize)
                                  : fmt::format("{} bytes where {} were written", payload.size(), wantSize)));
  }
  if (crc32(payload) != wantCRC) return std::unexpected(cacheError("checksum mismatch, the file is damaged"));

  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(payload, ec);
  if (ec) return std::unexpected(cacheError(ec.message()));
  if (!root.is_object()) return std::unexpected(cacheError("not an object"));
  auto at = columnPositions(root.get_object().if_contains("fields"));
  if (!at) return std::unexpected(at.error());
  const boost::json::value* rowsValue = root.get_object().if_contains("members");
  if (rowsValue == nullptr || !rowsValue->is_array()) return std::unexpected(cacheError("no member list"));

  std::vector<Member> members;
  members.reserve(rowsValue->get_array().size());
  std::size_t index = 0;
  for (const boost::json::value& rowValue : rowsValue->get_array()) {
    ++index;
    const boost::json::array* row = rowValue.if_array();
    Member m;
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
      const std::size_t pos = (*at)[c];
      // One missing or non-text field rejects the whole cache, not just its row; index counts from
      // 1 for the message.
      if (row == nullptr || pos >= row->size() || !(*row)[pos].is_string()) {
        return std::unexpected(cacheError(fmt::format("member {}: field {} is not a text", index, kColumns[c].name)));
      }
      const std::string_view text = (*row)[pos].get_string();
      if (const auto* field = std::get_if<TextField>(&kColumns[c].field)) {
        m.**field = std::string(text);
      } else {
        m.*std::get<DateField>(kColumns[c].field) = parseSourceDate(text);
      }
    }
    m.DXCode = util::NormalizeNumber(m.DXCode);
    members.push_back(std::move(m));
  }
  return BuildMemberDB(std::move(members));
}

}  // namespace

util::Result<MemberDBPtr> decodeMemberCache(std::string_view bytes) {
  std::string plain(bytes);
  xorInPlace(plain);
  return decodePlain(plain);
}

util::Result<MemberDBPtr> LoadMemberCache(const std::string& path) {
  // The cache holds one member list: a file far larger (or a pipe, a
  // device) is not one, and is not read into memory.
  auto bytes = util::ReadRegularFile(path, 4 * kMaxMemberListBytes);
  if (!bytes) return util::fail(fmt::format("read {}: {}", path, util::RegularFileErrorText(bytes.error())));
  // The buffer belongs to this function, so it is unscrambled in place, without the copy
  // decodeMemberCache makes of its view.
  xorInPlace(*bytes);
  return decodePlain(*bytes);
}

util::Status MemberDB::SaveMemberCache(const std::string& path) const {
  return util::WriteFileAtomic(path, encodeMemberCache(*this), 0644, true, util::WritePlace::kOwn);
}

}  // namespace vorq::membership
