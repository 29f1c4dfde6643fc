#pragma once
// The four statements that the handlers run on table `info`.
#include <string_view>

namespace quorvane::store {

inline constexpr std::string_view kListStatement = "select * from info";

inline constexpr std::string_view kInsertStatement = "insert into info values(?, ?, ?, ?, ?, ?, ?)";

// Parameters: basic_tool_type, basic_tool_id, platform_name, user_name.
inline constexpr std::string_view kDeleteStatement =
    "delete from info where basic_tool_type = ? and\n"
    "\t\tbasic_tool_id = ? and\n"
    "\t\tplatform_name = ? and\n"
    "\t\tuser_name = ?";

// Parameters: the seven new fields in record order, then basic_tool_type_old,
// basic_tool_id_old, platform_name_old, user_name_old.
inline constexpr std::string_view kUpdateStatement =
    "update info set \n"
    "\t\tbasic_tool_type = ?,\n"
    "\t\tbasic_tool_id = ?,\n"
    "\t\tplatform_name = ?,\n"
    "\t\tdanger_level = ?,\n"
    "\t\tuser_name = ?,\n"
    "\t\tuser_password = ?,\n"
    "\t\tremark = ? where\n"
    "\t\tbasic_tool_type = ? and\n"
    "\t\tbasic_tool_id = ? and\n"
    "\t\tplatform_name = ? and\n"
    "\t\tuser_name = ?";

}  // namespace quorvane::store
