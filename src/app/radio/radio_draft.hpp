#pragma once
// The Radio Setup window's unsaved edits, kept in the data folder as they
// are typed. The window's browser may be ended without a chance to write
// anything (the program's exit ends it with a signal), so the window sends
// its form with every change and the next opening offers what was kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::app {

inline constexpr std::string_view kRadioDraftFileName = "radiosetup-draft.json";
// A kept form is a few hundred bytes; anything larger is refused.
inline constexpr std::size_t kRadioDraftMaxBytes = 16 * 1024;

// The form's controls as the window reads them (numbers as typed). It has
// no place for the Icom network password, which is never kept this way.
struct RadioDraftForm {
  std::string transportType, model, port, customPort, baud, parity, stopBits, civAddr, vfo;
  bool dtr = false;
  bool rts = false;
  std::string tcpHost, tcpPort, icomLanUser;
  bool flexDiscover = false;
  std::string flexSlice, pollMs;
  bool autoConnect = false;
};
BOOST_DESCRIBE_STRUCT(RadioDraftForm, (),
                      (transportType, model, port, customPort, baud, parity, stopBits, civAddr, vfo, dtr, rts, tcpHost,
                       tcpPort, icomLanUser, flexDiscover, flexSlice, pollMs, autoConnect))

// One write of a window: `window` names one opening of the window, `seq`
// counts its writes; `form` none clears what is kept (the edits were saved
// or dropped).
struct RadioDraftWrite {
  std::string window;
  std::int64_t seq = 0;
  std::string profileId;
  std::optional<RadioDraftForm> form;
};
BOOST_DESCRIBE_STRUCT(RadioDraftWrite, (), (window, seq, profileId, form))

// What the next opening is offered.
struct RadioDraft {
  std::string profileId;
  RadioDraftForm form;
};
BOOST_DESCRIBE_STRUCT(RadioDraft, (), (profileId, form))

class RadioDraftStore {
 public:
  // `dataDir` answers the current data folder (empty: none, nothing kept).
  explicit RadioDraftStore(std::function<std::string()> dataDir) : dataDir_(std::move(dataDir)) {}

  // The kept edits; none when nothing is kept or the file cannot be read.
  std::optional<RadioDraft> load() const;

  // Keeps or clears. The newest write wins: a write of the same window that
  // is not newer than one already taken (requests may overtake each other)
  // changes nothing and answers false; a write of another window, which
  // opens only after the one before it has gone, is always taken.
  util::Result<bool> write(const RadioDraftWrite& w);

 private:
  std::filesystem::path path() const;

  std::function<std::string()> dataDir_;
  util::Mutex mu_;  // a leaf: serialises the writes and their order
  std::string lastWindow_ GUARDED_BY(mu_);
  std::int64_t lastSeq_ GUARDED_BY(mu_) = 0;
};

}  // namespace vorq::app
