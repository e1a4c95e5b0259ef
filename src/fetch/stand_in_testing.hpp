#pragma once
// Test support: a scripted HTTP server on 127.0.0.1 for the clients of
// outside services. Each connection gets its own thread, so a stalled answer
// or a slow one never holds back another request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorq::fetch::testing {

// A listening TCP socket on 127.0.0.1 with a free port, which is stored in `port`.
inline int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

class StandIn {
 public:
  struct Request {
    std::string target;   // path and query as sent
    std::string headers;  // the header lines as sent
  };
  struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::string headers;  // extra header lines, each ending in "\r\n"
    bool stall = false;  // never answer; the connection stays open until the server goes
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit StandIn(Handler handler) : handler_(std::move(handler)) {
    fd_ = ListenLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The requests received so far, in order of arrival.
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(c);
        return;
      }
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    Request req;
    auto sp = in.find(' ');
    auto sp2 = sp == std::string::npos ? sp : in.find(' ', sp + 1);
    if (sp2 != std::string::npos) req.target = in.substr(sp + 1, sp2 - sp - 1);
    auto eol = in.find("\r\n");
    if (eol != std::string::npos) req.headers = in.substr(eol + 2);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    Reply r = handler_(req);
    if (r.stall) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_; });
    } else {
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason +
                        "\r\nContent-Length: " + std::to_string(r.body.size()) +
                        "\r\nConnection: close\r\n" + r.headers + "\r\n" + r.body;
      // The client may hang up early; that must not raise SIGPIPE.
      for (size_t sent = 0; sent < out.size();) {
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vorq::fetch::testing
