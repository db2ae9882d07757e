// What ts3q prints: replies and records as rows of named cells, shown as an aligned table,
// JSON, CSV, or the reply's lines as received.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>
#include <velmoran/events.h>
#include <velmoran/records.h>
#include <velmoran/rows.h>

namespace ts3q {

// The kind of value a reply key holds, as the library's records declare it.
enum class Kind { kText, kNumber, kBool, kIdList };

struct KeyKind {
  std::string_view key;
  Kind kind;
};

namespace records {
using namespace velmoran;
#include "record_fields.inc"
}  // namespace records

// The kind the records give `key`; text for a key no record has.
Kind KindOfKey(std::string_view key);
// Every key the records know, sorted, for completion.
std::vector<std::string_view> RecordKeys();

struct Cell {
  std::string text;  // unescaped
  Kind kind = Kind::kText;
  bool present = false;
};

struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;  // one cell per column
  bool single = false;                  // one object (serverinfo): shown as key and value lines
  // The cell of `column` in `row`, added when new.
  Cell& At(std::size_t row, const std::string& column);
};

enum class Format { kTable, kJson, kCsv, kRaw };

// The rows of a reply's data line: "a=1 b=2|a=3 b=4", values unescaped.
Table TableFromDataLine(std::string_view line);

Cell MakeCell(std::int64_t v);
Cell MakeCell(std::uint64_t v);
Cell MakeCell(std::uint16_t v);
Cell MakeCell(std::uint8_t v);
Cell MakeCell(double v);
Cell MakeCell(bool v);
Cell MakeCell(const std::string& v);
Cell MakeCell(const std::vector<std::int64_t>& v);

// A record as a table: a list record (rows.h) gives one row per entry and the columns the
// call filled; any other record gives one object.
template <class R>
Table TableFromRecord(const R& record) {
  Table table;
  if constexpr (velmoran::ListRecord<R>) {
    const std::size_t rows = velmoran::RowCount(record);
    table.rows.resize(rows);
    records::VisitRecord(record, [&](const char* name, const auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (requires { typename M::value_type; } && !std::is_same_v<M, std::string>) {
        if (!velmoran::Filled(record, member)) return;  // an option the call did not ask for
        for (const velmoran::TRow row : velmoran::EachRow(record)) {
          if constexpr (std::is_same_v<M, std::vector<bool>>)
            table.At(row.Index(), name) = MakeCell(static_cast<bool>(row.At(member)));
          else
            table.At(row.Index(), name) = MakeCell(row.At(member));
        }
        if (rows == 0) table.columns.push_back(name);
      }
    });
  } else {
    table.single = true;
    table.rows.resize(1);
    records::VisitRecord(record, [&](const char* name, const auto& member) { table.At(0, name) = MakeCell(member); });
  }
  return table;
}

// A cell as JSON: numbers as numbers where the kind says so and the text is one.
nlohmann::ordered_json CellJson(const Cell& cell);
// The rows as an array of objects (cells a row lacks are left out).
nlohmann::ordered_json TableJson(const Table& table);

// Writes `table` in `format` (not kRaw). `width` cuts a table's lines to that many
// characters; 0 leaves them whole.
void Render(const Table& table, Format format, std::ostream& out, std::size_t width);

// `text` cut to `width` characters (not bytes), ending in "~" when cut.
std::string CutText(const std::string& text, std::size_t width);
// Characters (not bytes) of a UTF-8 text.
std::size_t TextWidth(std::string_view text);
// A CSV field, quoted when it needs to be.
std::string CsvField(std::string_view text);

}  // namespace ts3q
