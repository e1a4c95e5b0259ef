/*
 * Serves canned HTTP replies on a loopback socket from one background thread. The constructor
 * opens the listening socket, learns its port and starts the thread, so url() is usable once
 * construction ends. The thread takes connections one after another, and the destructor unblocks
 * and joins it before closing the connections still held open.
 */
#pragma once
// Test support: a release-manifest host on 127.0.0.1 for the release check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vorq::update::testing {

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
    // The zeroed address leaves sin_port at 0, so the system picks a free port; getsockname below
    // reads it back for url().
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
    // The shutdown wakes a thread blocked in accept, which then fails and ends serve(). stalled_
    // is read after the join because the thread appends to it without a lock.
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
      // For "GET /good HTTP/1.1" sp is 3 and the next space is at 9, so five characters from index
      // 4 give "/good".
      std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      if (path == "/stall") {
        // The open socket shows the client neither an answer nor an end of the connection, while
        // the loop goes on to accept others.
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

}  // namespace vorq::update::testing
