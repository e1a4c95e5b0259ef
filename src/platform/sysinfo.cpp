/*
 * Asks Linux afresh on each call and keeps no state, so answers can change between calls.
 */
#include "platform/sysinfo.hpp"

#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <thread>

namespace vorq::platform {

unsigned UsableCPUs() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  // The affinity call fails when the kernel's CPU mask outgrows cpu_set_t; this fallback may
  // itself answer 0.
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::optional<std::size_t> UnsentBytes(int fd) {
  int unsent = 0;
  // On TCP the count includes bytes sent but not yet acknowledged.
  if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent < 0) return std::nullopt;
  return static_cast<std::size_t>(unsent);
}

}  // namespace vorq::platform
