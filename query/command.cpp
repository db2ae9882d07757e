/*
 * Fills in the Command class of command.h: Properties checks all of its input before it appends
 * anything, and Run hands the finished line to the connection and then checks the reply. The free
 * helpers cut UTF-8 text to a count of characters and split comma-separated id lists.
 */
#include "command.h"

#include <stdexcept>

#include "fields.h"

namespace velmoran::detail {

void CheckPropertyName(std::string_view name) {
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ' ' || c == '=' || c == '|' || c == '\\')
      throw std::invalid_argument("Property name \"" + std::string(name) +
                                  "\" holds a blank, control character, \"=\", \"|\" or \"\\\"");
  }
}

void CheckPairs(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  if (names.size() != values.size())
    throw std::invalid_argument("Property names and values differ in number (" + std::to_string(names.size()) +
                                " names, " + std::to_string(values.size()) + " values)");
}

Command& Command::Properties(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  CheckPairs(names, values);
  // Every name is checked before the first pair is appended, so a throw leaves line_ exactly as it
  // was.
  for (const std::string& name : names) CheckPropertyName(name);
  for (std::size_t i = 0; i < names.size(); ++i) line_ += c_.FormatParam(names[i], values[i]);
  return *this;
}

void Command::Run() {
  c_.SendCommand(line_, true, true);
  TError error;
  c_.CheckError(error);
}

std::string CutToChars(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Only lead bytes are counted. For "héllo" with max_chars 2, the third lead byte, at index 3,
    // cuts the text to "hé", and text that is already short enough is returned whole.
    if (chars++ == max_chars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::vector<std::int64_t> ParseIdList(std::string_view text) {
  std::vector<std::int64_t> ids;
  if (text.empty()) return ids;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Each piece goes through ParseInt32, so an id is read as a 32-bit value before it is widened;
    // the text "5,7" gives {5, 7}.
    ids.push_back(static_cast<std::int64_t>(ParseInt32(piece)));
    if (comma == std::string_view::npos) return ids;
    start = comma + 1;
  }
}

}  // namespace velmoran::detail
