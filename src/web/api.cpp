#include "web/api.hpp"
#include "web/body_limit.hpp"
#include "util/fileio.hpp"
#include "util/fmt_text.hpp"
#include "util/json_bounded.hpp"

#include "web/http_log.hpp"
#include <fmt/format.h>

#include <boost/url/pct_string_view.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse_query.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace vorq::web {

namespace json = boost::json;

namespace {

// The first non-finite number in a value, if any.
std::optional<double> nonFinite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      if (!std::isfinite(v.get_double())) return v.get_double();
      return std::nullopt;
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (auto d = nonFinite(e)) return d;
      return std::nullopt;
    case json::kind::object:
      for (const auto& kv : v.get_object())
        if (auto d = nonFinite(kv.value())) return d;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string numberText(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

}  // namespace

util::Result<std::string> encodeJSON(const json::value& v) {
  if (auto d = nonFinite(v)) return util::fail("json: unsupported value: " + numberText(*d));
  return util::json::toText(v);
}

void jsonResponseValue(Response& w, const json::value& v) {
  w.set("Content-Type", "application/json");
  w.status = 200;
  auto text = encodeJSON(v);
  if (!text) {
    // The window takes an empty 200 as "no value"; the fault stays visible
    // in the log.
    httpLogf("jsonResponse: encode failed: {}", text.error().message());
    w.body.clear();
    return;
  }
  w.body = std::move(*text);
  w.body.push_back('\n');
}

namespace {

// The memory a body may take while it is decoded and kept: a few times its
// size (a text, the usual large body, takes about twice), a floor for the
// small ones, and for each value it holds, its slot in its list and in the
// reader's stack of values not yet closed, which doubles as it grows (so up
// to 48 bytes a value). The values are counted up to what the largest list
// a route takes holds (a contact of the whole log each): a list of numbers
// then costs its due whatever its length, while a body of more values than
// that (a hostile list of zeros) is held to a budget of its size.
constexpr std::size_t kDecodeFloorBytes = 4 << 20;
constexpr std::size_t kDecodeBytesPerBodyByte = 6;
constexpr std::size_t kDecodeBytesPerValue = 48;
constexpr std::size_t kMostValuesCounted = static_cast<std::size_t>(kLargestLogContacts) + (1 << 16);

// The values a JSON text holds at most: one, and one more for each comma or
// opening bracket outside its strings. A text that is not JSON is refused by
// the reader; this count only sizes its budget.
std::size_t valuesIn(std::string_view text) {
  std::size_t n = 1;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ',' || c == '[' || c == '{') {
      ++n;
    }
  }
  return n;
}

std::size_t decodeBudget(std::string_view body) {
  return kDecodeFloorBytes + kDecodeBytesPerBodyByte * body.size() +
         kDecodeBytesPerValue * std::min(valuesIn(body), kMostValuesCounted);
}

}  // namespace

bool refuseOversizedBody(const Request& r, Response& w) {
  if (!r.bodyError) return false;
  textError(w, 413, "Invalid request: " + *r.bodyError);
  return true;
}

std::optional<json::value> decodeJSONValue(Request& r, Response& w) {
  if (refuseOversizedBody(r, w)) return std::nullopt;
  auto v = util::json::ParseWithin(r.body(), decodeBudget(r.body()));
  if (!v) {
    // A body the route may take whole, but whose reading would cost more
    // memory than its due, is refused as one too large.
    textError(w, v.error().is(util::json::kTooCostly) ? 413 : 400, "Invalid request: " + v.error().message());
    return std::nullopt;
  }
  return std::move(*v);
}

std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> out;
  auto parsed = boost::urls::parse_query(rawQuery);
  if (!parsed) return out;
  for (auto p : *parsed) {
    boost::urls::encoding_opts plus(true);
    std::string key = p.key.decode(plus);
    std::string value = p.has_value ? p.value.decode(plus) : std::string();
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; });
    if (it != out.end()) out.erase(it);
    if (!value.empty()) out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
  auto parsed = boost::urls::parse_query(rawQuery);
  if (!parsed) return std::nullopt;
  boost::urls::encoding_opts plus(true);
  for (auto p : *parsed) {
    if (p.key.decode(plus) == key) return p.has_value ? p.value.decode(plus) : std::string();
  }
  return std::nullopt;
}

namespace {
template <typename I>
std::optional<std::string> parseInt(std::string_view s, I& out) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  I v{};
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return util::Quote(s) + " is out of range";
  if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty() ||
      (s.size() > digits.size() && !digits.empty() && digits.front() == '-'))
    return util::Quote(s) + " is not a whole number";
  out = v;
  return std::nullopt;
}
}  // namespace

