#pragma once
// Reads one file field of a multipart/form-data request body (the body is
// already in memory, capped at the upload limit).
#include <string>
#include <string_view>

#include "web/http.hpp"
#include "util/error.hpp"

namespace vorq::web {

struct FormFile {
  std::string fileName;  // as the browser sent it; may be empty
  std::string content;
};

// The part named `field`; errors: "request Content-Type isn't
// multipart/form-data", "no multipart boundary param in Content-Type",
// "the request holds no file", "the form ends before its last part" for a
// body that ends early.
util::Result<FormFile> multipartFile(const Request& r, std::string_view field);

}  // namespace vorq::web
