#pragma once
// Reply and request helpers of every API handler. Handlers are thin: read the
// request with these, call one method of their area, answer with `jsonResponse`.
// Two answer forms only: a JSON value with status 200, or a plain-text error
// (`textError`, web/http.hpp).
#include "web/http.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorq::web {

// ---- JSON conversion ---------------------------------------------------
// Records described for the program's JSON codec (util/json.hpp) go through
// it: declaration order and plain numbers out, laid over a zero record in.
// Other types go through Boost.JSON's value_from/try_value_to; a type may
// also overload `toJSON`/`fromJSON` for itself.
template <typename T>
boost::json::value toJSON(const T& v) {
  if constexpr (boost::describe::has_describe_members<T>::value)
    return util::json::toValue(v);
  else
    return boost::json::value_from(v);
}
inline boost::json::value toJSON(const boost::json::value& v) { return v; }

template <typename T>
util::Result<T> fromJSON(const boost::json::value& v) {
  if constexpr (boost::describe::has_describe_members<T>::value) {
    T out{};
    if (auto st = util::json::overlay(out, v); !st) return util::fail(st.error());
    return out;
  } else {
    auto r = boost::json::try_value_to<T>(v);
    if (!r) return util::fail(r.error().message());
    return std::move(*r);
  }
}

// Compact JSON text of a value; an error for a value that has no JSON form
// (a non-finite number).
util::Result<std::string> encodeJSON(const boost::json::value& v);

// ---- Answers --------------------------------------------------------------
// Writes status 200, "Content-Type: application/json", the value and one line
// feed. When the value cannot be encoded, the answer is an empty 200 and the
// error is logged.
void jsonResponseValue(Response& w, const boost::json::value& v);
template <typename T>
void jsonResponse(Response& w, const T& v) {
  jsonResponseValue(w, toJSON(v));
}

// ---- Request bodies -------------------------------------------------------
// Parses the body as exactly one JSON value (white space after it allowed).
// A body over its route's limit, or one whose reading would cost more
// memory than a few times its size, is answered 413 "Invalid request: ...";
// other failures 400 "Invalid request: <reader error>" or
// "Invalid request: trailing data after JSON value". Answers nullopt then.
std::optional<boost::json::value> decodeJSONValue(Request& r, Response& w);

// Reads the body into a T. A JSON null yields T{}. On failure the 400 answer
// has been written and the handler returns at once.
template <typename T>
std::optional<T> decodeJSON(Request& r, Response& w) {
  auto v = decodeJSONValue(r, w);
  if (!v) return std::nullopt;
  if (v->is_null()) return T{};
  auto rec = fromJSON<T>(*v);
  if (!rec) {
    textError(w, 400, "Invalid request: " + rec.error().message());
    return std::nullopt;
  }
  return std::move(*rec);
}

// ---- Query strings --------------------------------------------------------
// The URL query as JSON-ready text pairs, the last value of a repeated key
// winning; keys with an empty value are left out.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view rawQuery);

// The first value of a query key, percent-decoded with "+" as a space (the
// key matched decoded too); nothing when the key is absent.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

// Fills a record from the query through a field table: each entry names the
// query key and how to store its text. Unknown keys are ignored.
struct QueryField {
  std::string_view key;
  // Answers an error text when the value does not convert.
  std::function<std::optional<std::string>(std::string_view value)> set;
};
// Helpers for the usual field types.
QueryField queryText(std::string_view key, std::string& out);
QueryField queryInt(std::string_view key, std::int64_t& out);
QueryField queryInt(std::string_view key, int& out);
QueryField queryBool(std::string_view key, bool& out);
// On failure answers 400 "Invalid query parameters: <description>" and
// returns false.
bool decodeQuery(Request& r, Response& w, std::initializer_list<QueryField> fields);

// ---- Path parameters ------------------------------------------------------
// A parameter that must be a decimal integer (optional sign), not decoded.
// On failure answers 400 "Invalid <name>: <parser error>".
std::optional<std::int64_t> urlParamInt(Request& r, Response& w, std::string_view name);
// A parameter percent-decoded as a path segment (kept as matched when the
// decoding fails) that must not be empty; else 400 "<name> is required".
std::optional<std::string> requireURLParam(Request& r, Response& w, std::string_view name);

// ---- File paths named by a request ------------------------------------------
// A file or folder path that a request names must be whole and absolute: a
// NUL byte would cut it short at the system call (writing another file than
// the one the answer reports), and a relative path would land in the
// process's working folder. An empty path is left to the route.
// The problem with a path, "<field> contains a NUL byte" or "<field> must be
// absolute"; nothing when it may be used.
std::optional<std::string> pathProblem(std::string_view field, std::string_view path);
// On a problem answers 400 with its text and returns false.
bool requireUsablePath(Response& w, std::string_view field, std::string_view path);

// ---- Ready-made handlers --------------------------------------------------
// Opens a file or folder with the desktop's default application.
using SystemOpener = std::function<util::Status(const std::string& path)>;

// Sends the getter's text as an attachment named `downloadName`;
// 404 "File not found or not readable: <error>" when the getter fails.
Handler makeDownloadFileHandler(std::function<util::Result<std::string>()> content,
                                std::string downloadName);
// Opens the getter's file: 500 "Could not determine file path" (empty path),
// 404 "File does not exist", 500 "Could not open file: <error>";
// else {"success":true,"filePath":path}.
Handler makeOpenFileHandler(std::function<std::string()> path, SystemOpener open);
// Creates (0755) and opens the getter's folder: 500 prefix + getter error,
// 500 "Could not create folder: <error>", 500 "Could not open folder: <error>";
// else {"success":true,"filePath":absolute path}.
Handler makeOpenFolderHandler(std::function<util::Result<std::string>()> folder,
                              std::string errorPrefix, SystemOpener open);

}  // namespace vorq::web
