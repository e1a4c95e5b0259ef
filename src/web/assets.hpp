#pragma once
// The front end embedded in the executable: every page, script, style,
// font and image, by its URL path ("/index.html", "/vendor/leaflet/leaflet.js").
#include <span>
#include <string_view>

namespace vorq::web::assets {

struct Asset {
  std::string_view path;
  std::string_view data;
};

// Every embedded file, in no particular order.
std::span<const Asset> all();

// The asset at a URL path, or nullptr.
const Asset* find(std::string_view path);

// The Content-Type to serve a path with, from its extension.
std::string_view contentType(std::string_view path);

}  // namespace vorq::web::assets
