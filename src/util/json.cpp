#include "util/json.hpp"
#include "util/json_bounded.hpp"

#include <boost/container/pmr/global_resource.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>

#include "util/utf8.hpp"

namespace vorq::util::json {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Printable ASCII that JSON and an inline script take as it is.
constexpr bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A run of plain printable ASCII goes out as it is, in one append: most
    // text of a log is nothing else.
    std::size_t plain = i;
    while (plain < s.size() && isPlain(static_cast<unsigned char>(s[plain]))) ++plain;
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': case '>': case '&':
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Bytes that are not UTF-8 (a log written in Latin-1, a cut-off
    // character) go out as U+FFFD, one for each bad sequence, so the answer
    // stays valid JSON; the text itself is not changed.
    std::size_t next = i;
    const char32_t cp = DecodeUTF8(s, next);
    if (cp == kReplacementChar && s.substr(i, next - i) != "\xEF\xBF\xBD") {
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      // U+2028 and U+2029 end a line inside a script; write them escaped.
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, next - i));
    }
    i = next - 1;
  }
  out.push_back('"');
}

void newline(std::string& out, const WriteOptions& opts, int depth) {
  if (opts.indent <= 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(opts.indent * depth), ' ');
}

void writeValue(std::string& out, const value& v, const WriteOptions& opts, int depth) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      return;
    }
    case boost::json::kind::uint64: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return;
    }
    case boost::json::kind::double_: out += formatNumber(v.get_double()); return;
    case boost::json::kind::string: writeString(out, v.get_string()); return;
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, opts, depth + 1);
        writeValue(out, e, opts, depth + 1);
      }
      newline(out, opts, depth);
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& kv : o) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, opts, depth + 1);
        writeString(out, std::string_view(kv.key().data(), kv.key().size()));
        out += opts.indent > 0 ? ": " : ":";
        writeValue(out, kv.value(), opts, depth + 1);
      }
      newline(out, opts, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string formatNumber(double d) {
  if (!std::isfinite(d)) return "null";  // JSON has no such numbers
  char buf[64];
  const double a = std::fabs(d);
  // Plain digits in the everyday range, exponent form only at the extremes.
  const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
  std::string s(buf, r.ptr);
  if (fmt == std::chars_format::scientific) {
    // "1e-07" rather than "1e-7": two exponent digits at least.
    auto e = s.find('e');
    if (e != std::string::npos && e + 2 < s.size() + 1) {
      std::size_t digits = s.size() - (e + 2);
      if (digits == 1) s.insert(e + 2, "0");
    }
  }
  if (s == "-0") s = "0";
  return s;
}

const value* findKey(const object& o, std::string_view key) {
  if (auto* v = o.if_contains(boost::json::string_view(key.data(), key.size()))) return v;
  for (const auto& kv : o) {
    if (EqualFoldASCII(std::string_view(kv.key().data(), kv.key().size()), key)) return &kv.value();
  }
  return nullptr;
}

namespace {

// One JSON value from the text: the value's memory from `sp`, the parser's
// working memory from `temp`.
Result<value> parseWith(std::string_view text, boost::json::storage_ptr sp, boost::json::storage_ptr temp) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("unexpected end of JSON input");
  boost::json::parser p(std::move(temp));
  p.reset(std::move(sp));
  boost::system::error_code ec;
  // write_some stops after one complete value; only white space may follow.
  const std::size_t used = p.write_some(text.data(), text.size(), ec);
  if (ec) return fail(ec.message());
  for (std::size_t i = used; i < text.size(); ++i) {
    if (!isSpace(text[i])) return fail(kTrailingData);
  }
  return p.release();
}

// What a capped resource may still hand out; the reader lifts the cap once
// the value is read.
struct MemoryBudget {
  std::size_t cap;
  std::size_t used = 0;
};

// Hands out memory up to its budget's cap, then refuses (which ends a parse).
class CappedResource : public boost::json::memory_resource {
 public:
  explicit CappedResource(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {}

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    if (n > budget_->cap - budget_->used) throw std::bad_alloc();
    void* p = upstream_->allocate(n, align);
    budget_->used += n;
    return p;
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    upstream_->deallocate(p, n, align);
    budget_->used -= n;
  }
  bool do_is_equal(const boost::json::memory_resource& o) const noexcept override { return this == &o; }

  boost::json::memory_resource* upstream_ = boost::container::pmr::get_default_resource();
  std::shared_ptr<MemoryBudget> budget_;
};

}  // namespace

Result<value> parse(std::string_view text, boost::json::storage_ptr sp) { return parseWith(text, std::move(sp), {}); }

Result<value> ParseWithin(std::string_view text, std::size_t maxBytes) {
  auto budget = std::make_shared<MemoryBudget>(MemoryBudget{maxBytes});
  auto memory = boost::json::make_shared_resource<CappedResource>(budget);
  try {
    auto v = parseWith(text, memory, memory);
    budget->cap = static_cast<std::size_t>(-1);
    return v;
  } catch (const std::bad_alloc&) {
    return fail(Error(fmt::format("{}: it needs more than {} bytes of memory", kTooCostly.text, maxBytes), &kTooCostly));
  }
}

void appendString(std::string& out, std::string_view s) { writeString(out, s); }

std::string toText(const value& v, WriteOptions opts) {
  std::string out;
  writeValue(out, v, opts, 0);
  return out;
}

namespace detail {

std::string kindName(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

std::string joinPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out(path);
  out.push_back('.');
  out.append(key);
  return out;
}

Error typeError(const value& got, std::string_view path, std::string_view want) {
  std::string where = path.empty() ? std::string("value") : "field \"" + std::string(path) + "\"";
  std::string gotName = kindName(got);
  if (want == "integer") {
    if (got.is_double()) gotName = "number " + formatNumber(got.get_double());
    if (got.is_int64()) gotName = "number " + std::to_string(got.get_int64());
    if (got.is_uint64()) gotName = "number " + std::to_string(got.get_uint64());
  }
  return Error("cannot unmarshal " + gotName + " into " + where + " of type " + std::string(want), &kBadValue);
}

Error unknownKey(std::string_view path, std::string_view key) {
  return Error("unknown field \"" + joinPath(path, key) + "\"", &kBadValue);
}

}  // namespace detail

}  // namespace vorq::util::json
