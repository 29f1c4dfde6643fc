#pragma once
// The record's shape, in one place: the list of its fields below, in the column order of table
// `info`. Everything per field is made from it here: the two records, their field tables, the
// declared names and the record key; the statements (store/statements.hpp) and the list's
// members (api/list.cpp) are made from these tables in turn. A field is named in this file and
// nowhere else in the service; schema.sql, which users apply, is held against it by a test.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Each field once, in column order: FIELD(name, role), where role `key` marks the fields of the
// record key (the delete and update statements select by it) and `value` the others.
#define QUORVANE_RECORD_FIELDS(FIELD) \
  FIELD(basic_tool_type, key)         \
  FIELD(basic_tool_id, key)           \
  FIELD(platform_name, key)           \
  FIELD(danger_level, value)          \
  FIELD(user_name, key)               \
  FIELD(user_password, value)         \
  FIELD(remark, value)

namespace quorvane::store {

enum class FieldRole { key, value };

// A field's names: `key()` is the JSON key and the column name; `declared()` the same word with
// its first letter in upper case, which form, multipart and XML bodies are matched against.
// Made at compile time only, from a lower-case word of letters, digits and underscores.
class FieldName {
 public:
  static constexpr std::size_t kMaxSize = 40;

  consteval FieldName(std::string_view word, std::string_view suffix) {
    for (const char c : word) append(c);
    for (const char c : suffix) append(c);
    declared_ = key_;
    declared_[0] = static_cast<char>(declared_[0] - 'a' + 'A');
  }
  constexpr std::string_view key() const { return {key_.data(), size_}; }
  constexpr std::string_view declared() const { return {declared_.data(), size_}; }

 private:
  consteval void append(char c) {
    // Anything else would need escaping in JSON and quoting in SQL: not a constant expression.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '_' && size_ > 0))) {
      notAFieldNameCharacter();
    }
    key_.at(size_++) = c;  // past kMaxSize: not a constant expression either
  }
  static void notAFieldNameCharacter() {}

  std::array<char, kMaxSize> key_{};
  std::array<char, kMaxSize> declared_{};
  std::size_t size_ = 0;
};

struct FieldSpec {
  FieldName name;
  FieldRole role;
};

// The fields of an account record, in record (and column) order.
inline constexpr std::array kInfoFields = {
#define QUORVANE_FIELD_SPEC(name, role) FieldSpec{FieldName(#name, ""), FieldRole::role},
    QUORVANE_RECORD_FIELDS(QUORVANE_FIELD_SPEC)
#undef QUORVANE_FIELD_SPEC
};
inline constexpr std::size_t kInfoFieldCount = kInfoFields.size();

// The fields of a modify record: those of an account record as it was, with `kOldSuffix`, then
// the same fields with their new content.
inline constexpr std::string_view kOldSuffix = "_old";
inline constexpr std::array kModifyFields = {
#define QUORVANE_FIELD_SPEC(name, role) FieldSpec{FieldName(#name, kOldSuffix), FieldRole::role},
    QUORVANE_RECORD_FIELDS(QUORVANE_FIELD_SPEC)
#undef QUORVANE_FIELD_SPEC
#define QUORVANE_FIELD_SPEC(name, role) FieldSpec{FieldName(#name, ""), FieldRole::role},
        QUORVANE_RECORD_FIELDS(QUORVANE_FIELD_SPEC)
#undef QUORVANE_FIELD_SPEC
};
static_assert(kModifyFields.size() == 2 * kInfoFieldCount);
static_assert(kModifyFields[0].name.key().ends_with(kOldSuffix));

// The record key: the positions in record order of the fields whose role is `key`.
inline constexpr std::size_t kKeyFieldCount = [] {
  std::size_t n = 0;
  for (const FieldSpec& f : kInfoFields) n += f.role == FieldRole::key ? 1 : 0;
  return n;
}();
inline constexpr std::array<std::size_t, kKeyFieldCount> kKeyFields = [] {
  std::array<std::size_t, kKeyFieldCount> key{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kInfoFieldCount; ++i) {
    if (kInfoFields[i].role == FieldRole::key) key.at(n++) = i;
  }
  return key;
}();

// An account record: the texts of the fields, in record order.
struct info {
#define QUORVANE_MEMBER(name, role) std::string name;
  QUORVANE_RECORD_FIELDS(QUORVANE_MEMBER)
#undef QUORVANE_MEMBER
};

// A modify request: the record as it was (`_old`), then its new content.
struct info_modify {
#define QUORVANE_MEMBER(name, role) std::string name##_old;
  QUORVANE_RECORD_FIELDS(QUORVANE_MEMBER)
#undef QUORVANE_MEMBER
#define QUORVANE_MEMBER(name, role) std::string name;
  QUORVANE_RECORD_FIELDS(QUORVANE_MEMBER)
#undef QUORVANE_MEMBER
};

// The members of the records, in record order.
inline constexpr std::array<std::string info::*, kInfoFieldCount> kInfoMembers = {
#define QUORVANE_POINTER(name, role) &info::name,
    QUORVANE_RECORD_FIELDS(QUORVANE_POINTER)
#undef QUORVANE_POINTER
};
inline constexpr std::array<std::string info_modify::*, kInfoFieldCount> kOldMembers = {
#define QUORVANE_POINTER(name, role) &info_modify::name##_old,
    QUORVANE_RECORD_FIELDS(QUORVANE_POINTER)
#undef QUORVANE_POINTER
};
inline constexpr std::array<std::string info_modify::*, kInfoFieldCount> kNewMembers = {
#define QUORVANE_POINTER(name, role) &info_modify::name,
    QUORVANE_RECORD_FIELDS(QUORVANE_POINTER)
#undef QUORVANE_POINTER
};
static_assert(sizeof(info) == kInfoFieldCount * sizeof(std::string),
              "a member of info outside the list");
static_assert(sizeof(info_modify) == kModifyFields.size() * sizeof(std::string),
              "a member of info_modify outside the list");

// One field of a record as decoders see it: its names, and `value`, which points into the
// record and lives as long as it does.
struct FieldRef {
  std::string_view json_key;
  std::string_view declared_name;
  std::string* value;
};

// The fields of a record, in record order.
std::array<FieldRef, kInfoFieldCount> fieldsOf(info& record);
std::array<FieldRef, kModifyFields.size()> fieldsOf(info_modify& record);

// The same, read-only: the texts of a record in record order.
std::array<std::string_view, kInfoFieldCount> valuesOf(const info& record);

}  // namespace quorvane::store
