// Reading command lines and writing reply lines of the query protocol.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::sim::detail {

// One parameter row: key -> unescaped value. A bare word without "=" has an empty value.
using ParamRow = std::map<std::string, std::string, std::less<>>;

// A received command line: its word, its "|"-separated parameter rows and its "-options".
// Rows after the first carry only what changes; Row(i) fills the rest in from the first.
class Command {
 public:
  static Command Parse(std::string_view line);

  const std::string& Word() const { return word_; }
  // The text after the word, as received (for commands that take raw text).
  const std::string& RawArgs() const { return raw_args_; }
  bool Option(std::string_view name) const { return options_.contains(std::string(name)); }
  std::size_t RowCount() const { return rows_.size(); }
  // Row i with the first row's keys filling in what it lacks.
  ParamRow Row(std::size_t i) const;
  const ParamRow& First() const { return rows_.front(); }
  // Row i exactly as received.
  const ParamRow& RawRow(std::size_t i) const { return rows_.at(i); }

  // First-row accessors; the required forms raise QueryError (parameter not found, convert error).
  bool Has(std::string_view key) const { return rows_.front().contains(key); }
  std::optional<std::string> Find(std::string_view key) const;
  std::string Str(std::string_view key) const;
  std::string StrOr(std::string_view key, std::string_view fallback) const;
  std::int64_t Int(std::string_view key) const;
  std::int64_t IntOr(std::string_view key, std::int64_t fallback) const;
  bool Bool(std::string_view key) const { return Int(key) != 0; }
  bool BoolOr(std::string_view key, bool fallback) const { return IntOr(key, fallback ? 1 : 0) != 0; }

 private:
  std::string word_;
  std::string raw_args_;
  std::vector<ParamRow> rows_;
  std::set<std::string> options_;
};

// A decimal integer, or a QueryError (convert error).
std::int64_t ToInt(std::string_view text);
// From a row: required and optional forms, as for Command.
std::string RowStr(const ParamRow& row, std::string_view key);
std::int64_t RowInt(const ParamRow& row, std::string_view key);

// One reply row (or notification body): escaped key=value tokens joined by blanks.
class Row {
 public:
  Row& Str(std::string_view key, std::string_view value);
  Row& Int(std::string_view key, std::int64_t value);
  Row& Flag(std::string_view key, bool value) { return Int(key, value ? 1 : 0); }
  Row& Float(std::string_view key, double value);
  // A token as it stands (already escaped, or a bare word).
  Row& Raw(std::string_view token);
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// A reply's data lines; each line holds rows joined by "|".
class Reply {
 public:
  Row& AddRow();                       // a row in the current data line
  void NewLine() { lines_.emplace_back(); }  // start another data line
  bool Empty() const;
  // The data lines and the closing "error id=0 msg=ok", each ending in LF CR.
  std::string Finish() const;

 private:
  std::vector<std::vector<Row>> lines_;
};

// "error id=N msg=TEXT[ failed_permid=P][ extra_msg=EXTRA]" plus LF CR.
// `msg` replaces the id's usual text when not empty.
std::string ErrorLine(int id, std::int64_t failed_permid = -1, std::string_view extra_msg = {}, std::string_view msg = {});

// Case-insensitive "contains" and SQL LIKE matching ("%" any run, "_" one character).
bool ContainsNoCase(std::string_view haystack, std::string_view needle);
bool Like(std::string_view text, std::string_view pattern);

}  // namespace velmoran::sim::detail
