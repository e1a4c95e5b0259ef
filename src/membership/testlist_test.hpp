#pragma once
// Member lists for the tests: n members numbered from `first`, each with a
// call, name, other call, dates and status.
#include <fmt/format.h>

#include <cstddef>
#include <string>

namespace vorq::membership::testing {

inline std::string memberRow(std::size_t nr) {
  return fmt::format("{0}H|QX{0}AB|Name{0}|Town|MA|QX{0}OLD|{0}|291|05 Mar 2010||2012-01-02|||United States|A|Last\n",
                     nr);
}

inline std::string memberList(std::size_t n, std::size_t first = 1, bool header = true) {
  std::string out = header ? "VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n"
                           : "";
  out.reserve(out.size() + n * 96);
  for (std::size_t i = 0; i < n; ++i) out += memberRow(first + i);
  return out;
}

}  // namespace vorq::membership::testing
