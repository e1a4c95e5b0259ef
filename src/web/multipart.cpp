/*
 * Extracts one file from a multipart form held whole in memory. `multipartFile()` takes the
 * boundary from the Content-Type, then goes from delimiter to delimiter, reading each part's
 * headers until the wanted field turns up. `headerParam()` serves both the Content-Type and the
 * Content-Disposition header.
 */
#include "web/multipart.hpp"

#include <boost/beast/http/field.hpp>

#include "util/text.hpp"

namespace vorq::web {

namespace {

// The value of a "name=value" parameter of a header (quoted or bare).
std::string headerParam(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto semi = header.find(';', pos);
    std::string_view part = header.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    pos = semi == std::string_view::npos ? header.size() : semi + 1;
    part = util::TrimSpace(part);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!util::EqualFoldASCII(util::TrimSpace(part.substr(0, eq)), name)) continue;
    std::string_view v = util::TrimSpace(part.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      std::string out;
      for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        // A backslash stands for the character after it, so \" becomes a plain quote. The bound
        // keeps the closing quote from being taken as escaped: a backslash right before it is kept
        // as it is.
        if (v[i] == '\\' && i + 2 < v.size()) ++i;
        out += v[i];
      }
      return out;
    }
    return std::string(v);
  }
  return {};
}

}  // namespace

util::Result<FormFile> multipartFile(const Request& r, std::string_view field) {
  const std::string_view ct = r.header("Content-Type");
  const auto semi = ct.find(';');
  if (!util::EqualFoldASCII(util::TrimSpace(ct.substr(0, semi)), "multipart/form-data")) {
    return util::fail("request Content-Type isn't multipart/form-data");
  }
  const std::string boundary = semi == std::string_view::npos ? "" : headerParam(ct.substr(semi + 1), "boundary");
  if (boundary.empty()) return util::fail("no multipart boundary param in Content-Type");
  const std::string_view body = r.body();
  const std::string delim = "--" + boundary;
  // Anything before the first delimiter is skipped.
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return util::fail("the form ends before its last part");
  for (;;) {
    // At the top of each round `pos` is at the start of a delimiter. With the boundary "b" and the
    // body "--b\r\nH\r\n\r\nhi\r\n--b--", it moves from 0 to 3, the data starts at 10 and `next`
    // is 12, which leaves "hi".
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    const auto headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return util::fail("the form ends before its last part");
    const std::string_view head = body.substr(pos, headEnd - pos);
    const std::size_t dataStart = headEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so a file that ends in a line
    // break of its own keeps it.
    const auto next = body.find("\r\n" + delim, dataStart);
    if (next == std::string_view::npos) return util::fail("the form ends before its last part");
    std::string disposition;
    std::size_t lp = 0;
    // The head begins with the line break that ends the delimiter line, so the first line is empty
    // and is passed over for want of a colon.
    while (lp < head.size()) {
      auto le = head.find("\r\n", lp);
      std::string_view line = head.substr(lp, le == std::string_view::npos ? std::string_view::npos : le - lp);
      lp = le == std::string_view::npos ? head.size() : le + 2;
      const auto colon = line.find(':');
      if (colon != std::string_view::npos &&
          util::EqualFoldASCII(util::TrimSpace(line.substr(0, colon)), "Content-Disposition")) {
        disposition = std::string(line.substr(colon + 1));
      }
    }
    // The first part with the field's name wins. Its bytes are copied, and a part without a
    // filename gives an empty one.
    if (headerParam(disposition, "name") == field) {
      return FormFile{headerParam(disposition, "filename"), std::string(body.substr(dataStart, next - dataStart))};
    }
    // Steps over the line break to the delimiter, where the next round expects to start.
    pos = next + 2;
  }
  return util::fail("the request holds no file");
}

}  // namespace vorq::web
