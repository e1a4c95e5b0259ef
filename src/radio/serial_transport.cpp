/*
 * Turns a profile's texts and a radio model's defaults into port settings, then opens, uses, lists
 * and probes serial ports through a port library. Opening hands the blocking call to a detached
 * task and waits on state shared with it, so the port goes either to the transport or back to the
 * task for closing. The transport keeps its port under a mutex; reads, writes, drains and time-out
 * changes take a shared copy of it and work without the lock. Probing opens directly on the
 * caller's thread and sorts a failure into a code.
 */
#include "radio/serial_transport.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

#include "util/fmt_text.hpp"

namespace vorq::radio {

namespace serial = platform::serial;

namespace {

// Matches exact lower-case text. An empty optional means "not known" and lets MakeSerialSettings
// move on to its next source.
std::optional<serial::Parity> ParityOf(std::string_view s) {
  if (s == "none") return serial::Parity::None;
  if (s == "even") return serial::Parity::Even;
  if (s == "odd") return serial::Parity::Odd;
  return std::nullopt;
}

std::optional<serial::StopBits> StopBitsOf(std::string_view s) {
  if (s == "1") return serial::StopBits::One;
  if (s == "1.5") return serial::StopBits::OnePointFive;
  if (s == "2") return serial::StopBits::Two;
  return std::nullopt;
}

util::Error PortClosed() { return util::Error("port closed"); }

// The result of an open that runs on its own task: the waiter may give up,
// after which the task closes the port it got.
struct PendingOpen {
  // Guards the hand-over: the waiter sets abandoned and the task sets done under this one lock, so
  // they cannot both take, or both drop, the port.
  util::Mutex mu;
  std::condition_variable_any cv;
  bool done GUARDED_BY(mu) = false;
  bool abandoned GUARDED_BY(mu) = false;
  util::Result<std::shared_ptr<serial::Port>> result GUARDED_BY(mu);
};

}  // namespace

SerialSettings MakeSerialSettings(std::string portName, const RadioModel& model, int baud, std::string_view parity,
                                  std::string_view stopBits, bool dtr, bool rts) {
  SerialSettings s;
  s.portName = std::move(portName);
  s.mode.baudRate = baud > 0 ? baud : model.DefaultBaud;
  s.mode.dataBits = 8;
  // Tries the profile, then the model, then a fixed value. With parity "mark" and a model of
  // "even" the result is even; with "mark" and "space" it is none.
  s.mode.parity = ParityOf(parity).value_or(ParityOf(model.Parity).value_or(serial::Parity::None));
  s.mode.stopBits = StopBitsOf(stopBits).value_or(StopBitsOf(model.StopBits).value_or(serial::StopBits::One));
  // The levels go into the open itself; dtrOn and rtsOn keep them as well, for Open to set again
  // afterwards.
  s.mode.initialBits = serial::ModemBits{.rts = rts, .dtr = dtr};
  s.dtrOn = dtr;
  s.rtsOn = rts;
  return s;
}

std::unique_ptr<SerialTransport> NewSerialTransport(std::string portName, const RadioModel& model, int baud,
                                                    std::string_view parity, std::string_view stopBits, bool dtr,
                                                    bool rts) {
  return std::make_unique<SerialTransport>(MakeSerialSettings(std::move(portName), model, baud, parity, stopBits, dtr, rts));
}

SerialTransport::SerialTransport(SerialSettings settings, serial::Library& lib, std::chrono::milliseconds openLimit)
    : settings_(std::move(settings)), lib_(lib), openLimit_(openLimit) {}

SerialTransport::~SerialTransport() { (void)Close(); }

std::shared_ptr<serial::Port> SerialTransport::port() {
  util::MutexLock lock(mu_);
  return port_;
}

util::Status SerialTransport::Open() {
  auto pending = std::make_shared<PendingOpen>();
  // The task copies the name and mode and shares ownership of the pending state, so it never
  // touches the transport, which may be gone by the time a slow open returns.
  std::thread([pending, &lib = lib_, name = settings_.portName, mode = settings_.mode] {
    auto r = lib.Open(name, mode);
    util::MutexLock lock(pending->mu);
    if (pending->abandoned) {
      // Nobody waits for this port any more: release it.
      if (r) (void)(*r)->Close();
      return;
    }
    pending->result = std::move(r);
    pending->done = true;
    pending->cv.notify_all();
  }).detach();

  std::shared_ptr<serial::Port> p;
  {
    util::MutexLock lock(pending->mu);
    // The lock is released while waiting. The return value is that of the predicate, so a result
    // that arrives right at the limit still counts.
    if (!pending->cv.wait_for(pending->mu, openLimit_, [&]() REQUIRES(pending->mu) { return pending->done; })) {
      pending->abandoned = true;
      return util::fail(fmt::format("open serial {}: timed out after {} (port may not exist)", settings_.portName,
                                    util::FormatDuration(openLimit_)));
    }
    // A failed open returns before port_ is touched, so a port from an earlier Open stays in
    // place.
    if (!pending->result) return util::fail(pending->result.error().wrap("open serial " + settings_.portName));
    p = *pending->result;
  }
  // The open already set these; setting them again covers ports whose driver
  // resets the lines or the settings as it opens.
  (void)p->SetDTR(settings_.dtrOn);
  (void)p->SetRTS(settings_.rtsOn);
  (void)p->SetMode(settings_.mode);
  (void)p->ResetInputBuffer();
  // Taken only once the new port is ready; a slow open therefore does not block the other methods.
  util::MutexLock lock(mu_);
  if (port_) (void)port_->Close();
  port_ = std::move(p);
  return {};
}

util::Status SerialTransport::Close() {
  util::MutexLock lock(mu_);
  if (!port_) return {};
  (void)port_->SetDTR(false);
  (void)port_->SetRTS(false);
  auto st = port_->Close();
  // The port is given up even if closing it failed: the error is reported once, and a second Close
  // succeeds.
  port_.reset();
  return st;
}

util::Result<std::size_t> SerialTransport::Read(std::span<std::uint8_t> buf) {
  // The copy keeps the port object alive through the call, and Close need not wait for a blocked
  // read to return the lock.
  auto p = port();
  if (!p) return util::fail(PortClosed());
  return p->Read(buf);
}

util::Status SerialTransport::SetReadTimeout(std::chrono::milliseconds d) {
  auto p = port();
  if (!p) return util::fail(PortClosed());
  return p->SetReadTimeout(d);
}

util::Result<std::size_t> SerialTransport::Write(std::span<const std::uint8_t> data) {
  auto p = port();
  if (!p) return util::fail(PortClosed());
  return p->Write(data);
}

util::Status SerialTransport::Drain() {
  auto p = port();
  if (!p) return util::fail(PortClosed());
  return p->Drain();
}

util::Result<std::vector<std::string>> ListSerialPorts(serial::Library& lib) {
  auto r = lib.List();
  if (!r) return util::fail(r.error().wrap("enumerate serial ports"));
  return r;
}

ProbeResult ProbeSerialPort(const std::string& name, bool dtr, bool rts, serial::Library& lib) {
  serial::Mode mode;
  mode.baudRate = 9600;
  mode.initialBits = serial::ModemBits{.rts = rts, .dtr = dtr};
  auto r = lib.Open(name, mode);
  if (r) {
    (void)(*r)->SetDTR(false);
    (void)(*r)->SetRTS(false);
    (void)(*r)->Close();
    return {};
  }
  const util::Error& e = r.error();
  // Stays Other unless the error is one of the three kinds tested below.
  ProbeCode code = ProbeCode::Other;
  if (e.is(serial::kPermissionDenied)) code = ProbeCode::PermissionDenied;
  else if (e.is(serial::kPortBusy)) code = ProbeCode::Busy;
  else if (e.is(serial::kPortNotFound)) code = ProbeCode::NotFound;
  return {code, e};
}

}  // namespace vorq::radio
