#pragma once
// A realistic 100,000-contact log for the benchmarks (about 35 MB as ADIF):
// the one generator every benchmark uses. The benchmarks read it from a file
// written the way the program exports a log, so that the contacts sit in
// memory as an open really leaves them.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "adif/reader.hpp"
#include "adif/writer.hpp"
#include "dxcc/entity.hpp"
#include "model/qso.hpp"
#include "util/band.hpp"
#include "util/byte_sink.hpp"
#include "util/freq.hpp"

namespace vorq::bench {

using vorq::model::QSO;

constexpr std::size_t kContacts = 100'000;
// The second size, to show how the operations grow with the log.
constexpr std::size_t kLargeContacts = 500'000;

// A log as an operator of the club builds it over years: mostly CW contacts
// on the HF bands, member numbers in the exchange or the comment, and some
// fields of other programs carried along.
// The first contacts of a larger log are those of a smaller one.
inline vorq::model::LogFile makeLog(std::size_t contacts = kContacts) {
  std::mt19937 rng(20241214);
  auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)]; };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto num = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  const std::array<const char*, 16> prefixes = {"K", "W", "N", "AA", "KB", "WA", "VE", "DL", "G", "F", "JA", "VK",
                                                "OK", "SM", "EA", "I"};
  const std::array<const char*, 20> names = {"Bob",  "Jim",   "Mary",   "Jürgen", "José", "Tom",  "Anne",
                                             "Zoë",  "Hank",  "Pete",   "Susan",  "Dave", "Ed",   "Kathy",
                                             "Olaf", "Björn", "François", "Ray",  "Al",   "Chris"};
  const std::array<const char*, 12> qths = {"Boston",  "Denver",   "Austin", "Köln",    "Lyon",  "Seattle",
                                            "Toronto", "Portland", "Tokyo",  "Madison", "Salem", "Springfield"};
  const std::array<const char*, 10> states = {"MA", "CO", "TX", "WA", "ON", "OR", "WI", "NY", "CA", "FL"};
  const std::array<int, 10> dxccs = {291, 291, 291, 1, 230, 227, 339, 150, 284, 281};
  const std::array<const char*, 8> comments = {"tnx fer QSO", "nice fist", "QSB", "FB sig, 73",
                                               "first QSO on this band", "QRM heavy", "bug", "cootie key"};
  const std::array<const char*, 4> keys = {"SK", "BUG", "SS", "CK"};
  const std::array<const char*, 4> levels = {"", "D", "H", "Hx3"};
  const std::array<double, 6> mhz = {3.55, 7.03, 10.11, 14.05, 21.05, 28.05};

  vorq::model::LogFile log;
  log.StationCallsign = "W1VQ";
  log.OperatorCall = "W1VQ";
  log.QSOs.reserve(contacts);
  for (std::size_t i = 0; i < contacts; ++i) {
    QSO q;
    q.Date = vorq::model::MakeDate(num(2015, 2026), static_cast<unsigned>(num(1, 12)), static_cast<unsigned>(num(1, 28)));
    q.TimeOn = vorq::model::TimeOfDay{num(0, 86399)};
    q.TimeOff = vorq::model::TimeOfDay{(q.TimeOn->seconds + num(60, 1800)) % 86400};
    if (q.TimeOff->seconds < q.TimeOn->seconds) q.DateOff = vorq::model::NextDay(*q.Date);
    q.Call = std::string(pick(prefixes)) + std::to_string(num(0, 9)) + static_cast<char>('A' + num(0, 25)) +
             static_cast<char>('A' + num(0, 25)) + (chance(0.6) ? std::string(1, static_cast<char>('A' + num(0, 25))) : "");
    q.Name = pick(names);
    if (chance(0.6)) q.QTH = pick(qths);
    q.DXCC = pick(dxccs);
    q.Country = std::string(vorq::dxcc::EntityName(q.DXCC));
    if (q.DXCC == 291 || q.DXCC == 1) q.State = pick(states);
    q.SPC = q.State.empty() ? q.Country : q.State;
    const double f = pick(mhz) + num(0, 40) / 1000.0;
    q.Freq = vorq::util::FormatFreqMHz(f);
    q.Band = std::string(vorq::util::BandFromFreq(f));
    q.Mode = "CW";
    if (chance(0.5)) q.KeyType = pick(keys);
    q.RSTSent = std::to_string(num(3, 5)) + std::to_string(num(3, 9)) + "9";
    q.RSTRcvd = std::to_string(num(3, 5)) + std::to_string(num(3, 9)) + "9";
    if (chance(0.5)) q.TXPower = num(5, 100), q.HasTXPower = true;
    if (chance(0.2)) q.RXPower = num(1, 1000) / 2.0, q.HasRXPower = true;
    const std::string member = std::to_string(num(1, 40000)) + pick(levels);
    if (chance(0.6))
      q.VORQ = member;
    else if (chance(0.1))
      q.VORQ = "NONE";
    if (chance(0.4)) q.Comment = pick(comments);
    if (q.VORQ.empty() && chance(0.5)) q.Comment = "VORQ #" + member + " " + pick(comments);
    if (chance(0.3)) q.QSLSent = "Y";
    if (chance(0.2)) q.QSLRcvd = "Y";
    if (chance(0.4)) q.Grid = std::string(1, static_cast<char>('A' + num(0, 17))) + static_cast<char>('A' + num(0, 17)) +
                              std::to_string(num(10, 99));
    if (chance(0.2)) q.MyGrid = "FN42";
    if (chance(0.05)) q.VorqEvent = "VORQ-QDR";
    if (chance(0.15)) q.AppFields.Set("CQZ", std::to_string(num(1, 40)));
    if (chance(0.1)) q.AppFields.Set("SIG", "POTA"), q.AppFields.Set("SIG_INFO", "K-" + std::to_string(num(1000, 9999)));
    if (chance(0.05)) q.AppFields.Set("APP_OTHERLOG_QSO_ID", std::to_string(num(100000, 999999)));
    q.OriginalIndex = static_cast<std::int64_t>(i);
    log.QSOs.push_back(std::move(q));
  }
  return log;
}

