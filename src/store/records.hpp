#pragma once
// The two records that requests carry, and the one field table per record that every decoder
// and every statement walks. Nothing else holds per-field code.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::store {

// An account record: seven texts, in the column order of table `info`.
struct info {
  std::string basic_tool_type;
  std::string basic_tool_id;
  std::string platform_name;
  std::string danger_level;
  std::string user_name;
  std::string user_password;
  std::string remark;
};

// A modify request: the record as it was (`_old`), then its new content.
struct info_modify {
  std::string basic_tool_type_old;
  std::string basic_tool_id_old;
  std::string platform_name_old;
  std::string danger_level_old;
  std::string user_name_old;
  std::string user_password_old;
  std::string remark_old;
  std::string basic_tool_type;
  std::string basic_tool_id;
  std::string platform_name;
  std::string danger_level;
  std::string user_name;
  std::string user_password;
  std::string remark;
};

// One field of a record as decoders see it. `json_key` is the JSON key and column name;
// `declared_name` is the same word with its first letter in upper case (form, multipart and
// XML bodies match against it). `value` points into the record and lives as long as it does.
struct FieldRef {
  std::string_view json_key;
  std::string_view declared_name;
  std::string* value;
};

// The fields of a record, in record order.
std::array<FieldRef, 7> fieldsOf(info& record);
std::array<FieldRef, 14> fieldsOf(info_modify& record);

// The same, read-only: the texts of a record in record order (binding, listing).
std::array<std::string_view, 7> valuesOf(const info& record);

}  // namespace quorvane::store
