/*
 * Checks the serial transport and the port probe, mostly against a fake port library that writes
 * each open and each logged port call into one text log. Tests compare the whole log, which fixes
 * the order of calls as well as their arguments, and emptying it between steps limits a check to
 * what happened since. The fake can also fail with a chosen error or hold an open back, to reach
 * the error and time-out paths. The last test uses the system library on a pseudo-terminal
 * instead.
 */
#include "radio/serial_transport.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "radio/models.hpp"

namespace vorq::radio {
namespace {

using namespace std::chrono_literals;
namespace serial = platform::serial;

// The port layer as a log of calls, so the order of the modem-line changes
// can be seen (pseudo-terminals have no modem lines to look at).
struct CallLog {
  // Needed because an open logs from the transport's detached task while the test thread reads the
  // log.
  util::Mutex mu;
  std::vector<std::string> calls GUARDED_BY(mu);
  void Add(std::string s) {
    util::MutexLock lock(mu);
    calls.push_back(std::move(s));
  }
  // Hands over the entries and leaves the log empty, so the next check starts afresh.
  std::vector<std::string> Take() {
    util::MutexLock lock(mu);
    return std::exchange(calls, {});
  }
};

// Gives one line per mode, such as "baud=4800 bits=8 parity=none stop=1 dtr=1 rts=0", so that a
// mismatch is readable in the test output.
std::string Describe(const serial::Mode& m) {
  // Indexed by the enum's numeric value, so the order here must follow the library's enum (odd
  // before even), not the order in ParityOf.
  const char* parity[] = {"none", "odd", "even"};
  const char* stop[] = {"1", "1.5", "2"};
  std::string s = "baud=" + std::to_string(m.baudRate) + " bits=" + std::to_string(m.dataBits) +
                  " parity=" + parity[static_cast<int>(m.parity)] + " stop=" + stop[static_cast<int>(m.stopBits)];
  // The line levels appear only if the mode carries them; a mode without them ends after the stop
  // bits.
  if (m.initialBits) s += " dtr=" + std::to_string(m.initialBits->dtr) + " rts=" + std::to_string(m.initialBits->rts);
  return s;
}

// Every call succeeds. Reads, writes and time-out changes are not logged, so they never show up in
// an expected log.
class FakePort final : public serial::Port {
 public:
  explicit FakePort(CallLog& log) : log_(log) {}
  util::Status SetMode(const serial::Mode& m) override { return Note("mode " + Describe(m)); }
  util::Status SetDTR(bool on) override { return Note(on ? "dtr on" : "dtr off"); }
  util::Status SetRTS(bool on) override { return Note(on ? "rts on" : "rts off"); }
  util::Status ResetInputBuffer() override { return Note("reset input"); }
  util::Status Drain() override { return Note("drain"); }
  util::Status SetReadTimeout(std::chrono::milliseconds) override { return {}; }
  util::Result<std::size_t> Read(std::span<std::uint8_t>) override { return std::size_t{0}; }
  util::Result<std::size_t> Write(std::span<const std::uint8_t> d) override { return d.size(); }
  util::Status Close() override { return Note("close"); }

 private:
  util::Status Note(std::string s) {
    log_.Add(std::move(s));
    return {};
  }
  // Refers to the log inside FakeLibrary, so the library must outlive the ports it hands out. The
  // tests declare it before the transport for that reason.
  CallLog& log_;
};

class FakeLibrary final : public serial::Library {
 public:
  CallLog log;
  // While set, both List and Open fail with a copy of this error.
  std::optional<util::Error> openError;
  // When set, Open waits until Release() before it answers.
  bool hold = false;

  util::Result<std::vector<std::string>> List() override {
    if (openError) return util::fail(*openError);
    return std::vector<std::string>{"/dev/ttyUSB0"};
  }
  util::Result<std::shared_ptr<serial::Port>> Open(const std::string& name, const serial::Mode& mode) override {
    {
      util::MutexLock lock(mu_);
      // Waiting gives up mu_, which lets Release take it and change the flag.
      cv_.wait(mu_, [&]() REQUIRES(mu_) { return !hold; });
    }
    // Logged after the hold but before the error check: a held open leaves no entry until it is
    // released, while a failing one still does.
    log.Add("open " + name + " " + Describe(mode));
    if (openError) return util::fail(*openError);
    return std::shared_ptr<serial::Port>(std::make_shared<FakePort>(log));
  }
  void Release() {
    util::MutexLock lock(mu_);
    // Changed under the mutex the waiter checks it with, so the wake-up cannot be missed.
    hold = false;
    cv_.notify_all();
  }

