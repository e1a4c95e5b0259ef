/*
 * Finds, opens and drives serial ports through Linux termios, with poll for the waiting.
 * SystemPorts opens and locks a device, then hands its descriptor and a wake eventfd to a
 * LinuxPort, which owns both from there on. Operations on the port share a lock, so a read and a
 * write can run side by side; Close raises the closed flag, signals the eventfd and then takes the
 * lock alone, so the descriptor is not closed under a running operation. System error numbers are
 * turned into the kinds that callers test for.
 */
#include "platform/serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "util/mutex.hpp"
#include "util/syserr.hpp"
#include "util/text.hpp"

namespace vorq::platform::serial {

namespace fs = std::filesystem;

// The error keeps the address of `kind` besides the combined text, so a caller can still test the
// kind whatever the system's text adds. ENOENT with kPortNotFound reads "Serial port not found: no
// such file or directory".
util::Error PortError(const util::Sentinel& kind, int err) {
  if (err == 0) return util::Error(kind);
  return util::Error(std::string(kind.text) + ": " + util::ErrnoText(err), &kind);
}

namespace {

util::Error OpenError(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return PortError(kPortNotFound, err);
    case EBUSY:
    case EWOULDBLOCK:
      return PortError(kPortBusy, err);
    case EACCES:
    case EPERM:
      return PortError(kPermissionDenied, err);
    case ENOTTY:
      return PortError(kInvalidSerialPort, err);
    default:
      return PortError(kOtherError, err);
  }
}

// Only exact table rates are accepted: 19200 gives B19200, while 12345 gives 0, which SetMode
// refuses. A rate of 0 is refused too; on Linux B0 is also 0 and would ask for a hang-up.
speed_t SpeedConstant(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return 0;
  }
}

// Lines a pseudo-terminal or a virtual port does not have: setting them
// fails with one of these, which is not a fault of the port.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL || err == ENOTSUP || err == EIO; }

