#pragma once
// Small questions to the OS about the process's resources.
#include <cstddef>
#include <optional>

namespace vorq::platform {

// The number of CPUs this process may run on (its affinity), at least 1.
unsigned UsableCPUs();

// Bytes written to a connected socket that its peer has not taken yet;
// nullopt when the OS cannot tell.
std::optional<std::size_t> UnsentBytes(int fd);

}  // namespace vorq::platform
