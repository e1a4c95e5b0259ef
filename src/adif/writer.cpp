#include "adif/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "util/mutex.hpp"
#include "util/task_pool.hpp"

namespace vorq::adif {

namespace {

// The program's name and version written into every file's header.
util::Guarded<std::string>& programName() {
  static util::Guarded<std::string> v{"VORQLogger"};
  return v;
}
util::Guarded<std::string>& programVersion() {
  static util::Guarded<std::string> v{"0.0.0"};
  return v;
}

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// The record's own fields, in ascending byte order of their names (the order
// the records are written in).
enum class F {
  kEvent, kKeyTypeApp, kSpc, kBand, kCall, kComment, kContestId, kCountry, kDxcc, kFreq, kGrid, kMode, kMyGrid,
  kKeyType, kName, kOperator, kQslRcvd, kQslSent, kDate, kDateOff, kQth, kRstRcvd, kRstSent, kRxPwr, kState,
  kStationCall, kTimeOff, kTimeOn, kTxPwr, kVorq, kCount
};
constexpr std::array<std::string_view, static_cast<std::size_t>(F::kCount)> kNames = {
    "APP_VORQLOGGER_EVENT", "APP_VORQLOGGER_KEYTYPE", "APP_VORQLOGGER_SPC", "BAND", "CALL", "COMMENT",
    "CONTEST_ID", "COUNTRY", "DXCC", "FREQ", "GRIDSQUARE", "MODE", "MY_GRIDSQUARE", "MY_MORSE_KEY_TYPE", "NAME",
    "OPERATOR", "QSL_RCVD", "QSL_SENT", "QSO_DATE", "QSO_DATE_OFF", "QTH", "RST_RCVD", "RST_SENT", "RX_PWR",
    "STATE", "STATION_CALLSIGN", "TIME_OFF", "TIME_ON", "TX_PWR", "VORQ"};
static_assert(std::ranges::is_sorted(kNames));

}  // namespace

void SetProgramName(std::string name) { programName().set(std::move(name)); }
void SetProgramVersion(std::string version) { programVersion().set(std::move(version)); }
std::string ProgramName() { return programName().get(); }
std::string ProgramVersion() { return programVersion().get(); }

void writeField(std::string& out, std::string_view name, std::string_view value) {
  out += '<';
  out.append(name);
  out += ':';
  appendInt(out, static_cast<std::int64_t>(value.size()));
  out += '>';
  out.append(value);
  out.append("\r\n");
}

std::string FormatQSORecord(const model::QSO& q) {
  std::string out;
  out.reserve(512);
  AppendQSORecord(out, q);
  return out;
}

namespace {

// Digits of a field length.
std::size_t decimalDigits(std::size_t v) {
  std::size_t d = 1;
  for (; v >= 10; v /= 10) ++d;
  return d;
}

}  // namespace

void AppendQSORecord(std::string& out, const model::QSO& q) {
  // Values of the fields that have one, by field; the texts computed here
  // live in the buffers below until the record is assembled.
  std::array<std::string_view, kNames.size()> vals{};
  std::array<bool, kNames.size()> has{};
  auto set = [&](F f, std::string_view v) {
    vals[static_cast<std::size_t>(f)] = v;
    has[static_cast<std::size_t>(f)] = true;
  };
  auto text = [&](F f, std::string_view v) {
    if (!v.empty()) set(f, v);
  };
  // (Dates and times fit the strings' own room: no allocation.)
  std::string dxcc, date, dateOff, timeOn, timeOff, tx, rx;

  text(F::kEvent, q.VorqEvent);
  text(F::kBand, q.Band);
  text(F::kCall, q.Call);
  text(F::kComment, q.Comment);
  text(F::kContestId, q.ContestID.empty() ? q.VorqEvent.view() : q.ContestID.view());
  text(F::kCountry, q.Country);
  if (q.DXCC != 0) {
    appendInt(dxcc, q.DXCC);
    set(F::kDxcc, dxcc);
  }
  text(F::kFreq, q.Freq);
  text(F::kGrid, q.Grid);
  text(F::kMode, q.Mode);
  text(F::kMyGrid, q.MyGrid);
  text(F::kKeyType, q.KeyType);
  text(F::kKeyTypeApp, q.KeyType);
  text(F::kName, q.Name);
  text(F::kOperator, q.Operator);
  text(F::kQslRcvd, q.QSLRcvd);
  text(F::kQslSent, q.QSLSent);
  if (q.Date) set(F::kDate, date = model::FormatYYYYMMDD(q.Date));
  if (q.DateOff) set(F::kDateOff, dateOff = model::FormatYYYYMMDD(q.DateOff));
  text(F::kQth, q.QTH);
  text(F::kRstRcvd, q.RSTRcvd);
  text(F::kRstSent, q.RSTSent);
  if (q.HasRXPower) set(F::kRxPwr, rx = model::FormatPower(q.RXPower));
  text(F::kVorq, q.VORQ);
  text(F::kSpc, q.SPC);
  text(F::kState, q.State);
  text(F::kStationCall, q.StationCallsign);
  if (q.TimeOff) set(F::kTimeOff, timeOff = model::FormatHHMMSS(q.TimeOff));
  if (q.TimeOn) set(F::kTimeOn, timeOn = model::FormatHHMMSS(q.TimeOn));
  if (q.HasTXPower) set(F::kTxPwr, tx = model::FormatPower(q.TXPower));

  // Both lists are in byte order of their names: merge them. An application
  // field is written only when the contact has no value of that name itself.
  // The fields are gathered first, so that the record's bytes are sized once
  // and copied in without a check per piece.
  constexpr std::size_t kMost = kNames.size() + 16;
  std::array<std::pair<std::string_view, std::string_view>, kMost> small;
  std::vector<std::pair<std::string_view, std::string_view>> many;
  std::size_t count = 0;
  auto add = [&](std::string_view name, std::string_view value) {
    if (count < kMost) {
      small[count] = {name, value};
    } else {
      if (many.empty()) many.assign(small.begin(), small.end());
      many.emplace_back(name, value);
    }
    ++count;
  };
  auto app = q.AppFields.begin();
  auto appEnd = q.AppFields.end();
  auto flushAppBefore = [&](std::string_view name) {
    for (; app != appEnd && std::string_view(app->first) < name; ++app)
      if (!app->second.empty()) add(app->first, app->second);
  };
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!has[i]) continue;
    flushAppBefore(kNames[i]);
    add(kNames[i], vals[i]);
    if (app != appEnd && app->first == kNames[i]) ++app;  // the contact's own value wins
  }
  for (; app != appEnd; ++app)
    if (!app->second.empty()) add(app->first, app->second);

  const auto* fields = count <= kMost ? small.data() : many.data();
  constexpr std::string_view kEnd = "<EOR>\r\n\r\n";
  std::size_t size = kEnd.size();
  for (std::size_t i = 0; i < count; ++i)
    size += fields[i].first.size() + fields[i].second.size() + decimalDigits(fields[i].second.size()) + 5;
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + size, [&](char* p, std::size_t) {
    char* w = p + at;
    auto put = [&](std::string_view v) {
      std::memcpy(w, v.data(), v.size());
      w += v.size();
    };
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [name, value] = fields[i];
      *w++ = '<';
      put(name);
      *w++ = ':';
      w = std::to_chars(w, w + 20, value.size()).ptr;
      *w++ = '>';
      put(value);
      *w++ = '\r';
      *w++ = '\n';
    }
    put(kEnd);
    return at + size;
  });
}

