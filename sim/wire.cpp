/*
 * Parses received command lines into a lowercased word, the raw argument text, "|"-separated
 * parameter rows and "-option" flags, and builds reply text from rows of key=value tokens.
 * Command::Parse splits off the word at the first blank, then cuts the arguments at each "|" and
 * hands every piece to ParseRow, which fills one row map and the option set shared by all rows.
 * The Command accessors read the first row, while Row(i) fills a later row in from it. Reply
 * gathers rows per data line, and Finish joins them with "|" and LF CR before appending the ok
 * error line. ContainsNoCase and Like give case-insensitive matching.
 */
#include "wire.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include <velmoran/text.h>

#include "errors.h"

namespace velmoran::sim::detail {

namespace {

// Splits on single blanks, so a run of blanks yields empty tokens, which are skipped; `pos <=
// size` lets the last token be read, and `pos` becomes size + 1 after it. A value is cut at the
// first "=", so "k=a=b" stores k as Unescape("a=b"). A repeated key=value overwrites ("a=1 a=2"
// keeps "2"), while a bare word never replaces an existing value ("b=3 b" keeps "3").
void ParseRow(std::string_view text, ParamRow& row, std::set<std::string>& options) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view token = text.substr(pos, end - pos);
    if (!token.empty()) {
      const std::size_t eq = token.find('=');
      // A lone "-" fails the size check and is stored as a bare key, and "-x=1" contains "=" so it
      // becomes the key "-x".
      if (eq == std::string_view::npos && token.size() > 1 && token[0] == '-') {
        options.emplace(token.substr(1));
      } else if (eq == std::string_view::npos) {
        row.emplace(std::string(token), std::string());
      } else {
        row.insert_or_assign(std::string(token.substr(0, eq)), velmoran::Unescape(token.substr(eq + 1)));
      }
    }
    pos = end + 1;
  }
}

}  // namespace

// Lowercasing is byte-wise, and a line without a blank is all word with empty raw_args_. The loop
// always adds at least one row, even for empty arguments, which is what lets the accessors use
// rows_.front(). Example: "clientmove clid=1|clid=2 cid=5" gives the word "clientmove" and the
// rows {clid=1} and {clid=2, cid=5}.
Command Command::Parse(std::string_view line) {
  Command c;
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  c.word_.reserve(word.size());
  for (const char ch : word) c.word_ += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (space != std::string_view::npos) c.raw_args_ = std::string(line.substr(space + 1));
  // This view points into c's own string and is used only before the return.
  const std::string_view args = c.raw_args_;
  std::size_t pos = 0;
  while (true) {
    const std::size_t bar = args.find('|', pos);
    c.rows_.emplace_back();
    ParseRow(args.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos), c.rows_.back(),
             c.options_);
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return c;
}

// Starts from a copy of row i and uses emplace, so row i's own values win and the first row only
// fills gaps; with the rows above, Row(1) is {cid=5, clid=2}. at() throws std::out_of_range when i
// >= RowCount().
ParamRow Command::Row(std::size_t i) const {
  ParamRow row = rows_.at(i);
  if (i > 0)
    for (const auto& [key, value] : rows_.front()) row.emplace(key, value);
  return row;
}

std::optional<std::string> Command::Find(std::string_view key) const {
  const auto it = rows_.front().find(key);
  if (it == rows_.front().end()) return std::nullopt;
  return it->second;
}

std::string Command::Str(std::string_view key) const { return RowStr(rows_.front(), key); }

std::string Command::StrOr(std::string_view key, std::string_view fallback) const {
  const auto it = rows_.front().find(key);
  return it == rows_.front().end() ? std::string(fallback) : it->second;
}

std::int64_t Command::Int(std::string_view key) const { return RowInt(rows_.front(), key); }

// The fallback is used only when the key is absent; a present value that is not a number still
// throws through ToInt.
std::int64_t Command::IntOr(std::string_view key, std::int64_t fallback) const {
  const auto it = rows_.front().find(key);
  return it == rows_.front().end() ? fallback : ToInt(it->second);
}

// from_chars accepts a leading "-" but no "+" or blanks; trailing characters and values outside
// int64 are both errors. "9223372036854775807" parses, while "9223372036854775808" and "12x"
// throw.
std::int64_t ToInt(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) throw QueryError{kConvertError};
  return value;
}

