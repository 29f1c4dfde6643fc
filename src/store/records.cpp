#include "store/records.hpp"

namespace quorvane::store {

std::array<FieldRef, kInfoFieldCount> fieldsOf(info& r) {
  std::array<FieldRef, kInfoFieldCount> fields{};
  for (std::size_t i = 0; i < kInfoFieldCount; ++i) {
    fields[i] = {kInfoFields[i].name.key(), kInfoFields[i].name.declared(), &(r.*kInfoMembers[i])};
  }
  return fields;
}

std::array<FieldRef, kModifyFields.size()> fieldsOf(info_modify& r) {
  std::array<FieldRef, kModifyFields.size()> fields{};
  for (std::size_t i = 0; i < kInfoFieldCount; ++i) {
    const FieldName& old_name = kModifyFields[i].name;
    const FieldName& new_name = kModifyFields[kInfoFieldCount + i].name;
    fields[i] = {old_name.key(), old_name.declared(), &(r.*kOldMembers[i])};
    fields[kInfoFieldCount + i] = {new_name.key(), new_name.declared(), &(r.*kNewMembers[i])};
  }
  return fields;
}

std::array<std::string_view, kInfoFieldCount> valuesOf(const info& r) {
  std::array<std::string_view, kInfoFieldCount> values;
  for (std::size_t i = 0; i < kInfoFieldCount; ++i) values[i] = r.*kInfoMembers[i];
  return values;
}

}  // namespace quorvane::store
