#pragma once
// Whole requests to the service on port 8081, one connection each, for end-to-end tests.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/raw_client.hpp"

namespace quorvane::testing {

inline constexpr std::uint16_t kServicePort = 8081;

// The text of a SQL file, such as the schema that provisions the register.
inline std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What follows the head of an answer; empty when there is no whole head.
inline std::string bodyOf(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// A request with a body (none when `body` is empty and `type` too), kept alive.
inline std::string request(std::string_view method, std::string_view target,
                           std::string_view type = "", std::string_view body = "") {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n";
  if (!type.empty()) r += "Content-Type: " + std::string(type) + "\r\n";
  if (!type.empty() || !body.empty()) {
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  r += "\r\n";
  r += body;
  return r;
}

// One request on a connection of its own; the whole answer, or what came within `limit`.
inline std::string roundTrip(const std::string& raw,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  RawClient client(kServicePort);
  if (!client.connected() || !client.send(raw)) return "";
  return client.readAnswer(raw.starts_with("HEAD"), limit);
}

// Waits until nothing listens on the service port (another test's service may still be going
// away); false when something still does after `limit`.
inline bool waitForFreePort(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!RawClient(kServicePort).connected()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quorvane::testing
