/*
 * Keeps a table of who is on the air for each Telegraph Month cell, keyed by event, area and band,
 * and tells the windows as it changes. Feed spots and sked page logins each yield a band and a
 * place, then meet in updateTGMLiveSlot, which merges the sighting and decides whether to send. A
 * login whose status names a designator also claims that area, and later spots of the special call
 * show the claimant. mu_ guards slots and claims; messages go out after it is released, from
 * copies made under it.
 */
#include "app/sprints/tgm_live_service.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "dxcc/entity.hpp"
#include "logger/logger.hpp"
#include "rbn/bands.hpp"
#include "skimmer/spot.hpp"
#include "tgm/calendar.hpp"
#include "util/json.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace vorq::app {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

// Rounds down, so 23:59:59.9 on a season's last day still counts as that day.
tgm::Instant secondsOf(util::SysTime t) { return floor<seconds>(t); }

// The United States, Alaska, Hawaii and Puerto Rico: their members fill no
// January slot.
constexpr std::array<std::int64_t, 4> kUSDXCCCodes = {291, 6, 110, 202};
// The continents of the January grid's DX rows.
constexpr std::array<std::string_view, 6> kQZ5VContinents = {"AF", "AS", "EU", "NA", "OC", "SA"};

// The event band of a frequency, or empty: never 60m, never outside the
// event bands.
std::string eventBand(double kHz) {
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(kHz > 0)) return {};
  std::string band = rbn::FreqToBand(kHz);
  if (!tgm::OnBand(band)) return {};
  return band;
}

bool hasDesignator(std::string_view text) { return tgm::designatorArea(text).has_value(); }

}  // namespace

bool tgmSeasonActive(util::SysTime t) {
  const tgm::Instant s = secondsOf(t);
  return tgm::QZ5VSeasonYear(s).has_value() || tgm::CTGMSeasonYear(s).has_value();
}

bool TGMLiveService::tgmSeasonActive() const { return app::tgmSeasonActive(env_.now()); }

TGMLiveSlot TGMLiveService::slotOf(const Key& k, const Entry& e, std::int64_t ageSec) {
  return TGMLiveSlot{.event = std::get<0>(k),
                     .area = std::get<1>(k),
                     .band = std::get<2>(k),
                     .freqKHz = e.freqKHz,
                     .call = e.call,
                     .realCall = e.realCall,
                     .source = e.source,
                     .ageSec = ageSec};
}

void TGMLiveService::send(std::string_view type, const TGMLiveSlot& slot) const {
  if (env_.send) env_.send(type, util::json::toValue(slot));
}

// ---- spots ----

void TGMLiveService::noteTGMSpot(const skimmer::Spot& spot) {
  const util::SysTime now = env_.now();
  const tgm::Instant s = secondsOf(now);
  const bool january = tgm::QZ5VSeasonYear(s).has_value();
  if (!january && !tgm::CTGMSeasonYear(s).has_value()) return;
  const std::string band = eventBand(spot.FrequencyKHz);
  if (band.empty()) return;

  // The special call carries its area in the suffix. A suffix that is no designator drops the spot
  // here; it does not go on to the member lookup.
  if (january && util::EqualFoldASCII(util::TrimSpace(spot.CallSign), "QZ5V")) {
    const auto area = tgm::designatorArea("QZ5V/" + spot.CallSignSuffix);
    if (!area) return;
    // An unclaimed area is shown under its designator and marked as not a real call; a living
    // claim puts the operator's call there instead.
    const std::string claim = tgmClaimFor(*area, now);
    updateTGMLiveSlot("qz5v", *area, band, claim.empty() ? "QZ5V/" + *area : claim, spot.FrequencyKHz,
                      !claim.empty(), "rbn", now);
    return;
  }
  const membership::MemberDBPtr db = env_.members ? env_.members() : nullptr;
  if (!db) return;
  const auto match = tgmLookupMember(spot, *db);
  if (!match) return;
  const auto place = tgmMemberSlot(*match->member, match->fullCall, now);
  if (!place) return;
  updateTGMLiveSlot(place->event, place->area, band, match->fullCall, spot.FrequencyKHz, true, "rbn", now);
}

std::optional<TGMLiveService::MemberMatch> TGMLiveService::tgmLookupMember(const skimmer::Spot& spot,
                                                                           const membership::MemberDB& db) const {
  // Tries the full call, then the base, then the suffix: QX1A with suffix P looks up QX1A/P, QX1A
  // and P. Whichever of them matches, the full call is returned, so the slot shows the station as
  // it was spotted.
  const std::string base = util::ToUpper(util::TrimSpace(spot.CallSign));
  const std::string suffix = util::ToUpper(util::TrimSpace(spot.CallSignSuffix));
  std::string full = suffix.empty() ? base : base + "/" + suffix;
  for (std::string_view c : {std::string_view(full), std::string_view(base), std::string_view(suffix)}) {
    if (c.empty()) continue;
    if (const membership::Member* m = db.LookupCall(c)) return MemberMatch{m, std::move(full)};
  }
  return std::nullopt;
}

