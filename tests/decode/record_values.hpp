#pragma once
// The fields a decoder set, as a map from JSON key to value, for comparing with expected sets.
#include <map>
#include <string>

#include "store/records.hpp"

namespace quorvane::decode {

using Values = std::map<std::string, std::string>;  // JSON key -> value; unlisted stay empty

template <class Record>
Values valuesOf(Record& record) {
  Values values;
  for (const store::FieldRef& field : store::fieldsOf(record)) {
    if (!field.value->empty()) values[std::string(field.json_key)] = *field.value;
  }
  return values;
}

}  // namespace quorvane::decode
