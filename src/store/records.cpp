/*
 * Lays out the two records as arrays in a fixed order, either as pointers to write through or as
 * views to read. Position is what ties a field to SQL: element i takes column i of a listed row
 * and is bound to parameter i + 1 of an insert, so reordering entries would silently swap columns.
 */
#include "store/records.hpp"

namespace quorvane::store {

std::array<FieldRef, 7> fieldsOf(info& r) {
  return {{
      {"basic_tool_type", "Basic_tool_type", &r.basic_tool_type},
      {"basic_tool_id", "Basic_tool_id", &r.basic_tool_id},
      {"platform_name", "Platform_name", &r.platform_name},
      {"danger_level", "Danger_level", &r.danger_level},
      {"user_name", "User_name", &r.user_name},
      {"user_password", "User_password", &r.user_password},
      {"remark", "Remark", &r.remark},
  }};
}

// The old fields come first, so a new one sits seven places after its old one: user_name_old at
// index 4, user_name at 11.
std::array<FieldRef, 14> fieldsOf(info_modify& r) {
  return {{
      {"basic_tool_type_old", "Basic_tool_type_old", &r.basic_tool_type_old},
      {"basic_tool_id_old", "Basic_tool_id_old", &r.basic_tool_id_old},
      {"platform_name_old", "Platform_name_old", &r.platform_name_old},
      {"danger_level_old", "Danger_level_old", &r.danger_level_old},
      {"user_name_old", "User_name_old", &r.user_name_old},
      {"user_password_old", "User_password_old", &r.user_password_old},
      {"remark_old", "Remark_old", &r.remark_old},
      {"basic_tool_type", "Basic_tool_type", &r.basic_tool_type},
      {"basic_tool_id", "Basic_tool_id", &r.basic_tool_id},
      {"platform_name", "Platform_name", &r.platform_name},
      {"danger_level", "Danger_level", &r.danger_level},
      {"user_name", "User_name", &r.user_name},
      {"user_password", "User_password", &r.user_password},
      {"remark", "Remark", &r.remark},
  }};
}

// The views go stale once a field is reassigned.
std::array<std::string_view, 7> valuesOf(const info& r) {
  return {r.basic_tool_type, r.basic_tool_id, r.platform_name, r.danger_level,
          r.user_name,       r.user_password, r.remark};
}

}  // namespace quorvane::store
