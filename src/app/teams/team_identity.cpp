// A contact's team identity and its record on the wire.
#include <openssl/rand.h>

#include <algorithm>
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

// Where a cut at `n` bytes lands without splitting a character.
std::size_t charBoundary(std::string_view text, std::size_t n) {
  n = std::min(n, text.size());
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

TeamsWireRecord teamsWireRecord(const model::QSO& q) {
  const std::string* idField = q.AppFields.Find(kTeamQSOIDField);
  const std::string id = idField ? *idField : std::string();
  // Measured as it travels: within the record limit, and its frame (as an
  // edit, the longer of the two types that carry it) within the frame
  // limit once quotes, backslashes and control characters are escaped.
  auto fits = [&id](const std::string& rec) {
    return rec.size() <= vorq::teams::kMaxADIFBytes &&
           vorq::teams::QSOFrameBytes(vorq::teams::frame::kQSOEdit, id, rec) <= vorq::teams::kMaxFrameBytes;
  };
  TeamsWireRecord out{.adif = adif::FormatQSORecord(q)};
  if (fits(out.adif)) return out;
  static constexpr std::array<std::pair<model::Text model::QSO::*, std::string_view>, 3> kFreeText{{
      {&model::QSO::Comment, "comment"}, {&model::QSO::QTH, "QTH"}, {&model::QSO::Name, "name"}}};
  model::QSO copy = q;
  for (const auto& [field, label] : kFreeText) {
    const std::string whole((q.*field).view());
    if (whole.empty()) continue;
    auto cutTo = [&](std::size_t n) {
      copy.*field = whole.substr(0, charBoundary(whole, n));
      return adif::FormatQSORecord(copy);
    };
    out.shortened.push_back(std::string(label));
    out.adif = cutTo(0);
    if (!fits(out.adif)) continue;  // not enough even without it: on to the next field
    // The longest beginning of the field that still fits.
    std::size_t lo = 0, hi = whole.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      if (fits(cutTo(mid))) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    out.adif = cutTo(lo);
    return out;
  }
  // Nothing left to cut: the relay client refuses the longer record.
  return out;
}

std::string teamsRenderADIF(const model::QSO& q) { return teamsWireRecord(q).adif; }

std::string teamsShortenedReason(const std::vector<std::string>& fields) {
  std::string list;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) list += i + 1 == fields.size() ? " and " : ", ";
    list += fields[i];
  }
  return list + " shortened to fit the team relay; your log keeps " + (fields.size() == 1 ? "it" : "them") +
         " whole";
}

std::string TeamsService::teamsWireADIF(const model::QSO& q) {
  TeamsWireRecord w = teamsWireRecord(q);
  const std::string* id = q.AppFields.Find(kTeamQSOIDField);
  if (!id || id->empty()) return std::move(w.adif);
  util::MutexLock lk(shortMu_);
  if (w.shortened.empty()) {
    shortened_.erase(*id);
  } else {
    shortened_.insert_or_assign(*id, ShortenedNote{.call = std::string(q.Call.view()), .fields = std::move(w.shortened)});
  }
  return std::move(w.adif);
}

std::map<std::string, TeamsService::ShortenedNote, std::less<>> TeamsService::shortenedNotes() const {
  util::MutexLock lk(shortMu_);
  return shortened_;
}

}  // namespace vorq::app::teams
