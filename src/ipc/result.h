/*
 * Carries an operation's outcome as either a value or an error text, with a void form for
 * operations that yield no value. A failing function returns an Err, which converts implicitly to
 * whatever Result it declares, so SAROVEL_TRY can forward an error between functions with
 * different value types. Callers test ok() before touching the value.
 */
#pragma once
// A value or an error text. Services return these; nothing throws across a command boundary.
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

namespace sarovel {

struct Err {
  std::string text;
};

inline Err err(std::string text) { return Err{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // Leaves value_ empty, which alone marks failure: an Err with empty text still gives ok() ==
  // false.
  Result(Err e) : error_(std::move(e.text)) {}
  // Service error types that turn into their text (GitServiceError, GpgError, ...).
  template <class E>
    requires(std::is_convertible_v<const E&, Err> && !std::is_same_v<std::remove_cvref_t<E>, Err> &&
             !std::is_convertible_v<const E&, T>)
  Result(const E& e) : Result(static_cast<Err>(e)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Requires ok(), as dereferencing an empty optional is undefined behaviour.
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

  const std::string& error() const { return error_; }
  // Moves the text out, so error() is unspecified afterwards, while ok() stays false.
  Err take_error() { return Err{std::move(error_)}; }

 private:
  std::optional<T> value_;
  std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e.text)) {}
  template <class E>
    requires(std::is_convertible_v<const E&, Err> && !std::is_same_v<std::remove_cvref_t<E>, Err>)
  Result(const E& e) : Result(static_cast<Err>(e)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Err take_error() { return Err{std::move(error_)}; }

 private:
  // Kept apart from error_ because a failure's text may be empty, and there is no optional to test
  // here.
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

// Propagates an error from an expression returning a Result.
#define SAROVEL_TRY(expr)                           \
  do {                                              \
    auto&& sarovel_try_r_ = (expr);                 \
    if (!sarovel_try_r_.ok()) return sarovel_try_r_.take_error(); \
  } while (0)

}  // namespace sarovel
