#pragma once
// Errors as values. An Error carries its text (beginning with the area,
// "credstore: ...") and, where callers must tell one failure from another,
// a sentinel identity that survives wrapping.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vorq::util {

// A sentinel error identity: compare by address. Declare one per failure that
// callers need to match, e.g. `inline constexpr Sentinel kNotFound{"not found"};`.
struct Sentinel {
  std::string_view text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, const Sentinel* kind = nullptr)
      : message_(std::move(message)), kind_(kind) {}
  // An error whose text is the sentinel's own.
  Error(const Sentinel& kind) : message_(kind.text), kind_(&kind) {}  // NOLINT(implicit)

  const std::string& message() const { return message_; }
  const Sentinel* kind() const { return kind_; }
  bool is(const Sentinel& s) const { return kind_ == &s; }

  // Context in front, the inner sentinel kept: wrap("open log") gives
  // "open log: <inner text>".
  Error wrap(std::string_view context) const {
    return Error(std::string(context) + ": " + message_, kind_);
  }

 private:
  std::string message_;
  const Sentinel* kind_ = nullptr;
};

// Results and statuses must be looked at: dropping one is a compile warning
// (a dropped error is either a lost failure or a decision that deserves a
// comment). Both are std::expected with the [[nodiscard]] mark; everything
// std::expected offers works unchanged.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}        // NOLINT(implicit): from the monadic helpers' results
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT(implicit)
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, const Sentinel* kind = nullptr) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(const Sentinel& kind) { return std::unexpected<Error>(Error(kind)); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace vorq::util
