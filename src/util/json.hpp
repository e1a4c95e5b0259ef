#pragma once
// One JSON codec for every record of the program.
//
// A record is described once with Boost.Describe, its members named exactly as
// its JSON keys and declared in the order they are written:
//
//   struct Geometry { int64_t x = 0; int64_t y = 0; double cssZoom = 0; };
//   BOOST_DESCRIBE_STRUCT(Geometry, (), (x, y, cssZoom))
//   VORQ_JSON_OMIT_EMPTY(Geometry, "cssZoom")   // optional: "if set" keys
//
// A record with more members than one description holds may put the first
// ones into a described base record: base members are written first.
//
// Writing (toValue / write): members in declaration order; maps sorted by key;
// lists always as [] (never null); std::optional as null when empty; keys
// named in VORQ_JSON_OMIT_EMPTY are left out when their value is zero (false,
// 0, "", an empty list or map, an empty optional, a record of zero members).
// Numbers print in their shortest plain form: integers as integers, doubles as
// 1.5 or 100 (never 1.5E0), exponent form only below 1e-6 or from 1e21 up.
//
// Reading (overlay): the JSON object is laid over the record already in hand,
// so absent keys keep their value. Keys match exactly or else without regard
// to letter case; unknown keys are ignored, or refused when strict. A map
// adds and replaces entries; a list replaces the list; a nested record is laid
// over key by key. JSON null empties a list, map or optional and leaves a
// text, number, boolean or record unchanged. A value of the wrong JSON type is
// an error naming the key.
#include <boost/container/container_fwd.hpp>
#include <boost/describe.hpp>
#include <boost/json.hpp>
#include <boost/mp11.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/text.hpp"

namespace vorq::util::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Declares the "if set" keys of a described record; put it beside the
// BOOST_DESCRIBE_STRUCT in the record's own namespace.
#define VORQ_JSON_OMIT_EMPTY(Type, ...)                                              \
  [[maybe_unused]] inline bool vorq_json_omit_empty(const Type*, std::string_view key) { \
    for (std::string_view k : {__VA_ARGS__}) {                                     \
      if (k == key) return true;                                                   \
    }                                                                              \
    return false;                                                                  \
  }

struct ReadOptions {
  // Refuse keys the record does not have ("unknown field \"x\"").
  bool strict = false;
};

struct WriteOptions {
  // Spaces per level; 0 writes compactly on one line.
  int indent = 0;
};

// Sentinel of a text that holds more than one JSON value.
inline constexpr Sentinel kTrailingData{"trailing data after JSON value"};

// Kind of every error of overlay that a value of the wrong type or out of its
// field's range raised ("cannot unmarshal ..."), and of unknown keys in strict
// mode: the JSON is well formed but does not fit the record. A request body
// that fails this way is the client's fault.
inline constexpr Sentinel kBadValue{"value does not fit the record"};

// Parses exactly one JSON value; white space may follow it, anything else is
// kTrailingData. Other faults answer the parser's message ("syntax error").
// With `sp` the value's memory comes from that resource: a monotonic one
// makes a large document read once cheap to build and to drop.
Result<value> parse(std::string_view text, boost::json::storage_ptr sp = {});

// Writes a JSON value with plain numbers (see above) and the escaping of
// <, >, & and U+2028/U+2029 as \u sequences, so text is safe inside a page.
std::string toText(const value& v, WriteOptions opts = {});

// Shortest plain text of a double as written by toText ("1.5", "100").
std::string formatNumber(double d);

// Appends a text as a JSON string, escaped as toText escapes it (for files
// written as text directly, where building a document first costs more).
void appendString(std::string& out, std::string_view s);


// Finds a key in an object exactly, else without regard to case.
const value* findKey(const object& o, std::string_view key);

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class V, class C, class A>
struct is_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class C, class A>
struct is_map<boost::container::flat_map<std::string, V, C, A>> : std::true_type {};

template <class T>
constexpr bool is_described = boost::describe::has_describe_members<T>::value;

// Fallback when a record declares no "if set" keys.
template <class T>
bool vorq_json_omit_empty(const T*, std::string_view) {
  return false;
}

template <class T>
bool omitEmpty(std::string_view key) {
  return vorq_json_omit_empty(static_cast<const T*>(nullptr), key);
}

std::string kindName(const value& v);
Error typeError(const value& got, std::string_view path, std::string_view want);
Error unknownKey(std::string_view path, std::string_view key);
std::string joinPath(std::string_view path, std::string_view key);

template <class T> value encode(const T& v);
template <class T> bool isZero(const T& v);
template <class T> Status decode(T& target, const value& v, std::string_view path, const ReadOptions& opts);

template <class T>
using own_members = boost::describe::describe_members<T, boost::describe::mod_public>;
template <class T>
using own_bases = boost::describe::describe_bases<T, boost::describe::mod_public>;

// Calls f(name, member-reference, owner-type tag) for every member, base
// members first, in declaration order.
template <class T, class Obj, class F>
void forEachMember(Obj& obj, F&& f) {
  boost::mp11::mp_for_each<own_bases<T>>([&](auto base) {
    using B = typename decltype(base)::type;
    forEachMember<B>(static_cast<std::conditional_t<std::is_const_v<Obj>, const B&, B&>>(obj), f);
  });
  boost::mp11::mp_for_each<own_members<T>>([&](auto m) { f(std::string_view(m.name), obj.*m.pointer, (T*)nullptr); });
}

