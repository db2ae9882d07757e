/*
 * Validation for command lines, plus the two Command members that need more than the header.
 * CheckPropertyName, CheckValue and CheckPairs throw std::invalid_argument before anything is
 * sent. Properties checks the pair counts and every name before the first Param. Run sends the
 * finished line under the connection lock and then checks the error line.
 */
#include "commands/command.h"

#include <stdexcept>

#include "core/protocol.h"

namespace velmoran::detail {

void CheckPropertyName(std::string_view name) {
  if (name.empty()) throw std::invalid_argument("Property name is empty");
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // u < 0x20 covers NUL, tab, CR and LF. A blank, "=", "|" or "\\" in an unescaped name would
    // split or end its token.
    if (u < 0x20 || u == 0x7F || c == ' ' || c == '=' || c == '|' || c == '\\')
      throw std::invalid_argument("Property name \"" + std::string(name) +
                                  "\" holds a blank, control character, \"=\", \"|\" or \"\\\"");
  }
}

void CheckValue(std::string_view key, std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    throw std::invalid_argument("The value of " + std::string(key) + " must not contain a NUL character");
  if (const std::size_t bad = InvalidUtf8At(value); bad != std::string_view::npos)
    throw std::invalid_argument("The value of " + std::string(key) + " is not valid UTF-8 (at byte " +
                                std::to_string(bad) + ")");
}

void CheckPairs(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  if (names.size() != values.size())
    throw std::invalid_argument("Property names and values differ in number (" + std::to_string(names.size()) +
                                " names, " + std::to_string(values.size()) + " values)");
}

Command& Command::Properties(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  CheckPairs(names, values);
  for (const std::string& name : names) CheckPropertyName(name);
  for (std::size_t i = 0; i < names.size(); ++i) Param(names[i], values[i]);
  return *this;
}

void Command::Run() {
  const auto lock = c_.Lock();  // the check, and the permission look-up it may make, belong to the call
  c_.SendCommand(line_, true, true);
  TError error;
  c_.CheckError(error);
}

}  // namespace velmoran::detail
