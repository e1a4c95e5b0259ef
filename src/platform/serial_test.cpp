/*
 * Tests the serial ports against pseudo-terminals, so no hardware is needed, and the listing
 * against a made-up device tree. Pty supplies the pair: the test writes and reads on the master as
 * the device would, while the code under test opens the slave by its name. The closing and
 * vanishing tests run a read in a second thread and bound the wait for it, so a read that is not
 * woken shows up as a failed check.
 */
#include "platform/serial.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "util/testing.hpp"

namespace vorq::platform::serial {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair: the test plays the device on the master side.
struct Pty {
  int master = -1;
  std::string slave;
  // openpty also opens the slave, but only its name is wanted. That descriptor is closed at once,
  // so the port under test is the only one to hold the slave side; the open master keeps the name
  // valid.
  Pty() {
    int s = -1;
    char name[256];
    EXPECT_EQ(::openpty(&master, &s, name, nullptr, nullptr), 0);
    slave = name;
    ::close(s);
  }
  ~Pty() {
    // A test that closes the master itself sets it to -1, which keeps the descriptor from being
    // closed twice.
    if (master >= 0) ::close(master);
  }
  void Send(std::string_view s) const { EXPECT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

TEST(SerialPort, ReadsWritesAndTimesOut) {
  Pty pty;
  auto port = SystemLibrary().Open(pty.slave, Mode{.baudRate = 19200});
  ASSERT_TRUE(port) << port.error().message();
  auto& p = **port;
  ASSERT_TRUE(p.SetReadTimeout(20ms));
  std::uint8_t buf[16];
  auto none = p.Read(buf);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);  // a time-out is 0 bytes, no error

  pty.Send("FA;");
  ASSERT_TRUE(p.SetReadTimeout(5s));
  auto got = p.Read(buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *got), "FA;");

  // Bytes above 0x7F must come out on the master unchanged, which shows the raw mode with eight
  // data bits.
  const std::uint8_t cmd[] = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
  ASSERT_TRUE(p.Write(cmd));
  char back[6];
  ASSERT_EQ(::read(pty.master, back, sizeof back), 6);
  EXPECT_EQ(std::memcmp(back, cmd, 6), 0);
  EXPECT_TRUE(p.Drain());

  // Input that arrived before a reset is gone.
  pty.Send("stale");
  // Gives the bytes time to reach the port's input queue; any that came after the reset would not
  // be discarded, and the read below would return them.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(p.ResetInputBuffer());
  ASSERT_TRUE(p.SetReadTimeout(20ms));
  EXPECT_EQ(*p.Read(buf), 0u);
  EXPECT_TRUE(p.Close());
  auto after = p.Read(buf);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(kPortClosed));
}

TEST(SerialPort, CloseWakesAWaitingRead) {
  Pty pty;
  auto port = SystemLibrary().Open(pty.slave, Mode{});
  ASSERT_TRUE(port);
  std::shared_ptr<Port> p = *port;
  auto reader = std::async(std::launch::async, [p] {
    std::uint8_t buf[8];
    return p->Read(buf);  // no time-out: waits until something happens
  });
  // Lets the reader get as far as its poll. Should it start later, Read finds the port closed and
  // fails with the same kind, so a slow machine does not break the test.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(p->Close());
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kPortClosed));
}

TEST(SerialPort, VanishingDeviceEndsARead) {
  Pty pty;
  auto port = SystemLibrary().Open(pty.slave, Mode{});
  ASSERT_TRUE(port);
  // Longer than the test should take: if the hang-up went unnoticed, the read would end as a
  // time-out, with 0 bytes and no error, and the check for a failure below would catch it.
  ASSERT_TRUE((*port)->SetReadTimeout(10s));
  auto reader = std::async(std::launch::async, [p = *port] {
    std::uint8_t buf[8];
    return p->Read(buf);
  });
  std::this_thread::sleep_for(50ms);
  ::close(pty.master);
  pty.master = -1;
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  auto r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kOtherError)) << r.error().message();
}

TEST(SerialPort, OpenFailuresHaveKinds) {
  Pty pty;
  // Stays open through the whole table, so that opening the same slave again is refused as busy.
  auto held = SystemLibrary().Open(pty.slave, Mode{});
  ASSERT_TRUE(held);
  util::testing::spit(std::filesystem::temp_directory_path() / ("vorq-serial-file-" + std::to_string(::getpid())), "x");
  std::string plainFile = (std::filesystem::temp_directory_path() / ("vorq-serial-file-" + std::to_string(::getpid()))).string();

  // The bad settings need a port nobody holds, or the open would fail as busy before reaching
  // them. The cases share this one, so each also relies on the failed open before it having
  // released its lock.
  Pty other;
  struct Case {
    const char* name;
    std::string path;
    Mode mode;
    const util::Sentinel* kind;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"held by another", pty.slave, Mode{}, &kPortBusy, "Serial port busy: "},
           {"missing", "/dev/vorq-no-such-port", Mode{}, &kPortNotFound,
            "Serial port not found: no such file or directory"},
           {"not a terminal", plainFile, Mode{}, &kInvalidSerialPort, "Invalid serial port: "},
           {"odd speed", other.slave, Mode{.baudRate = 12345}, &kInvalidSpeed, "Port speed invalid or not supported"},
           {"data bits", other.slave, Mode{.dataBits = 9}, &kInvalidDataBits, "Port data bits invalid"},
           {"1.5 stop bits with 8 data bits", other.slave, Mode{.stopBits = StopBits::OnePointFive},
            &kInvalidStopBits, "Port stop bits invalid or not supported"},
       }) {
    auto r = SystemLibrary().Open(c.path, c.mode);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(*c.kind)) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with(c.text)) << c.name << ": " << r.error().message();
  }
  std::filesystem::remove(plainFile);

  // Released, the port opens again, with even parity and two stop bits.
  ASSERT_TRUE((*held)->Close());
  // This works only if Close gave up both the file lock and the exclusive mark, as the master is
  // still open here.
  auto again = SystemLibrary().Open(pty.slave, Mode{.parity = Parity::Even, .stopBits = StopBits::Two});
  EXPECT_TRUE(again) << again.error().message();
}

TEST(SerialPort, ListsPortsInOrder) {
  auto root = std::filesystem::temp_directory_path() / ("vorq-serial-list-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // The last three names must be left out: tty0 has no listed prefix, ttyUSBx no number, and ttyS
  // nothing after the prefix.
  for (const char* f : {"dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "dev/ttyUSB10", "dev/ttyUSB2", "dev/ttyACM0",
                        "dev/ttyS0", "dev/ttyS1", "dev/tty0", "dev/ttyUSBx", "dev/ttyS"}) {
    util::testing::spit(root / f, "");
  }
  util::testing::spit(root / "sys/ttyS0/type", "0\n");  // no UART behind it
  util::testing::spit(root / "sys/ttyS1/type", "4\n");
  auto r = ListPortsIn((root / "dev").string(), (root / "sys").string());
  ASSERT_TRUE(r) << r.error().message();
  std::string dev = (root / "dev").string();
  // ttyUSB2 comes before ttyUSB10, which plain text order would turn round. ttyS0 is missing
  // because its type is 0, while the USB and ACM ports need no type file.
  EXPECT_EQ(*r, (std::vector<std::string>{dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0", dev + "/ttyUSB2",
                                          dev + "/ttyUSB10", dev + "/ttyACM0", dev + "/ttyS1"}));
  auto missing = ListPortsIn((root / "nothing").string(), (root / "sys").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kEnumerationFailed));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vorq::platform::serial
