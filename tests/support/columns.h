// Which columns of a list record a call filled, by name: a failure names the column at fault.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace velmoran::testing {

struct Column {
  const char* name;
  std::size_t rows;
};

// A column of `record` under its field name.
#define VELMORAN_COLUMN(record, field) \
  ::velmoran::testing::Column { #field, (record).field.size() }

// The names of the columns that hold anything, in the order given. A column holding other
// than `rows` entries is named with its count, e.g. "channel_topic (2 rows)".
inline std::vector<std::string> FilledColumns(std::initializer_list<Column> columns, std::size_t rows = 1) {
  std::vector<std::string> filled;
  for (const Column& column : columns) {
    if (column.rows == 0) continue;
    filled.emplace_back(column.name);
    if (column.rows != rows) filled.back() += " (" + std::to_string(column.rows) + " rows)";
  }
  return filled;
}

}  // namespace velmoran::testing
