#pragma once
// The answer under construction: status, header fields in the order of first setting, body.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace quorvane::front {

struct Answer {
  using Field = std::pair<std::string, std::string>;

  int status = 200;
  std::string body;

  // The content type, written second after Date; none until one is set.
  void setContentType(std::string_view type) {
    content_type_.assign(type);
    has_content_type_ = true;
  }
  std::optional<std::string_view> contentType() const {
    if (!has_content_type_) return std::nullopt;
    return content_type_;
  }

  // Sets a field by name, replacing an earlier value of the same field (name compared without
  // regard to case) in its place. Content-Type goes to its own slot.
  void set(std::string_view name, std::string_view value);
  // Every other field, in the order of first setting.
  std::span<const Field> fields() const { return {slots_.data(), used_}; }
  // Empties the answer; the texts keep their capacity for the next one.
  void clear();

 private:
  std::string content_type_;
  bool has_content_type_ = false;
  std::vector<Field> slots_;  // [0, used_) are set
  std::size_t used_ = 0;
};

// The status text of a code the service sends ("OK", "No Content", ...); "" for others.
std::string_view statusText(int code);

// The status of the answer to an error of this code: 500 for a failure of the service.
int statusOf(ErrorCode code);

}  // namespace quorvane::front
