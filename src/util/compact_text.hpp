#pragma once
// CompactText: an immutable-in-place text of eight bytes, for records held by
// the hundred thousand (the fields of a contact).
//
// Texts of up to seven bytes sit inline (no allocation: calls, bands, modes,
// reports); longer ones take one heap block holding their length and bytes.
// Reads go through std::string_view; it converts implicitly to std::string
// and std::string_view and is built and compared from std::string,
// std::string_view and C strings, so code written for a std::string field
// reads the same. It has no c_str(): inline text has no terminating zero.
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace vorq::util {

class CompactText;

// Types that read as text (std::string, std::string_view, C strings and
// arrays, other string views) but are not CompactText itself.
template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view> &&
                   !std::is_same_v<std::remove_cvref_t<T>, CompactText>;

class CompactText {
 public:
  static constexpr std::size_t kInlineMax = 7;

  CompactText() noexcept = default;
  CompactText(std::nullptr_t) = delete;
  template <TextLike T>
  CompactText(const T& text) {  // NOLINT: implicit on purpose, as std::string
    assign(std::string_view(text));
  }
  CompactText(const char* text, std::size_t n) { assign(std::string_view(text, n)); }

  CompactText(const CompactText& o) {
    if (o.onHeap()) {
      assign(o.view());
    } else {
      std::memcpy(raw_, o.raw_, sizeof raw_);
    }
  }
  CompactText(CompactText&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memset(o.raw_, 0, sizeof o.raw_);
  }
  CompactText& operator=(const CompactText& o) {
    if (this != &o) {
      CompactText copy(o);
      swap(copy);
    }
    return *this;
  }
  CompactText& operator=(CompactText&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      std::memset(o.raw_, 0, sizeof o.raw_);
    }
    return *this;
  }
  template <TextLike T>
  CompactText& operator=(const T& text) {
    CompactText t(text);
    swap(t);
    return *this;
  }
  ~CompactText() { release(); }

  void swap(CompactText& o) noexcept {
    unsigned char tmp[sizeof raw_];
    std::memcpy(tmp, raw_, sizeof raw_);
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memcpy(o.raw_, tmp, sizeof raw_);
  }

  std::size_t size() const noexcept {
    if (raw_[0] & 1u) return raw_[0] >> 1;
    const Block* b = block();
    return b ? b->size : 0;
  }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept {
    if (raw_[0] & 1u) return reinterpret_cast<const char*>(raw_ + 1);
    const Block* b = block();
    return b ? b->bytes : reinterpret_cast<const char*>(raw_ + 1);
  }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit on purpose
  operator std::string() const { return str(); }                 // NOLINT: implicit on purpose

  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }

  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  bool contains(std::string_view s) const noexcept { return view().find(s) != std::string_view::npos; }
  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::string substr(std::size_t pos = 0, std::size_t n = std::string::npos) const {
    return std::string(view().substr(pos, n));
  }
  int compare(std::string_view s) const noexcept { return view().compare(s); }

  void clear() noexcept {
    release();
    std::memset(raw_, 0, sizeof raw_);
  }
  CompactText& operator+=(std::string_view s) {
    std::string joined;
    joined.reserve(size() + s.size());
    joined.append(view()).append(s);
    *this = joined;
    return *this;
  }

  friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
    return a.view() <=> b.view();
  }
  template <TextLike T>
  friend bool operator==(const CompactText& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <TextLike T>
  friend std::strong_ordering operator<=>(const CompactText& a, const T& b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const CompactText& a, const CompactText& b) { return join(a, b); }
  template <TextLike T>
  friend std::string operator+(const CompactText& a, const T& b) {
    return join(a, std::string_view(b));
  }
  template <TextLike T>
  friend std::string operator+(const T& a, const CompactText& b) {
    return join(std::string_view(a), b);
  }
  friend std::string operator+(const CompactText& a, char c) { return join(a, std::string_view(&c, 1)); }
  friend std::string operator+(char c, const CompactText& b) { return join(std::string_view(&c, 1), b); }

  friend std::ostream& operator<<(std::ostream& os, const CompactText& t) {
    return os << t.view();
  }

 private:
  // A heap text: its length and its bytes (with a terminating zero, for the
  // debugger's sake).
  struct Block {
    std::uint32_t size;
    char bytes[1];
  };
  static_assert(std::endian::native == std::endian::little,
                "the inline tag shares its byte with the low byte of the pointer");
  static_assert(alignof(Block) >= 2, "a heap pointer keeps its lowest bit clear");

  static std::string join(std::string_view a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a).append(b);
    return s;
  }

  bool onHeap() const noexcept { return !(raw_[0] & 1u) && block() != nullptr; }
  Block* block() const noexcept {
    Block* b;
    std::memcpy(&b, raw_, sizeof b);
    return b;
  }
  void assign(std::string_view s) {
    // Called on an empty object only.
    if (s.empty()) return;
    if (s.size() <= kInlineMax) {
      raw_[0] = static_cast<unsigned char>(s.size() << 1 | 1u);
      std::memcpy(raw_ + 1, s.data(), s.size());
      return;
    }
    if (s.size() > UINT32_MAX) throw std::length_error("text too long");
    auto* b = static_cast<Block*>(::operator new(offsetof(Block, bytes) + s.size() + 1));
    b->size = static_cast<std::uint32_t>(s.size());
    std::memcpy(b->bytes, s.data(), s.size());
    b->bytes[s.size()] = '\0';
    std::memcpy(raw_, &b, sizeof b);
  }
  void release() noexcept {
    if (onHeap()) ::operator delete(block());
  }

  alignas(8) unsigned char raw_[8] = {};
};

static_assert(sizeof(CompactText) == 8);

}  // namespace vorq::util

template <>
struct std::hash<vorq::util::CompactText> {
  std::size_t operator()(const vorq::util::CompactText& t) const noexcept {
    return std::hash<std::string_view>()(t.view());
  }
};

template <>
struct fmt::formatter<vorq::util::CompactText> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const vorq::util::CompactText& t, Ctx& ctx) const {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(t.data(), t.size()), ctx);
  }
};
