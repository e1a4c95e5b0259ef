#pragma once
// The Telegraph Month progress grids as the running program serves them:
// one pass over the award contacts under the award locks, then the January
// and September grids for the years asked (0: the default year), with the
// live slots beside them.
#include <functional>
#include <memory>
#include <optional>

#include <boost/describe/class.hpp>

#include "app/awards/api.hpp"
#include "app/sprints/tgm_live.hpp"
#include "tgm/grids.hpp"
#include "util/json.hpp"
#include "util/timefmt.hpp"

namespace vorq::app {

// The progress route's answer; each part is left out when absent.
struct TGMProgress {
  std::optional<tgm::QZ5VProgress> qz5v;
  std::optional<tgm::CTGMProgress> ctgm;
  std::optional<TGMLive> live;
};
BOOST_DESCRIBE_STRUCT(TGMProgress, (), (qz5v, ctgm, live))
VORQ_JSON_OMIT_EMPTY(TGMProgress, "qz5v", "ctgm", "live")

struct TGMEnv {
  // The award logs, read under the award locks.
  std::shared_ptr<const AwardLogAccess> log = std::make_shared<NullAwardLogAccess>();
  // The application clock.
  std::function<util::SysTime()> now = [] { return std::chrono::system_clock::now(); };
  std::shared_ptr<const TGMLiveSource> live = std::make_shared<NullTGMLiveSource>();
};

class TGMService {
 public:
  explicit TGMService(TGMEnv env);

  struct Grids {
    std::optional<tgm::QZ5VProgress> qz5v;
    std::optional<tgm::CTGMProgress> ctgm;
  };
  // Both grids from the award log; a wanted year the log does not offer
  // shows the default year.
  Grids GetTGMProgress(int qz5vYear, int ctgmYear) const;
  std::optional<TGMLive> tgmLiveSnapshot() const { return env_.live->tgmLiveSnapshot(); }
  // The grids with the live slots: what the progress route answers.
  TGMProgress progress(int qz5vYear, int ctgmYear) const;

 private:
  TGMEnv env_;
};

}  // namespace vorq::app
