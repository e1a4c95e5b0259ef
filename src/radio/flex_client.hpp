#pragma once
// The FlexRadio network API, client side: the TCP command and status
// protocol on port 4992 and the radios' discovery broadcasts on UDP 4992.
//
// Commands go out as "C<seq>|<command>" lines and are answered by
// "R<seq>|<hex code>|<message>"; the radio pushes object state as
// "S<handle>|<object name> key=value ..." lines (the name is the words
// before the first key=value pair, "slice 0"). The client keeps the complete
// state of each object a subscription wants (a bounded number of objects and
// keys) and hands every change to the subscriptions whose prefix begins the
// object's name; objects nobody subscribed to are not kept.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "radio/net_conn.hpp"
#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::radio::flex {

inline constexpr int kPort = 4992;  // commands over TCP, discovery over UDP

using State = std::map<std::string, std::string>;

// One state change: the object's name and its whole current state.
struct Update {
  std::string object;
  State state;
};

// A bounded queue of updates. Push waits for room (the radio's messages are
// then read no faster than they are used) until the queue is closed.
class UpdateQueue {
 public:
  explicit UpdateQueue(std::size_t capacity) : capacity_(capacity) {}
  // False when the queue is closed (the update is dropped).
  bool Push(Update u);
  enum class Took { Update, Nothing, Ended };
  // Waits up to `wait` for an update; Ended once closed and emptied.
  Took Take(Update& out, std::chrono::steady_clock::duration wait);
  void Close();

 private:
  const std::size_t capacity_;
  util::Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Update> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// The radio's answer to a command.
struct Reply {
  std::uint32_t code = 0;  // 0 for success
  std::string message;
};

class Client {
 public:
  // Dials "host:port" within `limit`; errors are the dial's ("dial tcp
  // 192.168.1.20:4992: connect: connection refused").
  static util::Result<std::shared_ptr<Client>> Connect(const std::string& host, int port,
                                                       std::chrono::milliseconds limit);
  explicit Client(std::shared_ptr<NetConn> conn) : conn_(std::move(conn)) {}
  ~Client();

  // Reads the radio's messages until the connection ends (or Close), then
  // closes every subscription's queue and fails the commands still waiting.
  void Run();
  // Sends a command without waiting for its answer.
  util::Status Send(std::string_view command);
  // Sends a command and waits up to `limit` for its answer.
  util::Result<Reply> SendAndWait(std::string_view command, std::chrono::milliseconds limit);
  // "slice t <id> <MHz with six decimals>" and its answer.
  util::Result<Reply> TuneSlice(std::chrono::milliseconds limit, std::string_view slice, double mhz);

  // Every later change of an object whose name begins with `prefix` goes
  // into `queue`; the returned number names the subscription.
  int Subscribe(std::string prefix, std::shared_ptr<UpdateQueue> queue);
  // Removes the subscription and closes its queue; an unknown number is an
  // error (the connection's end already removed it).
  util::Status Unsubscribe(int id);
  // Ends the connection; Run then returns.
  util::Status Close();

  // Handles one line from the radio (Run calls it; public for tests).
  void HandleLine(std::string_view line);
  // How many objects, and keys over all of them, the client keeps; asked
  // only once Run has returned (the state is Run's own).
  std::pair<std::size_t, std::size_t> KeptState() const;

 private:
  struct Waiter {  // guarded by mu_
    std::optional<Reply> reply;
    bool failed = false;
  };
  struct Subscription {
    std::string prefix;
    std::shared_ptr<UpdateQueue> queue;
  };
  util::Result<std::uint32_t> SendNumbered(std::string_view command, std::shared_ptr<Waiter> waiter);
  void EndAll();

  const std::shared_ptr<NetConn> conn_;
  util::Mutex mu_;
  std::condition_variable_any replied_;
  std::uint32_t nextSeq_ GUARDED_BY(mu_) = 1;
  std::map<std::uint32_t, std::shared_ptr<Waiter>> waiting_ GUARDED_BY(mu_);
  std::map<int, Subscription> subs_ GUARDED_BY(mu_);
  int nextSub_ GUARDED_BY(mu_) = 1;
  bool ended_ GUARDED_BY(mu_) = false;
  std::map<std::string, State> objects_;  // Run's thread only
  // One command line at a time on the wire; taken before mu_, which a
  // queue's own lock follows (Close of a subscription's queue under mu_).
  util::Mutex sendMu_ ACQUIRED_BEFORE(mu_);
};

// The fields of one discovery broadcast when it is a well-formed VITA-49
// extension-data packet of the FlexRadio OUI (0x1C2D) with the discovery
// class code 0xFFFF; nothing otherwise.
std::optional<State> ParseDiscoveryPacket(std::span<const std::uint8_t> packet);

struct FoundRadio {
  std::string ip;
  int port = kPort;
  State fields;
};

// Listens on UDP `port` up to `listen` for a radio's broadcast. Only a
// well-formed packet whose "ip" is the address it came from and whose
// "port" (4992 when absent) lies in 1..65535 counts: any host on the
// network can send such a datagram, and a radio announces only itself.
// Errors: "listen udp :<port>: <reason>" when the port cannot be had
// ("address already in use" while another program holds it), and
// "no radio found within <listen>" when none is heard.
util::Result<FoundRadio> Discover(int port, std::chrono::milliseconds listen);

}  // namespace vorq::radio::flex
