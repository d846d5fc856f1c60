// Errors as values. An Error carries its message and the chain of messages it was given on the way out
// (outermost first); a Result<T> holds either a value or an Error and must not be ignored.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavu_shared {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The outermost message: what a caller shows when it shows one line.
  [[nodiscard]] const std::string& message() const { return chain_.front(); }

  // Every message, outermost first; the last one is the root cause.
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

  // Wraps this error: `message` becomes the outermost text, the old chain its causes.
  [[nodiscard]] Error context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string message) const& { return Error(*this).context(std::move(message)); }

  // "outer: cause: root" — for log lines and test failures.
  [[nodiscard]] std::string full_text() const {
    std::string text;
    for (const auto& part : chain_) {
      if (!text.empty()) text += ": ";
      text += part;
    }
    return text;
  }

 private:
  std::vector<std::string> chain_;
};

template <typename T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, Error>, "Result<Error> is meaningless");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] T& value() & { assert(ok()); return std::get<0>(state_); }
  [[nodiscard]] const T& value() const& { assert(ok()); return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const& { assert(!ok()); return std::get<1>(state_); }
  [[nodiscard]] Error&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  // Adds a context message to a failure; a success passes through.
  [[nodiscard]] Result context(std::string message) && {
    if (!ok()) return std::move(*this).error().context(std::move(message));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> state_;
};

struct Unit {};
inline constexpr Unit kOk{};
using Status = Result<Unit>;

}  // namespace tavu_shared

// Propagates a failure from an expression yielding a Result; on success binds the value to `var`.
#define TAVU_TRY_CONCAT_INNER(a, b) a##b
#define TAVU_TRY_CONCAT(a, b) TAVU_TRY_CONCAT_INNER(a, b)
#define TAVU_TRY_ASSIGN(var, expr) TAVU_TRY_ASSIGN_IMPL(TAVU_TRY_CONCAT(tavu_try_, __LINE__), var, expr)
#define TAVU_TRY_ASSIGN_IMPL(tmp, var, expr)      \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  var = std::move(tmp).value()
#define TAVU_TRY(expr) TAVU_TRY_IMPL(TAVU_TRY_CONCAT(tavu_try_, __LINE__), expr)
#define TAVU_TRY_IMPL(tmp, expr)                   \
  do {                                             \
    auto tmp = (expr);                             \
    if (!tmp.ok()) return std::move(tmp).error();  \
  } while (false)
