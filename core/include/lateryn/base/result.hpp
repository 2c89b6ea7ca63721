/*
 * Holds either a value or an error, built implicitly from whichever one a function returns.
 * Callers test ok() or the bool conversion first, then read the matching side; calling the
 * accessors on an rvalue moves the content out.
 */
#pragma once
// Value-or-error return type. Library operations never throw; they return an
// Expected holding either their value or the error that stopped them.

#include <optional>
#include <utility>
#include <variant>

#include "lateryn/base/error.hpp"

namespace lateryn {

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // The index, not the type, records which side is held: 0 is the value, 1 the error.
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Asking for the side that is not held makes std::get throw std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  // Success is the absence of an error, so a default-constructed object means success.
  Expected(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Valid only when ok() is false; unlike std::get above, dereferencing an empty optional is
  // undefined behaviour.
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

template <class T>
using Result = Expected<T, CoreError>;
using Status = Result<void>;

}  // namespace lateryn
