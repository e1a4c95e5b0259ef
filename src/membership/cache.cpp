#include "membership/cache.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include <boost/crc.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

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
constexpr std::size_t kHeaderBytes = 8 + 4 + 8;

using TextField = std::string Member::*;
using DateField = std::optional<Date> Member::*;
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

std::uint32_t crc32(std::string_view data) {
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

void putLE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint64_t getLE(std::string_view in, int bytes) {
  std::uint64_t v = 0;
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
      if (names[i].is_string() && names[i].get_string() == kColumns[c].name) found = i;
    }
    if (!found) return std::unexpected(cacheError(fmt::format("field {} is missing", kColumns[c].name)));
    at[c] = *found;
  }
  return at;
}

}  // namespace

std::string xorBytes(std::string_view data) {
  std::string out(data);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ kCacheKey[i % kCacheKey.size()]);
  return out;
}

std::string encodeMemberCache(const MemberDB& db) {
  boost::json::object root;
  boost::json::array& names = root["fields"].emplace_array();
  for (const Column& col : kColumns) names.emplace_back(col.name);
  boost::json::array& rows = root["members"].emplace_array();
  rows.reserve(db.Members.size());
  for (const Member& m : db.Members) {
    boost::json::array row;
    row.reserve(kColumns.size());
    for (const Column& col : kColumns) {
      if (const auto* text = std::get_if<TextField>(&col.field)) {
        row.emplace_back(m.**text);
      } else {
        row.emplace_back(FormatYMD(m.*std::get<DateField>(col.field)));
      }
    }
    rows.emplace_back(std::move(row));
  }
  const std::string payload = boost::json::serialize(root);
  std::string plain(kTag);
  putLE(plain, crc32(payload), 4);
  putLE(plain, payload.size(), 8);
  plain += payload;
  return xorBytes(plain);
}

util::Result<MemberDBPtr> decodeMemberCache(std::string_view bytes) {
  const std::string plain = xorBytes(bytes);
  const std::string_view all = plain;
  if (all.size() < kHeaderBytes || all.substr(0, kTag.size()) != kTag) {
    return std::unexpected(cacheError("not a member cache file"));
  }
  const auto wantCRC = static_cast<std::uint32_t>(getLE(all.substr(8), 4));
  const std::uint64_t wantSize = getLE(all.substr(12), 8);
  const std::string_view payload = all.substr(kHeaderBytes);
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

util::Result<MemberDBPtr> LoadMemberCache(const std::string& path) {
  auto bytes = util::ReadFileBytes(path);
  if (!bytes) return std::unexpected(util::SysError("read", path, bytes.error()));
  return decodeMemberCache(*bytes);
}

util::Status MemberDB::SaveMemberCache(const std::string& path) const {
  return util::WriteFileAtomic(path, encodeMemberCache(*this), 0644, true);
}

}  // namespace vorq::membership
