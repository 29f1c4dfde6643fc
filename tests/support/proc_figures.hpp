#pragma once
// Figures of a running process read from /proc: resident memory, open descriptors, limits.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quorvane::testing {

// Sanitizers keep freed memory in quarantine and add shadow memory, so no memory bound holds
// under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A number from a line of a /proc file, such as "VmRSS:" of status or "Max open files" of
// limits (the first number after the name); 0 when there is none.
inline std::size_t procFigure(pid_t pid, const char* file, std::string_view name) {
  std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name)) return std::stoull(line.substr(name.size()));
  }
  return 0;
}

inline std::size_t residentBytes(pid_t pid) {
  return procFigure(pid, "status", "VmRSS:") * 1024;
}

inline std::size_t openDescriptors(pid_t pid) {
  const auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::error_code ec;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir, ec),
                                                std::filesystem::directory_iterator()));
}

}  // namespace quorvane::testing
