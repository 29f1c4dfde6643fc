#pragma once
// The answer under construction: status, header fields in the order of first setting, body.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::front {

struct Answer {
  int status = 200;
  std::optional<std::string> content_type;                  // written second, after Date
  std::vector<std::pair<std::string, std::string>> fields;  // every other field, in order
  std::string body;

  // Sets a field by name, replacing an earlier value of the same field (name compared without
  // regard to case) in its place. Content-Type goes to its own slot.
  void set(std::string_view name, std::string_view value);
  void clear();
};

// The status text of a code the service sends ("OK", "No Content", ...); "" for others.
std::string_view statusText(int code);

}  // namespace quorvane::front
