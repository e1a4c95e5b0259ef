#include "update/update.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

namespace vorq::update {
namespace {

using namespace std::chrono_literals;

// A local manifest host on 127.0.0.1: answers each path from a table; the
// path "/stall" accepts the request and never answers.
class ManifestHost {
 public:
  struct Reply {
    int status;
    std::string body;
  };
  explicit ManifestHost(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ManifestHost() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : stalled_) ::close(c);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      auto sp = req.find(' ');
      std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      if (path == "/stall") {
        stalled_.push_back(c);
        continue;
      }
      auto it = routes_.find(path);
      Reply r = it == routes_.end() ? Reply{404, "404 page not found\n"} : it->second;
      std::string resp = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                         std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
      (void)::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }
  std::map<std::string, Reply> routes_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> stalled_;
  std::thread thread_;
};

TEST(ParseTimestamp, StampsAndPlainDates) {
  EXPECT_TRUE(ParseTimestamp("2026-12-07T15:32:08Z"));
  EXPECT_TRUE(ParseTimestamp("2026-12-07T15:32:08.5+02:00"));
  EXPECT_TRUE(ParseTimestamp("2026-12-08"));
  EXPECT_FALSE(ParseTimestamp("2026-02-30"));
  EXPECT_FALSE(ParseTimestamp("next week"));
  EXPECT_FALSE(ParseTimestamp("2026-12-8"));
  EXPECT_EQ(*ParseTimestamp("2026-12-08"), *ParseTimestamp("2026-12-08T00:00:00Z"));

  EXPECT_TRUE(isNewer("2026-12-08", kBuildDate));
  EXPECT_FALSE(isNewer("2026-12-07", kBuildDate));  // its midnight is earlier
  EXPECT_FALSE(isNewer(kBuildDate, kBuildDate));
  EXPECT_TRUE(isNewer("next week", kBuildDate));     // unreadable: differs
  EXPECT_FALSE(isNewer("same text", "same text"));
}

TEST(Checker, AnswersFromTheManifestHost) {
  ManifestHost host({
      {"/good", {200, R"({"version":"v9.9.9","date":"2026-12-08","notes":"Faster.","url":"https://x/dl",
                         "downloads":{"linux":"https://x/l"},"extra":1})"}},
      {"/old", {200, R"({"version":"v9.9.9","date":"2026-12-07"})"}},
      {"/noversion", {200, R"({"date":"2026-12-08"})"}},
      {"/badjson", {200, "<html>not json</html>"}},
      {"/wrongtype", {200, R"({"version":5})"}},
      {"/moved", {302, ""}},
  });
  Checker c(2s);
  auto good = c.checkURL(host.url("/good"), kBuildDate);
  EXPECT_TRUE(good.available);
  EXPECT_EQ(good.latestVersion, "v9.9.9");
  EXPECT_EQ(good.latestDate, "2026-12-08");
  EXPECT_EQ(good.downloadURL, "https://x/dl");
  EXPECT_EQ(good.releaseNotes, "Faster.");
  EXPECT_EQ(good.downloads, (std::map<std::string, std::string>{{"linux", "https://x/l"}}));
  EXPECT_EQ(good.error, "");
  EXPECT_EQ(util::json::write(good),
            R"({"available":true,"latestVersion":"v9.9.9","latestDate":"2026-12-08","downloadURL":"https://x/dl",)"
            R"("releaseNotes":"Faster.","downloads":{"linux":"https://x/l"}})");

  auto old = c.checkURL(host.url("/old"), kBuildDate);
  EXPECT_FALSE(old.available);
  EXPECT_EQ(old.latestVersion, "v9.9.9");

  auto nover = c.checkURL(host.url("/noversion"), kBuildDate);
  EXPECT_EQ(nover.error, "manifest missing version");
  EXPECT_FALSE(nover.available);
  EXPECT_EQ(nover.latestDate, "");  // an error carries no manifest data

  EXPECT_EQ(c.checkURL(host.url("/missing"), kBuildDate).error, "HTTP 404");
  EXPECT_EQ(c.checkURL(host.url("/moved"), kBuildDate).error, "HTTP 302");
  EXPECT_TRUE(c.checkURL(host.url("/badjson"), kBuildDate).error.starts_with("invalid manifest: "));
  EXPECT_TRUE(c.checkURL(host.url("/wrongtype"), kBuildDate).error.starts_with("invalid manifest: "));
  EXPECT_EQ(util::json::write(CheckResult{}), R"({"available":false})");
}

TEST(Checker, TransportFailuresAndTimeOut) {
  ManifestHost host({});
  Checker quick(300ms);
  auto start = std::chrono::steady_clock::now();
  auto stalled = quick.checkURL(host.url("/stall"), kBuildDate);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(stalled.error.starts_with("network error: ")) << stalled.error;
  EXPECT_FALSE(stalled.available);

  // Nothing listens on the port of a closed socket.
  int port;
  {
    ManifestHost gone({});
    port = std::stoi(gone.url("").substr(17));
  }
  auto refused = quick.checkURL("http://127.0.0.1:" + std::to_string(port) + "/latest.json", kBuildDate);
  EXPECT_TRUE(refused.error.starts_with("network error: ")) << refused.error;
  EXPECT_TRUE(quick.checkURL("file:///etc/passwd", kBuildDate).error.starts_with("network error: "));
}

}  // namespace
}  // namespace vorq::update
