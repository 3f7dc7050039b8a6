// A value or an error: the one result type every layer uses. The error is a
// failure text unless a module has a closed set of reasons of its own.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumra {

/// A failure as plain text, exactly as a caller may show it.
struct failure {
  std::string text;
};

inline failure fail(std::string text) { return failure{std::move(text)}; }

namespace detail {
// A failure reads as its text; any other error type as itself.
inline const std::string& error_of(const failure& f) { return f.text; }
template <class E>
const E& error_of(const E& e) {
  return e;
}
}  // namespace detail

template <class T, class E = failure>
class [[nodiscard]] result {
  static_assert(!std::is_same_v<std::remove_cvref_t<T>, std::remove_cvref_t<E>>, "value and error types must differ");

 public:
  result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  /// The error; only when !ok().
  decltype(auto) error() const { return detail::error_of(std::get<1>(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] result<void, E> {
 public:
  result() = default;
  result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  /// The error; only when !ok().
  decltype(auto) error() const { return detail::error_of(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace lumra
