#pragma once
// The four statements that the handlers run on table `info`, and the order in which each takes
// its parameters, all made at compile time from the record's fields (store/records.hpp).
//
//   insert into info values(?, ?, ...)                  the fields in record order
//   delete from info where <key field> = ? and ...      the record key
//   update info set <field> = ?, ... where <key field> = ? and ...
//                                                       the new fields, then the old record key
//
// The clauses after the first stand on lines of their own, indented with tabs; line breaks
// and indentation have no effect on a statement.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "store/records.hpp"

namespace quorvane::store {
namespace statement_text {

// Counts the bytes that a statement's composition writes, then writes them: the text of a
// statement is a constant of exactly its size.
struct Counter {
  std::size_t size = 0;
  constexpr void operator()(std::string_view piece) { size += piece.size(); }
};

template <std::size_t N>
struct Text {
  std::array<char, N> chars{};
  std::size_t size = 0;
  constexpr void operator()(std::string_view piece) {
    for (const char c : piece) chars.at(size++) = c;
  }
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

template <class Composition>
constexpr auto build() {
  constexpr std::size_t size = [] {
    Counter counter;
    Composition::compose(counter);
    return counter.size;
  }();
  Text<size> text;
  Composition::compose(text);
  return text;
}

inline constexpr std::string_view kClauseBreak = "\n\t\t";

// "<name> = ?" for each field of the record key, joined by " and" and a clause break.
template <class Sink>
constexpr void keyConditions(Sink& out) {
  for (std::size_t k = 0; k < kKeyFieldCount; ++k) {
    if (k > 0) {
      out(" and");
      out(kClauseBreak);
    }
    out(kInfoFields[kKeyFields[k]].name.key());
    out(" = ?");
  }
}

struct Insert {
  template <class Sink>
  static constexpr void compose(Sink& out) {
    out("insert into info values(");
    for (std::size_t i = 0; i < kInfoFieldCount; ++i) out(i == 0 ? "?" : ", ?");
    out(")");
  }
};

struct Delete {
  template <class Sink>
  static constexpr void compose(Sink& out) {
    out("delete from info where ");
    keyConditions(out);
  }
};

struct Update {
  template <class Sink>
  static constexpr void compose(Sink& out) {
    out("update info set ");
    for (std::size_t i = 0; i < kInfoFieldCount; ++i) {
      if (i > 0) out(",");
      out(kClauseBreak);
      out(kInfoFields[i].name.key());
      out(" = ?");
    }
    out(" where");
    out(kClauseBreak);
    keyConditions(out);
  }
};

inline constexpr auto kInsert = build<Insert>();
inline constexpr auto kDelete = build<Delete>();
inline constexpr auto kUpdate = build<Update>();

constexpr std::size_t placeholders(std::string_view sql) {
  std::size_t n = 0;
  for (const char c : sql) n += c == '?' ? 1 : 0;
  return n;
}

}  // namespace statement_text

inline constexpr std::string_view kListStatement = "select * from info";
inline constexpr std::string_view kInsertStatement = statement_text::kInsert.view();
inline constexpr std::string_view kDeleteStatement = statement_text::kDelete.view();
inline constexpr std::string_view kUpdateStatement = statement_text::kUpdate.view();

// The parameters of each statement, in the order of its placeholders.
using InsertParams = std::array<std::string_view, kInfoFieldCount>;
using DeleteParams = std::array<std::string_view, kKeyFieldCount>;
using UpdateParams = std::array<std::string_view, kInfoFieldCount + kKeyFieldCount>;
static_assert(statement_text::placeholders(kInsertStatement) == InsertParams().size());
static_assert(statement_text::placeholders(kDeleteStatement) == DeleteParams().size());
static_assert(statement_text::placeholders(kUpdateStatement) == UpdateParams().size());

// The fields of the record, in record order.
inline InsertParams insertParams(const info& record) {
  return valuesOf(record);
}

// The fields of the record key, in key order.
inline DeleteParams deleteParams(const std::array<std::string, kKeyFieldCount>& key) {
  DeleteParams params;
  for (std::size_t k = 0; k < kKeyFieldCount; ++k) params[k] = key[k];
  return params;
}

// The new fields in record order, then the old record key.
inline UpdateParams updateParams(const info_modify& m) {
  UpdateParams params;
  for (std::size_t i = 0; i < kInfoFieldCount; ++i) params[i] = m.*kNewMembers[i];
  for (std::size_t k = 0; k < kKeyFieldCount; ++k) {
    params[kInfoFieldCount + k] = m.*kOldMembers[kKeyFields[k]];
  }
  return params;
}

}  // namespace quorvane::store
