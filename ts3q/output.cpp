/*
 * Turns the server's data lines into Tables of typed Cells and renders a Table as aligned text,
 * JSON or CSV. Table::At grows columns and rows on demand, so every row holds one cell per column,
 * and each cell's kind comes from KindOfKey (its key's entry in records::kRecordKeys) or from the
 * MakeCell overload that built it. CellJson uses that kind to emit JSON numbers, booleans or
 * arrays, falling back to the plain text when the text does not parse. Text output counts width in
 * UTF-8 code points and cuts lines to the terminal width given.
 */
#include "output.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <numeric>

#include <velmoran/text.h>

#include "copy_uids.h"  // ShowControls

namespace ts3q {

// A linear search; a key not in records::kRecordKeys is text, so its JSON value stays a string.
Kind KindOfKey(std::string_view key) {
  for (const KeyKind& k : records::kRecordKeys)
    if (k.key == key) return k.kind;
  return Kind::kText;
}

std::vector<std::string_view> RecordKeys() {
  std::vector<std::string_view> keys;
  for (const KeyKind& k : records::kRecordKeys) keys.push_back(k.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The index is taken before push_back, which may invalidate `it`; for a new column it equals the
// old column count, the new column's place. Example: columns {a} and one row, At(2, "b") gives
// columns {a, b}, three rows of two cells each, and returns rows[2][1].
Cell& Table::At(std::size_t row, const std::string& column) {
  auto it = std::find(columns.begin(), columns.end(), column);
  const std::size_t index = static_cast<std::size_t>(it - columns.begin());
  if (it == columns.end()) columns.push_back(column);
  if (rows.size() <= row) rows.resize(row + 1);
  for (auto& r : rows) r.resize(columns.size());
  return rows[row][index];
}

// Rows are split at '|' and tokens at single spaces; empty tokens from doubled spaces are skipped.
// Example: "a=1 b|a=2" gives columns a, b; row 0 has a=1 and b present with empty text, row 1 has
// a=2 and no b.
Table TableFromDataLine(std::string_view line) {
  Table table;
  if (line.empty()) return table;
  std::size_t row = 0;
  for (std::size_t start = 0;; ++row) {
    const std::size_t bar = line.find('|', start);
    const std::string_view text = line.substr(start, bar == std::string_view::npos ? bar : bar - start);
    // Running up to text.size() catches the token after the last space; pos = blank + 1 then
    // passes the end and stops the loop.
    for (std::size_t pos = 0; pos <= text.size();) {
      std::size_t blank = text.find(' ', pos);
      if (blank == std::string_view::npos) blank = text.size();
      const std::string_view token = text.substr(pos, blank - pos);
      if (!token.empty()) {
        const std::size_t eq = token.find('=');
        const std::string key(token.substr(0, eq));
        Cell& cell = table.At(row, key);
        cell.present = true;
        cell.kind = KindOfKey(key);
        // A bare key with no '=' is present with empty text; a value is unescaped only after
        // splitting, so escaped spaces and bars cannot split it.
        cell.text = eq == std::string_view::npos ? "" : velmoran::Unescape(token.substr(eq + 1));
      }
      pos = blank + 1;
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return table;
}

namespace {
Cell Number(std::string text) { return {std::move(text), Kind::kNumber, true}; }
}  // namespace

Cell MakeCell(std::int64_t v) { return Number(std::to_string(v)); }
Cell MakeCell(std::uint64_t v) { return Number(std::to_string(v)); }
Cell MakeCell(std::uint16_t v) { return Number(std::to_string(v)); }
Cell MakeCell(std::uint8_t v) { return Number(std::to_string(v)); }
Cell MakeCell(double v) {
  char buffer[64];
  // to_chars writes the shortest form that reads back as the same double, which fits in 64
  // characters.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return Number(std::string(buffer, end));
}
// Stored as the server's "1"/"0", which CellJson turns back into true or false.
Cell MakeCell(bool v) { return {v ? "1" : "0", Kind::kBool, true}; }
Cell MakeCell(const std::string& v) { return {v, Kind::kText, true}; }
// Ids are joined with commas, e.g. {3, 7} gives "3,7"; an empty vector gives empty text, which
// CellJson shows as [].
Cell MakeCell(const std::vector<std::int64_t>& v) {
  std::string text;
  for (const std::int64_t id : v) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return {text, Kind::kIdList, true};
}

namespace {

// The number `text` holds as a whole, or null.
nlohmann::ordered_json NumberJson(std::string_view text) {
  // Empty text is null, not zero.
  if (text.empty()) return nullptr;
  const char* first = text.data();
  const char* last = first + text.size();
  std::int64_t i = 0;
  // int64 first, then uint64 for values above the signed range, then double; the whole text must
  // be consumed, so "12ab" is null.
  if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last) return i;
  std::uint64_t u = 0;
  if (auto [p, ec] = std::from_chars(first, last, u); ec == std::errc() && p == last) return u;
  double d = 0;
  // from_chars accepts "inf" and "nan", which JSON cannot hold, so non-finite values count as no
  // number.
  if (auto [p, ec] = std::from_chars(first, last, d); ec == std::errc() && p == last && std::isfinite(d)) return d;
  return nullptr;
}

}  // namespace

// Any text that does not fit its kind comes out as a JSON string, so no value is lost.
nlohmann::ordered_json CellJson(const Cell& cell) {
  switch (cell.kind) {
    case Kind::kNumber:
      if (nlohmann::ordered_json n = NumberJson(cell.text); !n.is_null()) return n;
      break;
    case Kind::kBool:
      if (cell.text == "1" || cell.text == "0") return cell.text == "1";
      break;
    case Kind::kIdList: {
      nlohmann::ordered_json ids = nlohmann::ordered_json::array();
      std::size_t start = 0;
      while (!cell.text.empty()) {
        const std::size_t comma = cell.text.find(',', start);
        // Example: "3,7" gives [3, 7]; "3,,7" has an empty element, which is null, so the whole
        // text is returned as a string instead.
        nlohmann::ordered_json n = NumberJson(std::string_view(cell.text).substr(start, comma == std::string::npos ? comma : comma - start));
        if (n.is_null()) return cell.text;
        ids.push_back(n);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return ids;
    }
    case Kind::kText:
      break;
  }
  return cell.text;
}

// Absent cells are left out of each object, and keys keep the column order because ordered_json is
// used.
nlohmann::ordered_json TableJson(const Table& table) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& row : table.rows) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t c = 0; c < row.size(); ++c)
      if (row[c].present) object[table.columns[c]] = CellJson(row[c]);
    array.push_back(std::move(object));
  }
  return array;
}

std::size_t TextWidth(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), i.e. one per code point;
  // wide characters still count as one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string CutText(const std::string& text, std::size_t width) {
  if (TextWidth(text) <= width) return text;
  if (width == 0) return "";
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Keeps width - 1 whole code points and marks the cut with '~', never splitting a multibyte
    // sequence. Example: "abcdef" at width 4 gives "abc~".
    if (chars++ == width - 1) return text.substr(0, i) + "~";
  }
  return text;
}