std::optional<TGMLiveService::SlotPlace> TGMLiveService::tgmMemberSlot(const membership::Member& m,
                                                                      std::string_view call,
                                                                      util::SysTime now) const {
  // A member who fits no January row, because the code does not parse, is one of the four listed
  // or has a continent outside the grid, can still get a section if the other season runs.
  const tgm::Instant s = secondsOf(now);
  if (tgm::QZ5VSeasonYear(s)) {
    if (const auto code = util::ParseInt64(util::TrimSpace(m.DXCode));
        code && std::ranges::find(kUSDXCCCodes, *code) == kUSDXCCCodes.end()) {
      const std::string_view continent = dxcc::EntityContinent(*code);
      if (!continent.empty() && std::ranges::find(kQZ5VContinents, continent) != kQZ5VContinents.end())
        return SlotPlace{"qz5v", std::string(continent)};
    }
  }
  if (tgm::CTGMSeasonYear(s)) {
    if (std::string section = tgm::CTGMSection(call, m.SPC); !section.empty())
      return SlotPlace{"ctgm", std::move(section)};
  }
  return std::nullopt;
}

std::string TGMLiveService::tgmClaimFor(const std::string& area, util::SysTime now) const {
  util::MutexLock lk(mu_);
  auto it = claims_.find(area);
  // An age of exactly kTTL still counts as alive. An expired claim is only ignored here; the
  // snapshot erases it.
  if (it == claims_.end() || now - it->second.lastSeen > kTTL) return {};
  return it->second.call;
}

void TGMLiveService::updateTGMLiveSlot(const std::string& event, const std::string& area, const std::string& band,
                                       const std::string& call, double f, bool real, std::string_view source,
                                       util::SysTime now) {
  TGMLiveSlot out;
  bool sendIt = false;
  {
    util::MutexLock lk(mu_);
    Key key{event, area, band};
    auto it = slots_.find(key);
    // An expired entry starts over like a new one, so an old real call no longer keeps a
    // placeholder out.
    if (it == slots_.end()) it = slots_.emplace(std::move(key), Entry{}).first;
    else if (now - it->second.lastSeen > kTTL) it->second = Entry{};
    Entry& e = it->second;
    bool changed = false;
    // A placeholder never replaces a real call in a living entry.
    if (real || !e.realCall) {
      changed = call != e.call || real != e.realCall;
      e.call = call;
      e.realCall = real;
    }
    // Source and frequency follow the newest sighting even when the call above was kept.
    if (source != e.source) {
      e.source = std::string(source);
      changed = true;
    }
    if (f > 0) {
      // The comparison is with the previous sighting, so a slow drift in steps below the limit is
      // no change and reaches the windows with the next timed resend.
      if (std::fabs(f - e.freqKHz) > kFreqChangeKHz) changed = true;
      e.freqKHz = f;
    }
    e.lastSeen = now;
    sendIt = changed || now - e.lastSent >= kResend;
    if (sendIt) e.lastSent = now;
    out = slotOf(it->first, e);
  }
  if (sendIt) send("tgm-live", out);
}

// ---- the sked page ----