namespace {

// The records of a large log, formatted on the process's shared threads
// while one of them hands the records formatted before to the sink: the
// blocks of a round are formatted beside the writing of the round before,
// into the other of two sets of buffers. The bytes are those of one thread,
// the writing overlaps the formatting, and the memory is that of the two
// sets, however large the log. (Threads of its own, started and ended for
// each save, cost more than the formatting they share.)
util::Status writeRecordsParallel(util::ByteSink& sink, const std::vector<model::QSO>& qsos) {
  constexpr std::size_t kBlock = 256;  // contacts, some 60 KiB of text
  constexpr std::size_t kBlockBytes = 80 << 10;
  constexpr std::size_t kRound = 16;  // blocks
  const std::size_t n = qsos.size();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  const std::size_t rounds = (blocks + kRound - 1) / kRound;
  std::array<std::array<std::string, kRound>, 2> sets;
  auto buffer = [&](std::size_t b) -> std::string& { return sets[b / kRound % 2][b % kRound]; };
  auto format = [&](std::size_t b) {
    std::string& out = buffer(b);
    out.clear();
    // Room for a block at once: grown record by record, the buffer would
    // be copied a dozen times, each time into memory not touched before.
    if (out.capacity() < kBlockBytes) out.reserve(kBlockBytes);
    for (std::size_t i = b * kBlock, end = std::min(n, i + kBlock); i < end; ++i) AppendQSORecord(out, qsos[i]);
  };
  util::Status st;
  auto write = [&](std::size_t round) {
    for (std::size_t b = round * kRound, end = std::min(blocks, b + kRound); b < end && st; ++b) st = sink.Write(buffer(b));
  };
  for (std::size_t r = 0; r <= rounds && st; ++r) {
    const std::size_t first = r * kRound;
    const std::size_t count = r < rounds ? std::min(blocks, first + kRound) - first : 0;
    const std::size_t writing = r > 0 ? 1 : 0;  // job 0 writes the round before
    util::TaskPool::shared().run(count + writing, [&](std::size_t j) {
      if (j < writing) {
        write(r - 1);
      } else {
        format(first + j - writing);
      }
    });
  }
  if (!st) return util::fail(st.error().wrap("error writing QSO record"));
  return util::Status{};
}

}  // namespace

