#pragma once
// System error texts in the lower-case form our messages use:
// "open /x/y: no such file or directory".
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vorq::util {

// The system's text for an error number, first letter lower case
// ("no such file or directory").
std::string ErrnoText(int err);

// "<op> <path>: <ErrnoText(err)>".
Error SysError(std::string_view op, std::string_view path, int err);

}  // namespace vorq::util
