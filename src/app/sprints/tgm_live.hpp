#pragma once
// The stations heard on the air right now that could fill a Telegraph Month
// cell (live slots), as the progress answer carries them, and the seam the
// progress route reads them through. Until the spot feed and the sked page
// feed the slots, the Null answers "absent", as outside both seasons.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "util/json.hpp"

namespace vorq::app {

// One live slot: the event ("qz5v" or "ctgm"), the area or section, the
// band (lower case) and who is on it.
struct TGMLiveSlot {
  std::string event;
  std::string area;
  std::string band;
  double freqKHz = 0;
  std::string call;
  bool realCall = false;  // false for the QZ5V/<area> placeholder of an unclaimed area
  std::string source;     // "rbn" or "sked"
  std::int64_t ageSec = 0;
};
BOOST_DESCRIBE_STRUCT(TGMLiveSlot, (), (event, area, band, freqKHz, call, realCall, source, ageSec))
VORQ_JSON_OMIT_EMPTY(TGMLiveSlot, "freqKHz")

// The live slots while a season runs, with the season years (0 when that
// season does not run) and whether the spot feed is connected.
struct TGMLive {
  bool connected = false;
  std::int64_t ttlSec = 900;
  int qz5vYear = 0;
  int ctgmYear = 0;
  std::vector<TGMLiveSlot> slots;
};
BOOST_DESCRIBE_STRUCT(TGMLive, (), (connected, ttlSec, qz5vYear, ctgmYear, slots))
VORQ_JSON_OMIT_EMPTY(TGMLive, "qz5vYear", "ctgmYear")

// Where the progress route reads the live slots.
class TGMLiveSource {
 public:
  virtual ~TGMLiveSource() = default;
  // None outside both seasons.
  virtual std::optional<TGMLive> tgmLiveSnapshot() const = 0;
};

// No live slots are kept yet: always absent.
class NullTGMLiveSource final : public TGMLiveSource {
 public:
  std::optional<TGMLive> tgmLiveSnapshot() const override { return std::nullopt; }
};

}  // namespace vorq::app
