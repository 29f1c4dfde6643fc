#pragma once
// Errors pass between modules as values: a Result holds either a value or an Error.
//
//   Result<int> parsePort(std::string_view text);
//   auto port = parsePort("8081");
//   if (!port) report("bad port: ", port.error().text);
//   else use(*port);
//
// Result<> (that is Result<void>) carries success or an Error only.
#include <optional>
#include <string>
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

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

inline Error fail(std::string text, ErrorCode code = ErrorCode::failed) {
  return Error{std::move(text), code};
}

}  // namespace quorvane
