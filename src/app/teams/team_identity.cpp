// A contact's team identity and its record on the wire.
#include <openssl/rand.h>

#include <array>
#include <exception>

#include "adif/writer.hpp"
#include "app/teams/teams_service.hpp"
#include "teams/session.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vorq::app::teams {

std::string mintTeamQSOID(std::string_view call) {
  std::array<unsigned char, 16> raw{};
  // Without a secure source an id could repeat a teammate's; nothing sane
  // can go on then.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) std::terminate();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = util::ToUpper(call);
  id.push_back('-');
  for (unsigned char b : raw) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

namespace {

// `text` cut by `excess` bytes (to empty when that is more than it holds),
// never inside a character.
std::string cutBy(std::string_view text, std::size_t excess) {
  if (excess >= text.size()) return {};
  std::size_t end = text.size() - excess;
  // Back to the start of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

std::string teamsRenderADIF(const model::QSO& q) {
  std::string rec = adif::FormatQSORecord(q);
  if (rec.size() <= vorq::teams::kMaxADIFBytes) return rec;
  model::QSO copy = q;
  for (model::Text model::QSO::*field : {&model::QSO::Comment, &model::QSO::QTH, &model::QSO::Name}) {
    while (rec.size() > vorq::teams::kMaxADIFBytes && !(copy.*field).empty()) {
      copy.*field = cutBy((copy.*field).view(), rec.size() - vorq::teams::kMaxADIFBytes);
      rec = adif::FormatQSORecord(copy);
    }
    if (rec.size() <= vorq::teams::kMaxADIFBytes) break;
  }
  return rec;
}

}  // namespace vorq::app::teams
