// The value-or-error-text type every fallible operation returns.
//
// Errors are one ready-made English text meant for the user; callers hand
// them on unchanged. Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error text; empty when the result holds a value.
  const std::string& error() const {
    static const std::string none;
    return has_value() ? none : std::get<1>(state_).text;
  }
  Failure failure() const { return Failure{error()}; }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool has_value() const { return !failure_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const {
    static const std::string none;
    return failure_ ? failure_->text : none;
  }
  Failure failure() const { return Failure{error()}; }

 private:
  std::optional<Failure> failure_;
};

inline Result<void> ok() { return {}; }
