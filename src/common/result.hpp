#pragma once
// Errors pass between modules as values: a Result holds either a value or an Error.
//
//   Result<Cursor> cursor = handle.list();    // store/handle.hpp
//   if (!cursor) report("query failed: ", cursor.error().text);
//   else while (cursor->step()) ...
//
//   Result<> decoded = decode::decodeBody(request, record);   // success or an Error only
//
// Nothing here throws: asking a Result for what it does not hold (the value of an error, the
// error of a success) is a fault of the caller's code, and ends the process at once.
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvane {

// The kinds of failure that a caller acts on rather than only reports. The front end alone
// decides what each means on the wire.
enum class ErrorCode : unsigned char {
  failed,             // any other failure: its text says what went wrong
  would_wait,         // an operation asked not to wait would have had to
  bad_request,        // a request that cannot be read as it was sent
  head_too_large,     // a request head longer than the read buffer
  body_too_large,     // a request body above the body limit
  connection_failed,  // the connection broke while a request was read
  not_found,          // nothing is there to serve a request
  not_allowed,        // something is there, but not for the request's method
};

struct Error {
  std::string text;
  ErrorCode code = ErrorCode::failed;
};

namespace result_detail {
// Called where a Result is asked for what it does not hold.
[[noreturn]] inline void misused() noexcept {
  std::abort();
}
}  // namespace result_detail

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)
      : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) noexcept : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & noexcept { return checked(std::get_if<0>(&state_)); }
  const T& value() const& noexcept { return checked(std::get_if<0>(&state_)); }
  T&& value() && noexcept { return std::move(checked(std::get_if<0>(&state_))); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  const Error& error() const noexcept { return checked(std::get_if<1>(&state_)); }

 private:
  template <class U>
  static U& checked(U* held) noexcept {
    if (held == nullptr) result_detail::misused();
    return *held;
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() noexcept = default;
  Result(Error error) noexcept : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const noexcept {
    if (!error_) result_detail::misused();
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

inline Error fail(std::string text, ErrorCode code = ErrorCode::failed) {
  return Error{std::move(text), code};
}

}  // namespace quorvane
