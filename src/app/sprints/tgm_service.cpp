#include "app/sprints/tgm_service.hpp"

#include <chrono>
#include <vector>

#include "sprints/calendar.hpp"

namespace vorq::app {

TGMService::TGMService(TGMEnv env) : env_(std::move(env)) {
  if (!env_.log) env_.log = std::make_shared<NullAwardLogAccess>();
  if (!env_.live) env_.live = std::make_shared<NullTGMLiveSource>();
}

namespace {

// A contact dated in either event's month, with the fields the grids read
// (call, band, comment, member number, state, country), its start and its
// place in the log.
struct EventContact {
  model::QSO q;
  tgm::Instant at;
  std::size_t idx = 0;
};

EventContact eventContact(const model::QSO& q, tgm::Instant at, std::size_t idx) {
  EventContact c{.q = {}, .at = at, .idx = idx};
  c.q.Call = q.Call;
  c.q.Band = q.Band;
  c.q.Comment = q.Comment;
  c.q.VORQ = q.VORQ;
  c.q.State = q.State;
  c.q.Country = q.Country;
  return c;
}

}  // namespace

TGMService::Grids TGMService::GetTGMProgress(int qz5vYear, int ctgmYear) const {
  // One pass under the award locks copies out the contacts of the two
  // months; the designators and sections are read after the locks are
  // released, so that a save or an edit waits for the copy alone.
  std::vector<EventContact> picked;
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const auto& qsos = ChooseAwardLog(alternate, open).log->QSOs;
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      const auto at = sprints::qsoDateTimeUTC(qsos[i]);
      if (at && (tgm::QZ5VSeasonYear(*at) || tgm::CTGMSeasonYear(*at))) picked.push_back(eventContact(qsos[i], *at, i));
    }
  });
  tgm::TGMGrids grids;
  for (const EventContact& c : picked) grids.add(c.q, c.at, c.idx);
  const tgm::Instant now = std::chrono::floor<std::chrono::seconds>(env_.now());
  const auto january = tgm::seasonPick(grids.january, qz5vYear, now, tgm::QZ5VSeasonYear(now).has_value());
  const auto september = tgm::seasonPick(grids.september, ctgmYear, now, tgm::CTGMSeasonYear(now).has_value());
  return Grids{.qz5v = tgm::buildQZ5VProgress(grids.january, january.years, january.year),
               .ctgm = tgm::buildCTGMProgress(grids.september, september.years, september.year)};
}

TGMProgress TGMService::progress(int qz5vYear, int ctgmYear) const {
  auto [qz5v, ctgm] = GetTGMProgress(qz5vYear, ctgmYear);
  return TGMProgress{.qz5v = std::move(qz5v), .ctgm = std::move(ctgm), .live = tgmLiveSnapshot()};
}

}  // namespace vorq::app
