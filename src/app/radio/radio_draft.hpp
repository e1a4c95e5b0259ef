#pragma once
// The Radio Setup window's unsaved edits, kept in the data folder as they
// are typed. The window's browser may be ended without a chance to write
// anything (the program's exit ends it with a signal), so the window sends
// its form with every change and the next opening offers what was kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

// What the file holds: the last write taken, with the number the program
// gave its opening, and the numbers of the latest openings. A clear stays in
// the file as a write without a form, so that the order holds after a
// restart too.
struct RadioDraftKept {
  std::string window;
  std::int64_t opening = 0;  // 0: kept by a version that did not number openings
  std::int64_t seq = 0;
  std::string profileId;
  std::optional<RadioDraftForm> form;
  std::map<std::string, std::int64_t> openings;  // window to its number
};
BOOST_DESCRIBE_STRUCT(RadioDraftKept, (), (window, opening, seq, profileId, form, openings))

// What the next opening is offered.
struct RadioDraft {
  std::string profileId;
  RadioDraftForm form;
};
BOOST_DESCRIBE_STRUCT(RadioDraft, (), (profileId, form))

// A write larger than kRadioDraftMaxBytes.
inline constexpr util::Sentinel kRadioDraftTooLarge{"the unsaved radio settings are too large to keep"};

class RadioDraftStore {
 public:
  // `dataDir` answers the current data folder (empty: none, nothing kept).
  explicit RadioDraftStore(std::function<std::string()> dataDir) : dataDir_(std::move(dataDir)) {}

  // The kept edits; none when nothing is kept or the file cannot be read.
  std::optional<RadioDraft> load() const;

  // Keeps or clears; true when the write was taken. The last edit typed
  // wins, whatever order the requests arrive in: writes are ordered by the
  // opening of their window, numbered by the program as it first hears of
  // it (a window opens only after the one before it has gone), then by
  // their number within it. A write older than the one taken last (a late
  // request of the same window, or of a window that was open before the
  // last one) changes nothing and answers false; a clear counts as a write,
  // so the edits of a window that was saved or dropped never come back. The
  // order lives in the file, so it holds after a restart of the program.
  // Fails with kRadioDraftTooLarge for a write over the size limit. A file
  // that holds no kept record (cut short, not of its form) is set aside as
  // "<file>.unreadable" before the write; one that cannot be read is left
  // as it is and the write fails.
  util::Result<bool> write(const RadioDraftWrite& w);

  // The openings whose numbers the file keeps: the latest ones.
  static constexpr std::size_t kOpeningsKept = 32;

 private:
  std::filesystem::path path() const;

  std::function<std::string()> dataDir_;
  util::Mutex mu_;  // a leaf: serialises the writes and their order
};

}  // namespace vorq::app