void TGMLiveService::noteTGMSkedActivity(const std::vector<skimmer::SkedLogin>& logins) {
  const util::SysTime now = env_.now();
  const tgm::Instant s = secondsOf(now);
  const bool january = tgm::QZ5VSeasonYear(s).has_value();
  if (!january && !tgm::CTGMSeasonYear(s).has_value()) return;
  membership::MemberDBPtr db;
  bool dbRead = false;
  for (const skimmer::SkedLogin& login : logins) {
    // A special-event station's own login.
    if (hasDesignator(login.Callsign)) continue;
    const std::string call = util::ToUpper(util::TrimSpace(login.Callsign));
    if (call.empty()) continue;
    const double f = skimmer::ExportedStatusFreqKHz(login.Status);
    const std::string band = eventBand(f);

    // A claim needs no usable frequency: it is stored for later spots even when the band is empty,
    // and only the slot update is skipped. A later login for the same area takes the claim over.
    if (const auto area = january ? tgm::designatorArea(login.Status) : std::nullopt) {
      std::vector<TGMLiveSlot> given;
      {
        util::MutexLock lk(mu_);
        claims_[*area] = Claim{call, now};
        // The area's living slots on all bands switch to the claimant at once. Their lastSeen is
        // not renewed, so a claim alone does not keep a slot alive.
        for (auto& [key, e] : slots_) {
          if (std::get<0>(key) != "qz5v" || std::get<1>(key) != *area || e.call == call) continue;
          if (now - e.lastSeen > kTTL) continue;
          e.call = call;
          e.realCall = true;
          e.lastSent = now;
          given.push_back(slotOf(key, e));
        }
      }
      for (const auto& slot : given) send("tgm-live", slot);
      if (!band.empty()) updateTGMLiveSlot("qz5v", *area, band, call, f, true, "sked", now);
      continue;
    }
    if (band.empty()) continue;
    // The member list is fetched at most once per call, and only when a login needs it; the flag
    // tells a null list from one not yet asked for.
    if (!dbRead) {
      db = env_.members ? env_.members() : nullptr;
      dbRead = true;
    }
    if (!db) continue;
    const membership::Member* m = db->LookupCall(call);
    if (!m) continue;
    const auto place = tgmMemberSlot(*m, call, now);
    if (!place) continue;
    updateTGMLiveSlot(place->event, place->area, band, call, f, true, "sked", now);
    // A login stands for one station on one band at a time, so once the new slot is in place, the
    // same call's slots on other bands go.
    retireTGMOtherBands(place->event, call, band);
  }
}

void TGMLiveService::retireTGMOtherBands(const std::string& event, std::string_view call, const std::string& band) {
  std::vector<TGMLiveSlot> retired;
  {
    util::MutexLock lk(mu_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      const Key& k = it->first;
      if (std::get<0>(k) == event && std::get<2>(k) != band && util::EqualFoldASCII(it->second.call, call)) {
        retired.push_back(slotOf(k, it->second));
        it = slots_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& slot : retired) send("tgm-live-retired", slot);
}

// ---- the windows ----

void TGMLiveService::ClearTGMLiveSlots() {
  {
    // Claims are kept, so the next spot in a claimed area still shows its operator.
    util::MutexLock lk(mu_);
    slots_.clear();
  }
  if (env_.send) env_.send("tgm-live-cleared", std::nullopt);
}

std::optional<TGMLive> TGMLiveService::tgmLiveSnapshot() const {
  const util::SysTime now = env_.now();
  const tgm::Instant s = secondsOf(now);
  const auto qz5v = tgm::QZ5VSeasonYear(s);
  const auto ctgm = tgm::CTGMSeasonYear(s);
  if (!qz5v && !ctgm) return std::nullopt;
  TGMLive live;
  live.connected = env_.feed.connected();
  live.ttlSec = kTTL.count();
  live.qz5vYear = qz5v.value_or(0);
  live.ctgmYear = ctgm.value_or(0);
  {
    util::MutexLock lk(mu_);
    // Reading also prunes: slots and claims older than kTTL are erased here, although the method
    // is const.
    for (auto it = slots_.begin(); it != slots_.end();) {
      const auto age = now - it->second.lastSeen;
      if (age > kTTL) {
        it = slots_.erase(it);
        continue;
      }
      // now was read before the lock was taken, so another thread may have set a later lastSeen.
      // An age of -0.2 seconds would floor to -1; the maximum makes it 0.
      live.slots.push_back(slotOf(it->first, it->second, std::max<std::int64_t>(0, floor<seconds>(age).count())));
      ++it;
    }
    std::erase_if(claims_, [&](const auto& kv) { return now - kv.second.lastSeen > kTTL; });
  }
  // The map's order is already event, area, band in byte order.
  return live;
}

std::size_t TGMLiveService::slotCount() const {
  // Expired entries still count until a snapshot removes them.
  util::MutexLock lk(mu_);
  return slots_.size();
}

std::size_t TGMLiveService::claimCount() const {
  util::MutexLock lk(mu_);
  return claims_.size();
}

// ---- the feed ----

void TGMLiveService::ensureTGMLiveFeed() {
  if (!tgmSeasonActive()) return;
  env_.tasks.start("tgm-live-feed", [this](std::stop_token) { runLiveFeed(); });
}

void TGMLiveService::runLiveFeed() {
  if (!env_.feed.connected()) {
    if (util::Status st = env_.feed.connect(); !st && !st.error().is(kErrRBNConnectInProgress))
      logger::Printf("TGM live: RBN auto-connect failed: {}", st.error().message());
  }
  // Started even when the connection failed, since sked logins fill slots without the spot feed.
  env_.feed.startSkedPoller();
}

}  // namespace vorq::app
