#pragma once
// Reader of multipart/form-data bodies (RFC 7578).
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvane::front::decode {

// One used part of a form: a form-data part with a non-empty name and no file name.
struct FormPart {
  std::string name;
  std::string value;  // content, quoted-printable transfer coding undone
};
using MultipartForm = std::vector<FormPart>;

}  // namespace quorvane::front::decode