// An operation either sees closed_ once it has the shared lock, or began before Close and is woken
// through wake_. The eventfd is not read here, so once signalled it stays readable and wakes every
// waiter, not just the first.
class LinuxPort final : public Port {
 public:
  LinuxPort(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~LinuxPort() override {
    (void)Close();
    ::close(wake_);
  }

  // Builds the whole setting in `t` and applies it with one tcsetattr, so a refused speed, data
  // bits or stop bits leaves the port as it was.
  util::Status SetMode(const Mode& mode) override {
    util::ReadLock lock(mu_);
    if (closed_) return util::fail(PortError(kPortClosed));
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return util::fail(OpenError(errno));
    ::cfmakeraw(&t);
    speed_t speed = SpeedConstant(mode.baudRate);
    if (speed == 0) return util::fail(PortError(kInvalidSpeed));
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (mode.dataBits) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      case 8: t.c_cflag |= CS8; break;
      default: return util::fail(PortError(kInvalidDataBits));
    }
    // CMSPAR together with PARENB would mean a fixed parity bit, so a value left by an earlier
    // user of the port has to go before odd or even is chosen.
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    switch (mode.parity) {
      case Parity::None: break;
      case Parity::Odd: t.c_cflag |= PARENB | PARODD; t.c_iflag |= INPCK; break;
      case Parity::Even: t.c_cflag |= PARENB; t.c_iflag |= INPCK; break;
    }
    switch (mode.stopBits) {
      case StopBits::One: t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
      case StopBits::Two: t.c_cflag |= CSTOPB; break;
      // The line discipline knows one and a half stop bits only as the
      // form two takes with five data bits.
      case StopBits::OnePointFive:
        if (mode.dataBits != 5) return util::fail(PortError(kInvalidStopBits));
        t.c_cflag |= CSTOPB;
        break;
    }
    // CLOCAL makes the port ignore the carrier line, so a device that does not raise it can still
    // be used; CREAD turns the receiver on. Hardware and software flow control are then switched
    // off, since cfmakeraw clears IXON but not IXOFF, IXANY or CRTSCTS.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
      int err = errno;
      return util::fail(err == EINVAL ? PortError(kInvalidSpeed, err) : PortError(kOtherError, err));
    }
    return {};
  }

  util::Status SetDTR(bool on) override { return SetLine(TIOCM_DTR, on); }
  util::Status SetRTS(bool on) override { return SetLine(TIOCM_RTS, on); }

  util::Status ResetInputBuffer() override {
    util::ReadLock lock(mu_);
    if (closed_) return util::fail(PortError(kPortClosed));
    if (::tcflush(fd_, TCIFLUSH) != 0) return util::fail(PortError(kOtherError, errno));
    return {};
  }

  util::Status Drain() override {
    // tcdrain would block without a way out when flow control holds the
    // output; watching the output queue lets Close end the wait.
    for (;;) {
      int pending = 0;
      {
        // The lock covers only the queue check and is let go before the 2 ms poll, so Close need
        // not wait for the output to empty. The poll touches wake_ alone, which stays open until
        // the destructor.
        util::ReadLock lock(mu_);
        if (closed_) return util::fail(PortError(kPortClosed));
        if (::ioctl(fd_, TIOCOUTQ, &pending) != 0) {
          // A port that cannot report its output queue counts as drained, as there is nothing to
          // watch.
          if (NoModemLines(errno)) return {};
          return util::fail(PortError(kOtherError, errno));
        }
      }
      if (pending <= 0) return {};
      pollfd p{wake_, POLLIN, 0};
      ::poll(&p, 1, 2);
    }
  }

  util::Status SetReadTimeout(std::chrono::milliseconds timeout) override {
    util::ReadLock lock(mu_);
    if (closed_) return util::fail(PortError(kPortClosed));
    // Every negative time-out is stored as -1. Read loads the value once at its start, so a change
    // applies to the next read and not to one already waiting.
    timeout_.store(timeout.count() < 0 ? -1 : static_cast<long long>(timeout.count()));
    return {};
  }

  util::Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    util::ReadLock lock(mu_);
    if (closed_) return util::fail(PortError(kPortClosed));
    if (buf.empty()) return std::size_t{0};
    long long limit = timeout_.load();
    // The deadline is fixed once, so signals and retries do not lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit < 0 ? 0 : limit);
    for (;;) {
      int wait = -1;
      if (limit >= 0) {
        // Rounding up keeps a last fraction of a millisecond from becoming 0 and ending the read
        // early: with 7.7 ms left of 20, poll gets 8. A deadline already passed gives 0, a check
        // without waiting.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int r = ::poll(p, 2, wait);
      if (r < 0) {
        if (errno == EINTR) continue;
        return util::fail(PortError(kOtherError, errno));
      }
      // Closing is looked at before the time-out and the data, so a read woken by Close fails with
      // kPortClosed even when bytes have arrived as well.
      if (p[1].revents != 0 || closed_) return util::fail(PortError(kPortClosed));
      if (r == 0) return std::size_t{0};
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return util::fail(PortError(kOtherError, EIO));  // the device went away
      // With EAGAIN the bytes poll announced are no longer there, for example because another
      // reader sharing the lock took them; the loop waits again for what is left of the time.
      if (errno == EAGAIN || errno == EINTR) continue;
      return util::fail(PortError(kOtherError, errno));
    }
  }

  // Succeeds only when all of `data` is handed to the system, and has no time-out of its own. Each
  // write may take just a part: if 4 of 10 bytes go, the next call starts at byte 4 with 6 left.
  // Poll is used only when nothing was accepted. A failure does not tell how many bytes went out
  // before it.
  util::Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    util::ReadLock lock(mu_);
    if (closed_) return util::fail(PortError(kPortClosed));
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return util::fail(PortError(kOtherError, errno));
      pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return util::fail(PortError(kOtherError, errno));
      if (p[1].revents != 0 || closed_) return util::fail(PortError(kPortClosed));
      if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return util::fail(PortError(kOtherError, EIO));
    }
    return done;
  }

  util::Status Close() override {
    // The exchange lets just one caller go on to close fd_; a second Close, such as the
    // destructor's after an explicit one, stops here. The flag must be set and the eventfd
    // signalled before the lock is asked for, because a read without time-out holds the lock until
    // it is woken.
    if (closed_.exchange(true)) return util::fail(PortError(kPortClosed));
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    util::WriteLock lock(mu_);  // waits for the operations just woken
    // A pseudo-terminal keeps its exclusive mark while the other side stays
    // open; leave it unmarked so the port can be opened again.
    (void)::ioctl(fd_, TIOCNXCL);
    if (::close(fd_) != 0) return util::fail(PortError(kOtherError, errno));
    return {};
  }

 private:
  util::Status SetLine(int bit, bool on) {
    util::ReadLock lock(mu_);
    if (closed_) return util::fail(PortError(kPortClosed));
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return util::fail(PortError(kOtherError, errno));
    return {};
  }

  util::SharedMutex mu_;  // held shared by each operation, for writing by Close
  const int fd_;
  const int wake_;  // an eventfd that Close signals to wake waiting operations
  // Atomic because Close sets it before it holds mu_, while operations test it under the shared
  // lock.
  std::atomic<bool> closed_{false};
  std::atomic<long long> timeout_{-1};
};

