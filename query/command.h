// Building and running command lines: the shared shape of every command method.
// Internal to the library.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <velmoran/VelmoranTS3A.h>

namespace velmoran::detail {

// The parts of the connection that command methods read in place.
struct Access {
  static std::string_view DataLine(const TVelmoranTS3& c) { return c.DataLine(); }
  static const std::vector<std::string_view>& ReplyLines(const TVelmoranTS3& c) { return c.reply_lines_; }
};

// Text that goes out as it stands must not end the line: CR or LF would start another command.
inline bool HasLineBreak(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// Property names go out unescaped, so one that could end its token or the line is refused.
void CheckPropertyName(std::string_view name);
// Names and values are sent as pairs: both arrays must have the same length.
void CheckPairs(const std::vector<std::string>& names, const std::vector<std::string>& values);

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

template <Integer T>
std::string Decimal(T value) {
  if constexpr (std::is_signed_v<T>)
    return std::to_string(static_cast<long long>(value));
  else
    return std::to_string(static_cast<unsigned long long>(value));
}

// One command line: the command word, then parameters in order, then option words.
// Values go through the connection's FormatParam, so an override of it is honoured.
class Command {
 public:
  Command(TVelmoranTS3& connection, std::string_view word) : c_(connection), line_(word) {}

  Command& Param(std::string_view key, std::string_view value) {
    line_ += c_.FormatParam(key, value);
    return *this;
  }
  template <Integer T>
  Command& Param(std::string_view key, T value) {
    return Param(key, std::string_view(Decimal(value)));
  }
  // Booleans go out as "1" or "0"; a distinct name keeps string literals away from bool.
  Command& Flag(std::string_view key, bool value) { return Param(key, value ? "1" : "0"); }
  // " -uid" and the like, when `on`.
  Command& Option(std::string_view word, bool on) {
    if (on) line_.append(" -").append(word);
    return *this;
  }
  // Name/value pairs, names checked and sent as they are.
  Command& Properties(const std::vector<std::string>& names, const std::vector<std::string>& values);
  // Appended as it stands.
  Command& Raw(std::string_view text) {
    line_ += text;
    return *this;
  }

  // Sends the line, waits for the reply and checks its error line.
  void Run();

 private:
  TVelmoranTS3& c_;
  std::string line_;
};

// "|key=v1|key=v2..." without the first bar: the id lists of move, kick, delete and the like.
template <class T>
std::string JoinedList(const TVelmoranTS3& c, std::string_view key, const std::vector<T>& items) {
  std::string out;
  for (const T& item : items) {
    if (!out.empty()) out += '|';
    out.append(key).append("=");
    if constexpr (std::is_same_v<T, std::string>)
      out += c.Escape(item);
    else
      out += c.Escape(Decimal(item));
  }
  return out;
}

// "word key=N": the command and target that a property setter hands to ExecuteWithParam(s).
template <Integer T>
std::string WithTarget(const TVelmoranTS3& c, std::string_view word, std::string_view key, T id) {
  return std::string(word) + c.FormatParam(key, Decimal(id));
}

}  // namespace velmoran::detail
