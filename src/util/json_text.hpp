#pragma once
// Record text written straight from a described record: the text
// util::json::write gives, without building the JSON value first. For
// answers of thousands of records, where the value's many small
// allocations are the cost.
#include <charconv>
#include <string>

#include "util/json.hpp"

namespace vorq::util::json {

namespace detail {

// The compact text encode(v) would write, without building the value.
template <class T>
void appendEncoded(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    out.append(buf, r.ptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    out += formatNumber(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    appendString(out, v);
  } else if constexpr (std::is_same_v<T, value>) {
    out += toText(v);
  } else if constexpr (is_optional<T>::value) {
    if (!v) {
      out += "null";
    } else {
      appendEncoded(out, *v);
    }
  } else if constexpr (is_vector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      appendEncoded(out, e);
    }
    out.push_back(']');
  } else if constexpr (is_map<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      appendString(out, k);
      out.push_back(':');
      appendEncoded(out, e);
    }
    out.push_back('}');
  } else {
    static_assert(is_described<T>, "record must be described with BOOST_DESCRIBE_STRUCT");
    out.push_back('{');
    bool first = true;
    forEachMember<T>(v, [&](std::string_view name, const auto& member, auto* owner) {
      using Owner = std::remove_pointer_t<decltype(owner)>;
      if ((omitEmpty<Owner>(name) || omitEmpty<T>(name)) && isZero(member)) return;
      if (!first) out.push_back(',');
      first = false;
      appendString(out, name);
      out.push_back(':');
      appendEncoded(out, member);
    });
    out.push_back('}');
  }
}

}  // namespace detail

// Appends the compact JSON text of a record (or any supported type).
template <class T>
void appendText(std::string& out, const T& v) {
  detail::appendEncoded(out, v);
}

}  // namespace vorq::util::json
