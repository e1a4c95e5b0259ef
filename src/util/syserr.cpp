/*
 * Builds error messages from an operation, a path and the system's text for an error number.
 */
#include "util/syserr.hpp"

#include <cctype>
#include <system_error>

namespace vorq::util {

std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  // tolower is undefined for negative values other than EOF, hence the unsigned char.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += ErrnoText(err);
  return Error(std::move(msg));
}

}  // namespace vorq::util