// The number at the end of a device name, for number order (ttyUSB2 before
// ttyUSB10).
long TrailingNumber(std::string_view name) {
  // Walks back over the digits: "ttyUSB10" stops after the B and gives 10. A name that ends in no
  // digit gives -1.
  std::size_t i = name.size();
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  if (i == name.size()) return -1;
  return std::strtol(std::string(name.substr(i)).c_str(), nullptr, 10);
}

class SystemPorts final : public Library {
 public:
  util::Result<std::vector<std::string>> List() override { return ListPortsIn("/dev", "/sys/class/tty"); }

  util::Result<std::shared_ptr<Port>> Open(const std::string& name, const Mode& mode) override {
    // O_NONBLOCK keeps open from waiting for a carrier and lets the read and write loops get
    // EAGAIN instead of blocking where Close could not wake them. O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return util::fail(OpenError(errno));
    termios t{};
    // Tells a terminal from a plain file or another device before any lock is taken. EINVAL is
    // treated like ENOTTY, so both are reported as an invalid serial port.
    if (::tcgetattr(fd, &t) != 0) {
      int err = errno;
      ::close(fd);
      return util::fail(OpenError(err == EINVAL ? ENOTTY : err));
    }
    // Another program holding the port with an exclusive lock makes it busy;
    // we take the same locks so that others see our port as busy too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return util::fail(PortError(kPortBusy, err));
    }
    (void)::ioctl(fd, TIOCEXCL);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      int err = errno;
      ::close(fd);
      return util::fail(PortError(kOtherError, err));
    }
    // From here the port owns both descriptors, so the early returns below close them through its
    // destructor; the failures above had to close `fd` by hand.
    auto port = std::make_shared<LinuxPort>(fd, wake);
    if (auto st = port->SetMode(mode); !st) return util::fail(st.error());
    if (mode.initialBits) {
      for (auto [bit, on] : {std::pair{TIOCM_DTR, mode.initialBits->dtr}, std::pair{TIOCM_RTS, mode.initialBits->rts}}) {
        if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 && !NoModemLines(errno)) {
          return util::fail(PortError(kOtherError, errno));
        }
      }
    }
    return std::shared_ptr<Port>(std::move(port));
  }
};

}  // namespace

util::Result<std::vector<std::string>> ListPortsIn(const std::string& devRoot, const std::string& sysRoot) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path dev(devRoot);
  if (!fs::is_directory(dev, ec)) return util::fail(PortError(kEnumerationFailed, ENOENT));

  std::vector<std::string> byId;
  // A missing by-id folder only sets `ec` and adds nothing. A device that has a link there is
  // listed twice, by its link and by its ttyUSB or ttyACM name.
  for (const auto& e : fs::directory_iterator(dev / "serial" / "by-id", ec)) byId.push_back(e.path().string());
  std::sort(byId.begin(), byId.end());
  out.insert(out.end(), byId.begin(), byId.end());

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dev, ec)) names.push_back(e.path().filename().string());
  for (std::string_view prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    std::vector<std::string> group;
    for (const auto& n : names) {
      if (!n.starts_with(prefix) || TrailingNumber(n) < 0 || n.size() == prefix.size()) continue;
      // The rest of the name must be digits only, so "ttyS1" passes, while a name such as
      // "ttySAC0", which also starts with ttyS and ends in a number, does not.
      if (!util::IsDigits(std::string_view(n).substr(prefix.size()))) continue;
      if (prefix == "ttyS") {
        // The kernel makes ttyS0..ttyS31 whether or not a UART answers; the
        // serial core's "type" attribute is 0 for the empty ones.
        std::ifstream in(fs::path(sysRoot) / n / "type");
        int type = 0;
        // A missing or unreadable type file drops the port as well.
        if (!(in >> type) || type == 0) continue;
      }
      group.push_back(n);
    }
    std::sort(group.begin(), group.end(),
              [](const std::string& a, const std::string& b) { return TrailingNumber(a) < TrailingNumber(b); });
    for (const auto& n : group) out.push_back((dev / n).string());
  }
  return out;
}

Library& SystemLibrary() {
  static SystemPorts lib;
  return lib;
}

}  // namespace vorq::platform::serial