std::string CsvField(std::string_view text) {
  // Only fields holding a comma, quote, CR or LF are quoted, and inner quotes are doubled: a"b
  // becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

std::string Pad(const std::string& text, std::size_t width) {
  const std::size_t w = TextWidth(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

// A value as the terminal shows it: no control character gets through.
std::string Shown(const Cell& cell) { return velmoran::tool::ShowControls(cell.text); }

// A single record prints one "key  value" line per present cell, keys padded to the longest key;
// trailing blanks from an empty value are trimmed.
void RenderSingle(const Table& table, std::ostream& out, std::size_t width) {
  std::size_t key_width = 0;
  for (const auto& c : table.columns) key_width = std::max(key_width, TextWidth(c));
  for (const auto& row : table.rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (!row[c].present) continue;
      std::string line = Pad(table.columns[c], key_width) + "  " + Shown(row[c]);
      if (width) line = CutText(line, width);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
}

void RenderTable(const Table& table, std::ostream& out, std::size_t width) {
  if (table.single) return RenderSingle(table, out, width);
  const std::size_t n = table.columns.size();
  if (n == 0) return;
  std::vector<std::vector<std::string>> shown(table.rows.size(), std::vector<std::string>(n));
  std::vector<std::size_t> widths(n);
  for (std::size_t c = 0; c < n; ++c) widths[c] = TextWidth(table.columns[c]);
  for (std::size_t r = 0; r < table.rows.size(); ++r)
    for (std::size_t c = 0; c < n; ++c) {
      shown[r][c] = Shown(table.rows[r][c]);
      widths[c] = std::max(widths[c], TextWidth(shown[r][c]));
    }
  // Too wide for the terminal: the widest column gives way first, down to a few characters.
  constexpr std::size_t kNarrowest = 6;
  // The sum of column widths plus two spaces between each pair of columns.
  const auto total = [&] { return std::accumulate(widths.begin(), widths.end(), std::size_t{0}) + 2 * (n - 1); };
  // Example: widths {10, 30, 4} total 48; at width 40 the widest loses min(24, 8) = 8 and becomes
  // 22, making the total 40. When no column is wider than kNarrowest the loop stops and the line
  // cut below does the rest.
  while (width && total() > width) {
    auto widest = std::max_element(widths.begin(), widths.end());
    if (*widest <= kNarrowest) break;
    *widest -= std::min(*widest - kNarrowest, total() - width);
  }
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < n; ++c) {
      if (c) text += "  ";
      const std::string cut = CutText(cells[c], widths[c]);
      // The last column is not padded, so lines carry no trailing blanks.
      text += c + 1 < n ? Pad(cut, widths[c]) : cut;
    }
    if (width) text = CutText(text, width);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  line(table.columns);
  for (const auto& cells : shown) line(cells);
}

}  // namespace

void Render(const Table& table, Format format, std::ostream& out, std::size_t width) {
  switch (format) {
    case Format::kJson:
      // Invalid UTF-8 from the server is replaced instead of making dump throw; ensure_ascii is
      // off, so other characters are written as they are.
      out << TableJson(table).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
      return;
    case Format::kCsv: {
      // CSV writes each cell's text unchanged, without control-character escaping, and ends every
      // line with CRLF.
      const auto line = [&](const auto& cells, auto text_of) {
        for (std::size_t c = 0; c < cells.size(); ++c) out << (c ? "," : "") << CsvField(text_of(cells[c]));
        out << "\r\n";
      };
      line(table.columns, [](const std::string& s) -> const std::string& { return s; });
      for (const auto& row : table.rows) line(row, [](const Cell& cell) -> const std::string& { return cell.text; });
      return;
    }
    case Format::kTable:
    // Raw output renders here as the text table does.
    case Format::kRaw:
      RenderTable(table, out, width);
      return;
  }
}

}  // namespace ts3q
