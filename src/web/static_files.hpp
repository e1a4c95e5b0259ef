#pragma once
// The front end embedded in the executable (web/assets.hpp), served for
// every path outside /api.
#include "web/http.hpp"

namespace vorq::web {

// Serves the embedded front end with the three no-cache headers: GET and
// HEAD only (405 with "Allow" otherwise), "400 invalid URL path" for a path
// that climbs out, a folder answered by its index.html (a folder named
// without its slash is sent on to it, 301), 404 for anything else.
Handler embeddedFiles();

}  // namespace vorq::web