template <class T>
value encode(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return value(v);
  } else if constexpr (std::is_integral_v<T>) {
    return value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return value(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value(boost::json::string_view(v.data(), v.size()));
  } else if constexpr (std::is_same_v<T, value>) {
    return v;
  } else if constexpr (is_optional<T>::value) {
    if (!v) return value(nullptr);
    return encode(*v);
  } else if constexpr (is_vector<T>::value) {
    array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(encode(e));
    return a;
  } else if constexpr (is_map<T>::value) {
    object o;
    o.reserve(v.size());
    for (const auto& [k, e] : v) o.emplace(k, encode(e));
    return o;
  } else {
    static_assert(is_described<T>, "record must be described with BOOST_DESCRIBE_STRUCT");
    object o;
    forEachMember<T>(v, [&](std::string_view name, const auto& member, auto* owner) {
      using Owner = std::remove_pointer_t<decltype(owner)>;
      if ((omitEmpty<Owner>(name) || omitEmpty<T>(name)) && isZero(member)) return;
      o.emplace(name, encode(member));
    });
    return o;
  }
}

template <class T>
bool isZero(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, value>) {
    return v.is_null();
  } else if constexpr (is_optional<T>::value) {
    return !v.has_value();
  } else if constexpr (is_vector<T>::value || is_map<T>::value) {
    return v.empty();
  } else {
    bool zero = true;
    forEachMember<T>(v, [&](std::string_view, const auto& member, auto*) {
      if (zero && !isZero(member)) zero = false;
    });
    return zero;
  }
}

template <class T>
Status decode(T& target, const value& v, std::string_view path, const ReadOptions& opts) {
  if constexpr (std::is_same_v<T, value>) {
    target = v;
    return {};
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      target.reset();
      return {};
    }
    typename T::value_type inner = target ? *target : typename T::value_type{};
    if (auto st = decode(inner, v, path, opts); !st) return st;
    target = std::move(inner);
    return {};
  } else {
    if (v.is_null()) {
      // null empties containers and leaves scalars and records as they are
      if constexpr (is_vector<T>::value || is_map<T>::value) target.clear();
      return {};
    }
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_bool()) return std::unexpected(typeError(v, path, "boolean"));
      target = v.get_bool();
    } else if constexpr (std::is_integral_v<T>) {
      // A number the field cannot hold is refused, never cut or wrapped.
      if (v.is_int64() && std::in_range<T>(v.get_int64())) {
        target = static_cast<T>(v.get_int64());
      } else if (v.is_uint64() && std::in_range<T>(v.get_uint64())) {
        target = static_cast<T>(v.get_uint64());
      } else {
        return std::unexpected(typeError(v, path, "integer"));
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return std::unexpected(typeError(v, path, "number"));
      target = static_cast<T>(v.to_number<double>());
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return std::unexpected(typeError(v, path, "string"));
      target.assign(v.get_string().data(), v.get_string().size());
    } else if constexpr (is_vector<T>::value) {
      if (!v.is_array()) return std::unexpected(typeError(v, path, "list"));
      T out;
      out.reserve(v.get_array().size());
      for (const auto& e : v.get_array()) {
        typename T::value_type item{};
        if (auto st = decode(item, e, path, opts); !st) return st;
        out.push_back(std::move(item));
      }
      target = std::move(out);
    } else if constexpr (is_map<T>::value) {
      if (!v.is_object()) return std::unexpected(typeError(v, path, "object"));
      for (const auto& kv : v.get_object()) {
        typename T::mapped_type item{};
        std::string key(kv.key());
        if (auto st = decode(item, kv.value(), joinPath(path, key), opts); !st) return st;
        target.insert_or_assign(std::move(key), std::move(item));
      }
    } else {
      static_assert(is_described<T>, "record must be described with BOOST_DESCRIBE_STRUCT");
      if (!v.is_object()) return std::unexpected(typeError(v, path, "object"));
      for (const auto& kv : v.get_object()) {
        std::string_view key(kv.key().data(), kv.key().size());
        // An exact match wins over a match that ignores letter case.
        bool found = false;
        Status st;
        for (int pass = 0; pass < 2 && !found; ++pass) {
          forEachMember<T>(target, [&](std::string_view name, auto& member, auto*) {
            if (found) return;
            if (pass == 0 ? name == key : EqualFoldASCII(name, key)) {
              found = true;
              st = decode(member, kv.value(), joinPath(path, name), opts);
            }
          });
        }
        if (!st) return st;
        if (!found && opts.strict) return std::unexpected(unknownKey(path, key));
      }
    }
    return {};
  }
}

}  // namespace detail

// The JSON value of a record (or any supported type).
template <class T>
value toValue(const T& v) {
  return detail::encode(v);
}

// The JSON text of a record.
template <class T>
std::string write(const T& v, WriteOptions opts = {}) {
  return toText(detail::encode(v), opts);
}

// Lays a JSON value over target (see the header comment). On error target may
// be partly changed: callers overlay onto a copy they can drop.
template <class T>
Status overlay(T& target, const value& v, ReadOptions opts = {}) {
  return detail::decode(target, v, "", opts);
}

// Parses text and lays it over target.
template <class T>
Status overlay(T& target, std::string_view text, ReadOptions opts = {}) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  return detail::decode(target, *v, "", opts);
}

// Reads text into a fresh record.
template <class T>
Result<T> read(std::string_view text, ReadOptions opts = {}) {
  T out{};
  if (auto st = overlay(out, text, opts); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace vorq::util::json
