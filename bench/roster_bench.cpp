// The award rosters at a size above the club's (18 lists of 5,000 holders):
// the parse of every list page and the write of award-rosters.json, one list
// after the other; the same as a full refresh runs them, downloads and
// parses side by side in the four download slots; and the cache read of the
// next start.
#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "roster/roster.hpp"

namespace fs = std::filesystem;
using namespace vorq::roster;

namespace {

constexpr int kRows = 5000;

// A list page like the club's: a header line, then one holder a line with
// level multiples, calls and numbers, and endorsements on some lines.
const std::vector<std::string>& pages() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rosterDefs.size(); ++r) {
      std::string page = "#|CALL|VORQ|NAME|QTH|SPC|DATE|ENDORSEMENTS\n";
      page.reserve(kRows * 80);
      for (int k = 1; k <= kRows; ++k) {
        const int n = k * 7 + static_cast<int>(r);
        const char* bands = k % 3 == 0 ? "160M, 80Mx2, 40Mx5, *20M, 15M" : k % 3 == 1 ? "40M" : "";
        page += fmt::format("{}{}|QX{}AB|{}|Name {}|Springfield|MA|2024-03-{:02}|{}\r\n", n,
                            k % 4 == 0 ? fmt::format(" x{}", k % 9 + 2) : std::string(), n, n, k, 1 + k % 28, bands);
      }
      out.push_back(std::move(page));
    }
    return out;
  }();
  return all;
}

fs::path cacheFile() { return fs::temp_directory_path() / fmt::format("vorq-roster-bench-{}.json", ::getpid()); }

AllRosters parseAll() {
  AllRosters set;
  for (std::size_t r = 0; r < rosterDefs.size(); ++r) {
    auto roster = parseRosterBody(pages()[r], rosterDefs[r].UseVORQKey);
    if (!roster || roster->size() != kRows) throw std::runtime_error("parse failed");
    set.Rosters[std::string(rosterDefs[r].Award)] = std::make_shared<const Roster>(std::move(*roster));
  }
  set.UpdatedAt = vorq::util::SysTime(std::chrono::system_clock::now().time_since_epoch());
  return set;
}

void BM_ParseAndCacheWrite(benchmark::State& state) {
  (void)pages();  // generated before the timing
  for (auto _ : state) {
    const AllRosters set = parseAll();
    if (!set.SaveCache(cacheFile().string())) state.SkipWithError("write failed");
  }
  state.counters["cacheMB"] = static_cast<double>(fs::file_size(cacheFile())) / (1 << 20);
  fs::remove(cacheFile());
}
BENCHMARK(BM_ParseAndCacheWrite)->Unit(benchmark::kMillisecond);

// The parse as a refresh does it, each page in its download slot (at most
// four at once), then the cache write: the figure of a refresh without the
// transfer of the pages.
void BM_SlotParseAndCacheWrite(benchmark::State& state) {
  (void)pages();
  constexpr std::size_t kSlots = 4;
  std::chrono::duration<double, std::milli> parse{}, write{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::optional<Roster>> parsed(rosterDefs.size());
    std::atomic<std::size_t> next = 0;
    {
      std::vector<std::jthread> slots;
      for (std::size_t t = 0; t < kSlots; ++t) {
        slots.emplace_back([&] {
          for (std::size_t r; (r = next++) < rosterDefs.size();) {
            auto roster = parseRosterBody(pages()[r], rosterDefs[r].UseVORQKey);
            if (roster) parsed[r] = std::move(*roster);
          }
        });
      }
    }
    AllRosters set;
    for (std::size_t r = 0; r < rosterDefs.size(); ++r) {
      if (!parsed[r] || parsed[r]->size() != kRows) {
        state.SkipWithError("parse failed");
        return;
      }
      set.Rosters[std::string(rosterDefs[r].Award)] = std::make_shared<const Roster>(std::move(*parsed[r]));
    }
    set.UpdatedAt = vorq::util::SysTime(std::chrono::system_clock::now().time_since_epoch());
    const auto parsedAt = std::chrono::steady_clock::now();
    if (!set.SaveCache(cacheFile().string())) state.SkipWithError("write failed");
    parse += parsedAt - start;
    write += std::chrono::steady_clock::now() - parsedAt;
  }
  const auto rounds = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["parseMs"] = parse.count() / rounds;
  state.counters["writeMs"] = write.count() / rounds;
  fs::remove(cacheFile());
}
// The CPU column is that of the whole process, the four slots' included.
BENCHMARK(BM_SlotParseAndCacheWrite)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The club site on this machine: each list page at its path, one request a
// connection.
class LocalSite {
 public:
  LocalSite() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    for (std::size_t r = 0; r < rosterDefs.size(); ++r) byPath_["/" + std::string(rosterDefs[r].URL)] = &pages()[r];
    server_ = std::jthread([this] { serve(); });
  }
  // A blocked accept is woken by one last connection.
  ~LocalSite() {
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(), ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  void serve() {
    std::vector<std::jthread> answering;
    for (;;) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      answering.emplace_back([this, s = std::move(s)]() mutable { answer(s); });
    }
  }
  void answer(boost::asio::ip::tcp::socket& s) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    http::request<http::empty_body> req;
    boost::system::error_code ec;
    http::read(s, buf, req, ec);
    if (ec) return;
    http::response<http::string_body> res;
    const auto it = byPath_.find(std::string(req.target()));
    res.result(it == byPath_.end() ? http::status::not_found : http::status::ok);
    if (it != byPath_.end()) res.body() = *it->second;
    res.set(http::field::last_modified, "Sat, 03 Jan 2026 10:00:00 GMT");
    res.keep_alive(false);
    res.prepare_payload();
    http::write(s, res, ec);
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::map<std::string, const std::string*> byPath_;
  std::atomic<bool> stopping_ = false;
  std::jthread server_;
};

// What a full refresh does: the 18 downloads, each parsed in its download
// slot (at most four at once), then the cache write. The pages come from
// this machine, so the figure holds the transfer over loopback too.
void BM_RefreshAndCacheWrite(benchmark::State& state) {
  LocalSite site;
  const Client client{.baseURL = site.url()};
  // The two parts apart, in ms a round.
  std::chrono::duration<double, std::milli> downloads{}, write{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const DownloadResult d = downloadWithClient(client, nullptr, /*conditional=*/false);
    const auto downloaded = std::chrono::steady_clock::now();
    if (!d.errors.empty() || d.rosters->totalEntries() != rosterDefs.size() * kRows) {
      state.SkipWithError(d.errors.empty() ? "short rosters" : d.errors[0].message().c_str());
      break;
    }
    if (!d.rosters->SaveCache(cacheFile().string())) state.SkipWithError("write failed");
    downloads += downloaded - start;
    write += std::chrono::steady_clock::now() - downloaded;
  }
  const auto rounds = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["downloadMs"] = downloads.count() / rounds;
  state.counters["writeMs"] = write.count() / rounds;
  fs::remove(cacheFile());
}
BENCHMARK(BM_RefreshAndCacheWrite)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Parse(benchmark::State& state) {
  (void)pages();
  for (auto _ : state) benchmark::DoNotOptimize(parseAll());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_CacheRead(benchmark::State& state) {
  if (!parseAll().SaveCache(cacheFile().string())) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto set = LoadCache(cacheFile().string());
    if (!set || set->totalEntries() != rosterDefs.size() * kRows) state.SkipWithError("read failed");
  }
  fs::remove(cacheFile());
}
BENCHMARK(BM_CacheRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
