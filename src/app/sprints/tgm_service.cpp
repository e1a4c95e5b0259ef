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

// A contact dated in either event's month: the fields the grids read, its
// start and its place in the log.
struct EventContact {
  model::Text call, band, comment, vorq, state, country;
  tgm::Instant at;
  std::size_t idx = 0;
};

}  // namespace

TGMService::Grids TGMService::GetTGMProgress(int qz5vYear, int ctgmYear) const {
  // One pass under the award locks copies out the contacts of the two
  // months; the designators and sections are read after the locks are
  // released, so that a save or an edit waits for the copy alone.
  std::vector<EventContact> picked;
  env_.log->readAwardLogs([&](const model::LogFile* alternate, const model::LogFile& open) {
    const auto& qsos = ChooseAwardLog(alternate, open).log->QSOs;
    for (std::size_t i = 0; i < qsos.size(); ++i) {
      const model::QSO& q = qsos[i];
      const auto at = sprints::qsoDateTimeUTC(q);
      if (at && (tgm::QZ5VSeasonYear(*at) || tgm::CTGMSeasonYear(*at)))
        picked.push_back({q.Call, q.Band, q.Comment, q.VORQ, q.State, q.Country, *at, i});
    }
  });
  tgm::TGMGrids grids;
  model::QSO q;
  for (const EventContact& c : picked) {
    q.Call = c.call;
    q.Band = c.band;
    q.Comment = c.comment;
    q.VORQ = c.vorq;
    q.State = c.state;
    q.Country = c.country;
    grids.add(q, c.at, c.idx);
  }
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