util::Status WriteADIF(util::ByteSink& sink, const model::LogFile& log) {
  return WriteADIFAt(sink, log, std::chrono::system_clock::now());
}

util::Status WriteADIFAt(util::ByteSink& sink, const model::LogFile& log,
                         std::chrono::system_clock::time_point created) {
  const std::string count = std::to_string(log.QSOs.size());
  const std::string version = ProgramVersion();
  std::time_t t = std::chrono::system_clock::to_time_t(created);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);

  std::string header = fmt::format(
      "ADIF Export from {}\r\nQSO Count: {}\r\n<ADIF_VER:5>3.1.8\r\n<PROGRAMID:10>VORQLOGGER\r\n"
      "<PROGRAMVERSION:{}>{}\r\n<CREATED_TIMESTAMP:14>{}\r\n<APP_VORQLOGGER_QSO_COUNT:{}>{}\r\n<EOH>\r\n",
      ProgramName(), count, version.size(), version, stamp, count.size(), count);
  if (auto s = sink.Write(header); !s) return util::fail(s.error().wrap("error writing header"));

  // The log-wide lines, each only when it has a value, then the empty line.
  const std::string bonus = log.SprintAddlBonusPoints > 0 ? std::to_string(log.SprintAddlBonusPoints) : "";
  const struct {
    std::string_view label;
    std::string_view value;
    std::string_view step;
  } lines[] = {
      {"Sprint Bonus: ", bonus, "error writing sprint bonus"},
      {"Sprint Bonus Station: ", log.SprintBonusStation, "error writing sprint bonus station"},
      {"Station Callsign: ", log.StationCallsign, "error writing station callsign"},
      {"Operator Callsign: ", log.OperatorCall, "error writing operator callsign"},
      {"Team Log: ", log.TeamLog ? "yes" : "", "error writing team log marker"},
  };
  std::string line;
  for (const auto& l : lines) {
    if (l.value.empty()) continue;
    line.assign(l.label).append(l.value).append("\r\n");
    if (auto s = sink.Write(line); !s) return util::fail(s.error().wrap(l.step));
  }
  if (auto s = sink.Write("\r\n"); !s) return util::fail(s.error().wrap("error writing newline"));

  // Records go to the sink in batches of about 256 KiB: one buffer serves
  // the whole log, however many contacts it holds. The buffer starts at
  // about the size of the log rather than of a whole batch: most logs
  // written (a journal snapshot, a sprint's contacts, a small log saved) are
  // far below one batch, and a large one pays a few regrowths once.
  constexpr std::size_t kBatch = 256 << 10;
  constexpr std::size_t kSmallRecord = 128;  // a record of a few fields
  const std::size_t n = log.QSOs.size();
  if (n >= kParallelFrom) return writeRecordsParallel(sink, log.QSOs);
  std::string batch;
  batch.reserve(std::min(kBatch, 64 + n * kSmallRecord));
  for (std::size_t i = 0; i < n; ++i) {
    AppendQSORecord(batch, log.QSOs[i]);
    if (batch.size() < kBatch && i + 1 < n) continue;
    if (auto s = sink.Write(batch); !s) return util::fail(s.error().wrap("error writing QSO record"));
    batch.clear();
  }
  return {};
}

}  // namespace vorq::adif
