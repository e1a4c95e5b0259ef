#pragma once
// The machine's identity: a stable text that is the same at every start and
// differs between machines (Linux: /etc/machine-id).
#include <string>

#include "util/error.hpp"

namespace vorq::platform {

// The machine id, trimmed of white space. Reads /etc/machine-id, else the
// older /var/lib/dbus/machine-id; an empty id is an error.
util::Result<std::string> MachineID();

// The same, from the given files in order (for tests).
util::Result<std::string> MachineIDFrom(std::initializer_list<const char*> paths);

}  // namespace vorq::platform