std::string RowStr(const ParamRow& row, std::string_view key) {
  const auto it = row.find(key);
  if (it == row.end()) throw QueryError{kParameterNotFound};
  return it->second;
}

std::int64_t RowInt(const ParamRow& row, std::string_view key) { return ToInt(RowStr(row, key)); }

// Keys are written as they stand and only the value is escaped; a blank goes between tokens, never
// before the first one.
Row& Row::Str(std::string_view key, std::string_view value) {
  if (!text_.empty()) text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += velmoran::Escape(value);
  return *this;
}

Row& Row::Int(std::string_view key, std::int64_t value) {
  if (!text_.empty()) text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += std::to_string(value);
  return *this;
}

Row& Row::Float(std::string_view key, double value) {
  char buffer[64];
  // Always four decimals: 1.5 becomes "1.5000".
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  if (!text_.empty()) text_ += ' ';
  text_ += key;
  text_ += '=';
  text_ += buffer;
  return *this;
}

Row& Row::Raw(std::string_view token) {
  if (!text_.empty()) text_ += ' ';
  text_ += token;
  return *this;
}

Row& Reply::AddRow() {
  if (lines_.empty()) lines_.emplace_back();
  return lines_.back().emplace_back();
}

// A line opened by NewLine but given no rows does not count, so Empty is also true when every line
// is empty.
bool Reply::Empty() const {
  for (const auto& line : lines_)
    if (!line.empty()) return false;
  return true;
}

// Empty lines are skipped so that a stray NewLine writes no blank line. Rows [[a,b],[],[c]] give
// "a|b\n\rc\n\r" followed by the ok error line.
std::string Reply::Finish() const {
  std::string out;
  for (const auto& line : lines_) {
    if (line.empty()) continue;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) out += '|';
      out += line[i].Text();
    }
    out += "\n\r";
  }
  out += ErrorLine(kOk);
  return out;
}

// Tokens always come in the order msg, failed_permid, extra_msg. For example, ErrorLine(N, 12)
// gives "error id=N msg=<escaped usual text> failed_permid=12\n\r".
std::string ErrorLine(int id, std::int64_t failed_permid, std::string_view extra_msg, std::string_view msg) {
  std::string line = "error id=" + std::to_string(id) + " msg=" + velmoran::Escape(msg.empty() ? ErrorMessage(id) : msg);
  if (failed_permid >= 0) line += " failed_permid=" + std::to_string(failed_permid);
  if (!extra_msg.empty()) line += " extra_msg=" + velmoran::Escape(extra_msg);
  return line + "\n\r";
}

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// A plain scan of every start position. An empty needle matches anything, and the loop bound keeps
// a needle longer than the haystack from underflowing.
bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && Lower(haystack[i + j]) == Lower(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// match[j] holds whether the first j text characters match the pattern prefix read so far. There
// is no escape, so "%" and "_" cannot be matched literally. Example: text "Ab", pattern "a%": the
// start is [T,F,F]; after "a" it is [F,T,F] (case-insensitive); after "%" it is [F,T,T], so
// match[2] is true. An empty pattern matches only empty text.
bool Like(std::string_view text, std::string_view pattern) {
  // Dynamic programming over pattern prefixes: text length times pattern length, whatever the pattern.
  std::vector<bool> match(text.size() + 1, false), next(text.size() + 1);
  match[0] = true;
  for (const char p : pattern) {
    if (p == '%') {
      bool any = false;
      // A running OR: "%" can end at j if any earlier position matched, which covers an empty run
      // too.
      for (std::size_t j = 0; j <= text.size(); ++j) next[j] = any = any || match[j];
    } else {
      // Any other pattern character consumes exactly one text character, so nothing can match zero
      // characters.
      next[0] = false;
      for (std::size_t j = 1; j <= text.size(); ++j)
        next[j] = match[j - 1] && (p == '_' || Lower(p) == Lower(text[j - 1]));
    }
    // After the swap, next holds stale values, but every entry is rewritten on the next character.
    match.swap(next);
  }
  return match[text.size()];
}

}  // namespace velmoran::sim::detail
