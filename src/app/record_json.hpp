#pragma once
// Request records read with the project's JSON codec: the body laid over a
// default record, absent keys keeping their defaults.
#include <optional>

#include "web/api.hpp"
#include "util/json.hpp"

namespace vorq::app {

template <class T>
std::optional<T> decodeRecord(web::Request& r, web::Response& w) {
  auto v = web::decodeJSONValue(r, w);
  if (!v) return std::nullopt;
  T rec{};
  if (v->is_null()) return rec;
  if (auto st = util::json::overlay(rec, *v); !st) {
    web::textError(w, 400, "Invalid request: " + st.error().message());
    return std::nullopt;
  }
  return rec;
}

template <class T>
void jsonRecord(web::Response& w, const T& rec) {
  web::jsonResponseValue(w, util::json::toValue(rec));
}

}  // namespace vorq::app