// A fresh temporary folder, removed with everything in it at exit.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/vorq-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The sample log's file, "sample_log.adi" beside the benchmark programs
// ("sample_log_500000.adi" for the large one, and so on),
// written as the program exports a log by the first benchmark that needs it
// (`make bench` removes it first, so a changed generator is seen); later
// benchmark processes only read it, and so open it on fresh memory. Copy it
// before changing it: a save rewrites the log it saves.
inline std::string sampleLogPath(std::size_t contacts = kContacts) {
  static std::map<std::size_t, std::string> paths;
  if (auto it = paths.find(contacts); it != paths.end()) return it->second;
  const std::string path = [contacts] {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) dir = fs::temp_directory_path();
    const std::string name =
        contacts == kContacts ? "sample_log.adi" : "sample_log_" + std::to_string(contacts) + ".adi";
    const std::string p = (dir / name).string();
    if (fs::exists(p)) return p;
    std::string text;
    vorq::util::StringSink sink(text);
    if (!vorq::adif::WriteADIF(sink, makeLog(contacts))) std::abort();
    const std::string tmp = p + "." + std::to_string(::getpid()) + ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, p);
    return p;
  }();
  paths.emplace(contacts, path);
  return path;
}

// The bytes of the sample log's file.
inline std::string readSampleLogText(std::size_t contacts = kContacts) {
  std::ifstream in(sampleLogPath(contacts), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample log read back from its file, as an open reads it.
inline vorq::model::LogFile readSampleLog(std::size_t contacts = kContacts) {
  const std::string path = sampleLogPath(contacts);
  std::ifstream in(path, std::ios::binary);
  auto parsed = vorq::adif::ParseReaderWithNotes(in, path);
  if (!parsed || parsed->log.QSOs.size() != contacts) std::abort();
  return std::move(parsed->log);
}

}  // namespace vorq::bench
