/*
 * Answers questions about this process and others from /proc, the environment and system calls;
 * failure shows as empty text, false or nullopt.
 */
#include "platform/process.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>

namespace vorq::platform {

std::string ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string HomeDir() {
  // An empty HOME counts as unset, and the password database is asked.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

bool ProcessAlive(pid_t pid) {
  // To kill, zero and negative numbers mean process groups, not one process.
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  // EPERM means the process exists but may not be signalled by this user.
  return errno == EPERM;
}

std::optional<std::string> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold blanks; the
  // fields after its closing parenthesis start at field 3.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  // Field 22 (starttime) is the 20th after the parenthesis.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  if (errno != 0 || end == field.c_str() || *end != '\0') return std::nullopt;
  auto v = static_cast<std::uint64_t>(ticks);
  // The ticks are written as two signed 32-bit halves, high first: 123456 gives "0-123456", and a
  // low half from 2^31 up shows as negative.
  return std::to_string(static_cast<std::int32_t>(v >> 32)) + "-" +
         std::to_string(static_cast<std::int32_t>(v & 0xFFFFFFFFu));
}

bool StdinIsTerminal() { return ::isatty(0) == 1; }

}  // namespace vorq::platform