QueryField queryText(std::string_view key, std::string& out) {
  return {key, [&out](std::string_view v) -> std::optional<std::string> {
            out = std::string(v);
            return std::nullopt;
          }};
}
QueryField queryInt(std::string_view key, std::int64_t& out) {
  return {key, [&out, key](std::string_view v) -> std::optional<std::string> {
            if (auto e = parseInt(v, out)) return std::string(key) + ": " + *e;
            return std::nullopt;
          }};
}
QueryField queryInt(std::string_view key, int& out) {
  return {key, [&out, key](std::string_view v) -> std::optional<std::string> {
            if (auto e = parseInt(v, out)) return std::string(key) + ": " + *e;
            return std::nullopt;
          }};
}
QueryField queryBool(std::string_view key, bool& out) {
  return {key, [&out, key](std::string_view v) -> std::optional<std::string> {
            // The spellings a Go-style boolean parser accepts.
            static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
            static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
            for (auto y : yes)
              if (v == y) return out = true, std::nullopt;
            for (auto n : no)
              if (v == n) return out = false, std::nullopt;
            return std::string(key) + ": " + util::Quote(v) + " is neither true nor false";
          }};
}

bool decodeQuery(Request& r, Response& w, std::initializer_list<QueryField> fields) {
  for (const auto& [key, value] : queryPairs(r.query)) {
    for (const QueryField& f : fields) {
      if (f.key != key) continue;
      if (auto err = f.set(value)) {
        textError(w, 400, "Invalid query parameters: " + *err);
        return false;
      }
    }
  }
  return true;
}

std::optional<std::int64_t> urlParamInt(Request& r, Response& w, std::string_view name) {
  std::string_view raw = r.param(name);
  std::int64_t v = 0;
  if (auto err = parseInt(raw, v)) {
    textError(w, 400, "Invalid " + std::string(name) + ": " + *err);
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> requireURLParam(Request& r, Response& w, std::string_view name) {
  std::string_view raw = r.param(name);
  std::string value(raw);
  auto pct = boost::urls::make_pct_string_view(raw);
  if (pct) value = pct->decode();
  if (value.empty()) {
    textError(w, 400, std::string(name) + " is required");
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> pathProblem(std::string_view field, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::string(field) + " contains a NUL byte";
  if (!path.empty() && path.front() != '/') return std::string(field) + " must be absolute";
  return std::nullopt;
}

bool requireUsablePath(Response& w, std::string_view field, std::string_view path) {
  auto problem = pathProblem(field, path);
  if (problem) textError(w, 400, *problem);
  return !problem;
}

Handler makeDownloadFileHandler(std::function<util::Result<std::string>()> content, std::string downloadName) {
  return [content = std::move(content), downloadName = std::move(downloadName)](Request&, Response& w) {
    auto text = content();
    if (!text) {
      textError(w, 404, "File not found or not readable: " + text.error().message());
      return;
    }
    w.status = 200;
    w.set("Content-Type", "text/plain; charset=utf-8");
    w.set("Content-Disposition", "attachment; filename=\"" + downloadName + "\"");
    w.body = std::move(*text);
  };
}

Handler makeOpenFileHandler(std::function<std::string()> path, SystemOpener open) {
  return [path = std::move(path), open = std::move(open)](Request&, Response& w) {
    std::string p = path();
    if (p.empty()) {
      textError(w, 500, "Could not determine file path");
      return;
    }
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    if (st.type() == std::filesystem::file_type::not_found) {
      textError(w, 404, "File does not exist");
      return;
    }
    if (auto r = open(p); !r) {
      textError(w, 500, "Could not open file: " + r.error().message());
      return;
    }
    jsonResponse(w, json::value{{"success", true}, {"filePath", p}});
  };
}

Handler makeOpenFolderHandler(std::function<util::Result<std::string>()> folder, std::string errorPrefix,
                              SystemOpener open) {
  return [folder = std::move(folder), errorPrefix = std::move(errorPrefix), open = std::move(open)](Request&,
                                                                                                  Response& w) {
    auto dir = folder();
    if (!dir) {
      textError(w, 500, errorPrefix + dir.error().message());
      return;
    }
    namespace fs = std::filesystem;
    // Each of these folders is one the program keeps for itself: one that
    // another user made, or can write, is not taken as the operator's.
    if (auto made = util::MakeOwnFolder(*dir, 0755); !made) {
      const util::Error& e = made.error();
      const bool refused = e.is(util::kForeignFolder) || e.is(util::kUnreachableTarget);
      textError(w, refused ? 409 : 500, "Could not create folder: " + e.message());
      return;
    }
    std::error_code ec;
    fs::path abs = fs::absolute(*dir, ec);
    if (ec) abs = *dir;
    if (auto r = open(abs.string()); !r) {
      textError(w, 500, "Could not open folder: " + r.error().message());
      return;
    }
    jsonResponse(w, json::value{{"success", true}, {"filePath", abs.string()}});
  };
}

}  // namespace vorq::web
