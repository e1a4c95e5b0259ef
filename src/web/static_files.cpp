/*
 * Turns a request path into a lookup among the embedded assets: the path is decoded, given a
 * leading slash and, when it ends in one, index.html.
 */
#include "web/static_files.hpp"

#include "web/assets.hpp"

#include <boost/url/pct_string_view.hpp>

#include <string>

namespace vorq::web {

Handler embeddedFiles() {
  return [](Request& r, Response& w) {
    w.set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.set("Pragma", "no-cache");
    w.set("Expires", "0");
    if (r.method() != "GET" && r.method() != "HEAD") {
      w.set("Allow", "GET, HEAD");
      return textError(w, 405, "Method Not Allowed");
    }
    std::string path = r.path;
    // A path with malformed percent escapes fails to parse and is looked up undecoded.
    if (auto pct = boost::urls::make_pct_string_view(path)) path = pct->decode();
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    if (path.find("/../") != std::string::npos || path.ends_with("/..")) return textError(w, 400, "invalid URL path");
    if (path.back() == '/') path += "index.html";
    const assets::Asset* a = assets::find(path);
    // With /docs/index.html embedded and no asset /docs, a request for /docs is redirected to
    // /docs/, so relative links resolve inside the folder.
    if (!a && assets::find(path + "/index.html")) {
      w.status = 301;
      w.set("Location", r.path + "/");
      return;
    }
    if (!a) return textError(w, 404, "404 page not found");
    w.status = 200;
    w.set("Content-Type", assets::contentType(path));
    w.body.assign(a->data);
  };
}

}  // namespace vorq::web
