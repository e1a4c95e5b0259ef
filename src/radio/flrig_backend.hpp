#pragma once
// A radio controlled by a running flrig, through its XML-RPC interface over
// HTTP: "rig.get_vfo" reads the frequency and "rig.set_vfo" sets it. Each
// call is a request of its own; no connection is held open.
//
// The factory gives the host ("localhost" when the profile leaves it empty)
// and the port (kFlrigPort when the profile's is 0 or less). A host that
// holds a colon is an IPv6 address and is put in brackets; a host with "/",
// "?", "#", "@" or blanks would change what the address names, and such a
// host is refused at Connect. The options only shorten the limit for tests.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "radio/backend.hpp"
#include "util/mutex.hpp"

namespace vorq::radio {

inline constexpr int kFlrigPort = 12345;

struct FlrigOptions {
  std::chrono::milliseconds callLimit{2000};  // one whole call, answer included
};

// The value of an XML-RPC answer as text: the first <value>, the text of its
// string, double, i4 or int element or its own text when it has none,
// trimmed. A fault answer, or one without a value, is an error.
util::Result<std::string> ExtractXMLRPCValue(std::string_view body);

class FlrigBackend final : public Backend {
 public:
  FlrigBackend(std::string host, int port, FlrigOptions options = {});

  util::Status Close() override;
  // Reads the frequency once; on failure "flrig connect: ..." and the
  // backend stays unconnected.
  util::Status Connect() override;
  std::string Name() const override;  // "flrig (host:port)"
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;

  // Where calls are posted: "http://host:port" (the host bracketed when it
  // is an IPv6 address).
  const std::string& url() const { return url_; }

 private:
  util::Result<std::string> CallLocked(std::string_view method, std::string_view params) REQUIRES(mu_);

  const std::string host_;
  const int port_;
  const FlrigOptions options_;
  const std::string url_;
  const std::optional<util::Error> badHost_;  // why the host cannot be used
  util::Mutex mu_;
  bool connected_ GUARDED_BY(mu_) = false;
};

}  // namespace vorq::radio
