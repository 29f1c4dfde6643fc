/*
 * Pins the SQL texts, field tables and schema file to one field list, so a change to that list
 * shows up here as a mismatch. The first two tests need no database: they compare the statements
 * as text and trace marked values from the field table to the bind order. The last one runs the
 * schema file in an in-memory SQLite database and reads the resulting columns back.
 */
#include "store/records.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/statements.hpp"

namespace quorvane::store {
namespace {

// The statements made from the field list are the texts the service has always run.
TEST(RecordShapeTest, StatementsAreTheRegistersStatements) {
  EXPECT_EQ(kInsertStatement, "insert into info values(?, ?, ?, ?, ?, ?, ?)");
  EXPECT_EQ(kDeleteStatement,
            "delete from info where basic_tool_type = ? and\n"
            "\t\tbasic_tool_id = ? and\n"
            "\t\tplatform_name = ? and\n"
            "\t\tuser_name = ?");
  EXPECT_EQ(kUpdateStatement,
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
            "\t\tuser_name = ?");
}

// Each field is given its own JSON key as its value, so the bound values show which field they
// came from.
TEST(RecordShapeTest, FieldTablesGiveNamesAndBindOrder) {
  info_modify m;
  std::vector<std::string> seen;
  for (const FieldRef& f : fieldsOf(m)) {
    *f.value = std::string(f.json_key);
    seen.emplace_back(f.declared_name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Basic_tool_type_old", "Basic_tool_id_old", "Platform_name_old",
                      "Danger_level_old", "User_name_old", "User_password_old", "Remark_old",
                      "Basic_tool_type", "Basic_tool_id", "Platform_name", "Danger_level",
                      "User_name", "User_password", "Remark"}));
  // The seven new values fill the set clause, then four old ones fill the where clause: 11 values
  // for 11 markers. The old danger level, password and remark are fields too, but are not bound.
  const auto params = updateParams(m);
  EXPECT_EQ(std::vector<std::string_view>(params.begin(), params.end()),
            (std::vector<std::string_view>{"basic_tool_type", "basic_tool_id", "platform_name",
                                           "danger_level", "user_name", "user_password", "remark",
                                           "basic_tool_type_old", "basic_tool_id_old",
                                           "platform_name_old", "user_name_old"}));
  EXPECT_EQ(m.remark_old, "remark_old");
  EXPECT_EQ(m.user_name, "user_name");
}

// schema.sql, the file users apply, makes the table the field list describes: the same columns
// in the same order, each with text affinity, so that every value reads back as it was sent.
TEST(RecordShapeTest, SchemaFileMakesTheTableOfTheFieldList) {
  std::ifstream file(QUORVANE_SCHEMA);
  // An empty script would run without error, so an unreadable file has to stop the test here.
  ASSERT_TRUE(file) << QUORVANE_SCHEMA;
  std::stringstream schema;
  schema << file.rdbuf();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_stmt* statement = nullptr;
  // A missing table gives no rows rather than an error; the comparison at the end then fails.
  ASSERT_EQ(sqlite3_prepare_v2(db, "select name, type from pragma_table_info('info') order by cid",
                               -1, &statement, nullptr),
            SQLITE_OK);
  std::vector<std::string> columns;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // Copied at once, since SQLite's text pointer does not outlive the next step.
    columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    EXPECT_STRCASEEQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), "text")
        << columns.back();
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);

  std::vector<std::string> fields;
  for (const FieldSpec& f : kInfoFields) fields.emplace_back(f.name.key());
  // Order matters as much as names: the insert statement names no columns, so its values land by
  // position.
  EXPECT_EQ(columns, fields);
}

}  // namespace
}  // namespace quorvane::store
