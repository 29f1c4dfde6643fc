/*
 * Builds the text of a failed SQLite call: the connection's message and codes are read together,
 * the codes decide whether the operating system's reason is added, and that reason is worded
 * without regard to the locale.
 */
#include "store/error.hpp"

#include <sqlite3.h>

#include <cstring>

#include "common/ascii.hpp"

namespace quorvane::store {

std::string errorText(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  const int extended = sqlite3_extended_errcode(db);
  // The low byte is the primary code, so SQLITE_IOERR_READ (266) gives SQLITE_IOERR (10) even
  // where the connection reports extended codes.
  const int primary = sqlite3_errcode(db) & 0xff;
  std::string_view text = message ? message : "";
  if (text.empty()) text = sqlite3_errstr(primary);
  return errorTextOf(text, primary, extended, db ? sqlite3_system_errno(db) : 0);
}

std::string errorTextOf(std::string_view message, int primary, int extended, int system_errno) {
  std::string text(message);
  const bool names_system_error =
      primary == SQLITE_CANTOPEN || (primary == SQLITE_IOERR && extended != SQLITE_IOERR_NOMEM);
  if (names_system_error && system_errno != 0) {
    text += ": ";
    text += systemErrorText(system_errno);
  }
  return text;
}

std::string systemErrorText(int number) {
  // strerrordesc_np gives the fixed English description, independent of the locale, and null
  // for a number without one.
  const char* description = strerrordesc_np(number);
  if (description == nullptr) return "errno " + std::to_string(number);
  std::string text(description);
  lowerAsciiInPlace(text);
  return text;
}

}  // namespace quorvane::store
