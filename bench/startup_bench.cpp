// Start-up and shutdown of the real program, timed from outside:
//   startup: spawn with an empty data folder until the VORQLOGGER_URL= line;
//   shutdown: POST /api/exit until the process has exited.
// The program is build-bench/vorqlogger (beside this benchmark's folder), or
// $VORQ_BIN.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. Only the spawn baseline hands the caller's
// environment on; Start builds a list of its own.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// An empty VORQ_BIN counts as unset. Otherwise the path comes from this executable's own link:
// /w/build-bench/bench/startup_bench loses two components and gives /w/build-bench/vorqlogger.
std::string ProgramPath() {
  if (const char* b = std::getenv("VORQ_BIN"); b && *b) return b;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vorqlogger").string();
}

struct Running {
  pid_t pid = 0;
  // Read end of the pipe on the program's standard output. It stays open until the process has
  // been waited for, since a write to a pipe without a reader would raise SIGPIPE in the program.
  int out = -1;
  std::string url;  // the launch URL
  fs::path root;
};

// Starts the program in a fresh folder and reads until its URL line.
Running Start(benchmark::State& state) {
  Running r;
  // The process id and the clock's tick make a new name on each call, so no start finds the data
  // of the one before.
  r.root = fs::temp_directory_path() / ("vorq-bench-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(r.root / "home");
  fs::create_directories(r.root / "run");
  // The XDG rules ask for a runtime folder that only its owner can enter.
  fs::permissions(r.root / "run", fs::perms::owner_all);
  int pipefd[2];
  if (::pipe(pipefd) != 0) state.SkipWithError("pipe");
  // These four entries are the program's whole environment; nothing else set in the caller's shell
  // reaches it.
  std::vector<std::string> env = {"VORQLOGGER_DATA_DIR=" + (r.root / "data").string(),
                                  "HOME=" + (r.root / "home").string(),
                                  "XDG_RUNTIME_DIR=" + (r.root / "run").string(), "PATH=/usr/bin:/bin"};
  // envp, and argv below, hold pointers into the strings, so env and args must neither change nor
  // go away before posix_spawn returns.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = ProgramPath();
  std::vector<std::string> args = {bin, "--e2e", "--browser", "none", "--port", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries these actions out in the order they were added: the pipe's write end becomes
  // standard output, then the read end is closed. Standard error is thrown away, so it cannot mix
  // with the URL line.
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (::posix_spawn(&r.pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    state.SkipWithError(("cannot start " + bin).c_str());
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  r.out = pipefd[0];
  std::string got;
  char buf[512];
  // Reading stops at the first newline, so the URL has to come in the program's first line of
  // output. The parent's copy of the write end is closed by now, which lets read return 0 if the
  // program ends early, where it would otherwise block for good.
  while (got.find('\n') == std::string::npos) {
    ssize_t n = ::read(r.out, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  const std::string key = "VORQLOGGER_URL=";
  auto at = got.find(key);
  if (at == std::string::npos) {
    state.SkipWithError("no URL line");
    return r;
  }
  // With the key at 0 and the newline at 60, the URL is the 60 - 0 - 15 = 45 characters from
  // position 15 on.
  r.url = got.substr(at + key.size(), got.find('\n', at) - at - key.size());
  return r;
}

// Waits for the process to end before its folder is removed, so the program cannot write there
// during the removal. A failed removal is ignored. With kill false the process must be ending by
// itself, or the wait does not return.
void Reap(Running& r, bool kill) {
  if (kill) ::kill(r.pid, SIGTERM);
  ::waitpid(r.pid, nullptr, 0);
  ::close(r.out);
  std::error_code ec;
  fs::remove_all(r.root, ec);
}

// One HTTP exchange on a new connection; answers the response.
bhttp::response<bhttp::string_body> Request(const std::string& port, bhttp::verb verb, const std::string& target,
                                            const std::string& cookie) {
  // All calls here block, so the context is never run. The connection closes when stream goes out
  // of scope.
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.connect(resolver.resolve("127.0.0.1", port));
  // 11 is Beast's way of writing HTTP/1.1.
  bhttp::request<bhttp::string_body> req{verb, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + port);
  if (!cookie.empty()) req.set(bhttp::field::cookie, cookie);
  // Sets the length field from the body; a POST with an empty body gets a length of 0.
  req.prepare_payload();
  bhttp::write(stream, req);
  beast::flat_buffer b;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, b, res);
  return res;
}

// For scale: starting a program that does nothing and waiting for it. On a
// busy machine most of the start-up time above is this.
void BM_SpawnBaseline(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = 0;
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    auto t0 = Clock::now();
    if (::posix_spawn(&pid, arg0, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    ::waitpid(pid, nullptr, 0);
    // The benchmark runs on manual time, so only what is passed here counts.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_SpawnBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartupToURL(benchmark::State& state) {
  for (auto _ : state) {
    auto t0 = Clock::now();
    Running r = Start(state);
    auto t1 = Clock::now();
    // The time is taken before Reap, so neither the shutdown nor the removal of the folder is part
    // of the start-up figure.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    Reap(r, true);
  }
}
BENCHMARK(BM_StartupToURL)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShutdownByExitRoute(benchmark::State& state) {
  for (auto _ : state) {
    Running r = Start(state);
    // host:port and the launch path from "http://127.0.0.1:PORT/launch?code=..."
    std::string rest = r.url.substr(std::string("http://127.0.0.1:").size());
    // From "40000/launch?code=x" the port is "40000" and the request target, with its slash,
    // "/launch?code=x".
    std::string port = rest.substr(0, rest.find('/'));
    auto first = Request(port, bhttp::verb::get, rest.substr(rest.find('/')), "");
    // Only the name=value pair before the first semicolon goes back in a Cookie header; the
    // attributes after it are meant for the client.
    std::string cookie(first[bhttp::field::set_cookie]);
    cookie = cookie.substr(0, cookie.find(';'));
    // The page key the launch page keeps for the pages, sent as a beacon does.
    const std::string& page = first.body();
    const std::string mark = "sessionStorage.setItem(\"vorqPageKey\",\"";
    const auto at = page.find(mark);
    if (at == std::string::npos) state.SkipWithError("launch page kept no page key");
    // Takes a fixed 64 characters and does not look for the closing quote, so this number must
    // follow the length of the page's key.
    const std::string key = at == std::string::npos ? "" : page.substr(at + mark.size(), 64);
    // The launch and the search for the key are done by now. The time covers the exit request, its
    // answer and the wait until the process is gone.
    auto t0 = Clock::now();
    auto res = Request(port, bhttp::verb::post, "/api/exit?pageKey=" + key, cookie);
    if (res.result_int() != 200) state.SkipWithError("exit route refused");
    ::waitpid(r.pid, nullptr, 0);
    auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    r.pid = -1;
    ::close(r.out);
    std::error_code ec;
    fs::remove_all(r.root, ec);
  }
}
BENCHMARK(BM_ShutdownByExitRoute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
