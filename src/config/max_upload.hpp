#pragma once
// What a refusal for the Max Upload setting tells the operator: how far to
// raise it, or that even its ceiling is too small.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorq::config {

// "; raise Max Upload (MB) in Settings (Logging) to at least 3<purpose>" for
// something of `bytes`, "; Max Upload (MB) in Settings (Logging) goes up to
// 500 MB, which is still too small for it" past the ceiling, and without a
// size "; raise Max Upload (MB) in Settings (Logging)<purpose>". `purpose`
// reads as " to open it" or is empty.
std::string MaxUploadAdvice(std::optional<std::uint64_t> bytes, std::string_view purpose = {});

}  // namespace vorq::config
