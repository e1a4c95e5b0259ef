/*
 * Finds the embedded asset at a URL path and picks the Content-Type to send with a path. Both
 * lookup tables are built on first use and only read afterwards, so concurrent callers need no
 * lock.
 */
#include "web/assets.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace vorq::web::assets {

const Asset* find(std::string_view path) {
  // Keys and values refer into the storage behind `all()`, which must therefore stay in place for
  // the life of the program. If two assets share a path, `emplace` keeps the first.
  static const std::unordered_map<std::string_view, const Asset*> index = [] {
    std::unordered_map<std::string_view, const Asset*> m;
    for (const Asset& a : all()) m.emplace(a.path, &a);
    return m;
  }();
  auto it = index.find(path);
  return it == index.end() ? nullptr : it->second;
}

std::string_view contentType(std::string_view path) {
  static const std::unordered_map<std::string_view, std::string_view> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
  };
  // The last dot decides: "/a.min.JS" gives ".js" once lowered. For "/v1.2/app" it gives ".2/app",
  // which is not in the table and falls back to the generic type.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

}  // namespace vorq::web::assets