 private:
  util::Mutex mu_;
  std::condition_variable_any cv_;
};

TEST(SerialTransport, SettingsProfileOverModel) {
  // A copy, so that changing the parity leaves the model table as it is.
  RadioModel even = *FindModel("Elecraft K4");  // 38400 baud, stop bits 2
  even.Parity = "even";
  struct Case {
    const char* name;
    int baud;
    const char* parity;
    const char* stop;
    const char* want;
  };
  // Each row is one source winning: 0 and -5 both give the model's 38400 baud, while 19200
  // replaces it; "mark" and "3" are not known, so the model's even parity and two stop bits apply.
  for (const Case& c : std::vector<Case>{
           {"model defaults", 0, "", "", "baud=38400 bits=8 parity=even stop=2 dtr=1 rts=0"},
           {"profile wins", 19200, "odd", "1", "baud=19200 bits=8 parity=odd stop=1 dtr=1 rts=0"},
           {"negative baud is the model's", -5, "none", "1.5", "baud=38400 bits=8 parity=none stop=1.5 dtr=1 rts=0"},
           {"unknown texts fall back", 0, "mark", "3", "baud=38400 bits=8 parity=even stop=2 dtr=1 rts=0"},
       }) {
    auto s = MakeSerialSettings("/dev/ttyUSB0", even, c.baud, c.parity, c.stop, true, false);
    EXPECT_EQ(Describe(s.mode), c.want) << c.name;
    EXPECT_TRUE(s.dtrOn);
    EXPECT_FALSE(s.rtsOn);
  }
  // Here the model's own texts are unknown too, which leads to the last fallback of no parity and
  // one stop bit. The line levels are swapped as well, to show that the two are not mixed up.
  RadioModel odd = even;
  odd.Parity = "space";
  odd.StopBits = "";
  EXPECT_EQ(Describe(MakeSerialSettings("p", odd, 0, "", "", false, true).mode),
            "baud=38400 bits=8 parity=none stop=1 dtr=0 rts=1");
}

TEST(SerialTransport, ModemLinesHeldWhileOpenAndDroppedFirstOnClose) {
  FakeLibrary lib;
  auto settings = MakeSerialSettings("/dev/ttyUSB0", *FindModel("Icom IC-7300"), 0, "", "", true, false);
  SerialTransport t(settings, lib);
  ASSERT_TRUE(t.Open());
  // The levels appear twice by design: once within the open's mode and again as separate calls,
  // before the mode is set and the input is emptied.
  EXPECT_EQ(lib.log.Take(), (std::vector<std::string>{
                                "open /dev/ttyUSB0 baud=4800 bits=8 parity=none stop=1 dtr=1 rts=0",
                                "dtr on",
                                "rts off",
                                "mode baud=4800 bits=8 parity=none stop=1 dtr=1 rts=0",
                                "reset input",
                            }));
  ASSERT_TRUE(t.Drain());
  ASSERT_TRUE(t.Close());
  // Both lines must go low before "close"; comparing the full list fails if that order changes.
  EXPECT_EQ(lib.log.Take(), (std::vector<std::string>{"drain", "dtr off", "rts off", "close"}));
  ASSERT_TRUE(t.Close());  // closing a closed transport is fine
  EXPECT_TRUE(lib.log.Take().empty());

  // The transport now holds no port, so all four operations must report the same error instead of
  // reaching the fake.
  std::uint8_t buf[4];
  for (auto r : {t.Read(buf), t.Write(buf)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "port closed");
  }
  EXPECT_EQ(t.SetReadTimeout(1ms).error().message(), "port closed");
  EXPECT_EQ(t.Drain().error().message(), "port closed");
}

TEST(SerialTransport, OpenErrors) {
  FakeLibrary lib;
  lib.openError = serial::PortError(serial::kPortBusy, EBUSY);
  SerialTransport t(MakeSerialSettings("/dev/ttyUSB3", *FindModel("Icom IC-7300"), 0, "", "", false, false), lib);
  auto st = t.Open();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open serial /dev/ttyUSB3: Serial port busy: device or resource busy");
  // The added "open serial" text must not hide the kind of error, since callers tell a busy port
  // from a missing one by it.
  EXPECT_TRUE(st.error().is(serial::kPortBusy));
  auto list = ListSerialPorts(lib);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "enumerate serial ports: Serial port busy: device or resource busy");
}

TEST(SerialTransport, HangingOpenTimesOutAndTheLatePortIsClosed) {
  FakeLibrary lib;
  // Set before Open starts its task, so the open is sure to be held.
  lib.hold = true;
  SerialTransport t(MakeSerialSettings("/dev/rfcomm0", *FindModel("Icom IC-7300"), 0, "", "", false, false), lib,
                    100ms);
  auto st = t.Open();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open serial /dev/rfcomm0: timed out after 100ms (port may not exist)");
  // Only now can the task's open return. Open has already given up by this point, so the task must
  // find the abandoned flag set.
  lib.Release();
  // The open finishes late; its port is closed again by the open's task.
  for (int i = 0; i < 1000; ++i) {
    {
      // The open runs on a detached task that cannot be joined, so its end is seen by polling the
      // log, for about 10 s at most.
      util::MutexLock lock(lib.log.mu);
      if (!lib.log.calls.empty() && lib.log.calls.back() == "close") break;
    }
    std::this_thread::sleep_for(10ms);
  }
  auto calls = lib.log.Take();
  // Exactly the open and the close: a port that comes too late gets no line, mode or buffer calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "close");
  std::uint8_t buf[1];
  EXPECT_FALSE(t.Read(buf));  // nothing stays open in the transport
}

TEST(ProbeSerialPort, CodesAndModemLines) {
  FakeLibrary lib;
  auto ok = ProbeSerialPort("/dev/ttyUSB0", false, false, lib);
  EXPECT_EQ(ok.code, ProbeCode::Opened);
  // Opened with both lines low, and closed at once.
  EXPECT_EQ(lib.log.Take(), (std::vector<std::string>{
                                "open /dev/ttyUSB0 baud=9600 bits=8 parity=none stop=1 dtr=0 rts=0",
                                "dtr off",
                                "rts off",
                                "close",
                            }));
  struct Case {
    // Points at the library's own error kinds, which are compared by identity through is().
    const util::Sentinel* kind;
    ProbeCode code;
  };
  for (const Case& c : std::vector<Case>{{&serial::kPermissionDenied, ProbeCode::PermissionDenied},
                                         {&serial::kPortBusy, ProbeCode::Busy},
                                         {&serial::kPortNotFound, ProbeCode::NotFound},
                                         {&serial::kInvalidSerialPort, ProbeCode::Other}}) {
    // The system error number is the same in each round, so the code can only come from the kind.
    lib.openError = serial::PortError(*c.kind, EIO);
    auto r = ProbeSerialPort("/dev/ttyUSB0", false, false, lib);
    EXPECT_EQ(r.code, c.code) << c.kind->text;
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->is(*c.kind));
  }
}

TEST(ProbeSerialPort, RealPorts) {
  int master = -1, slave = -1;
  char name[256];
  // Supplies a device name that can be opened without hardware. The master end stays open to the
  // end of the test, which keeps that name usable.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  EXPECT_EQ(ProbeSerialPort(name).code, ProbeCode::Opened);
  // Keeping this port open is what makes the next probe of the same name report Busy.
  auto held = serial::SystemLibrary().Open(name, serial::Mode{});
  ASSERT_TRUE(held);
  EXPECT_EQ(ProbeSerialPort(name).code, ProbeCode::Busy);
  EXPECT_EQ(ProbeSerialPort("/dev/vorq-no-such-port").code, ProbeCode::NotFound);
  // The path exists but is not a serial device, so the failure is none of the three named kinds.
  EXPECT_EQ(ProbeSerialPort("/dev/null").code, ProbeCode::Other);
  (void)(*held)->Close();
  ::close(master);
}

}  // namespace
}  // namespace vorq::radio
