// Building and running command lines: the shared shape of every command method.
// Internal to the library.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <string_view>
#include <vector>

#include <velmoran/VelmoranTS3A.h>

namespace velmoran::detail {

// The reply of a command that ran and passed its error check. It holds the connection for this
// thread until the method has read what it needs, so that no other thread's command can
// replace the reply in between.
class Reply {
 public:
  Reply(TVelmoranTS3& connection, TConnectionLock lock) : c(connection), lock_(std::move(lock)) {}

  // Through the connection's virtual members, so every override is honoured.
  std::string DataLine() const { return c.LastDataLine(); }
  // The data line for reading in place: the class's own line when no subclass can override
  // LastDataLine (a long list is not copied), else LastDataLine's copy, kept in `storage`.
  std::string_view DataLineInPlace(std::string& storage) const {
    if (typeid(c) == typeid(TVelmoranTS3)) return c.LastDataLineView();
    storage = c.LastDataLine();
    return storage;
  }
  std::int64_t Int(std::string_view key) const { return c.GetInt64(key); }
  std::string Text(std::string_view key) const { return c.GetString(key); }

  TVelmoranTS3& c;

 private:
  TConnectionLock lock_;
};

// Text that goes out as it stands must not end the line: CR or LF would start another command.
inline bool HasLineBreak(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// A value must be text the server reads back as the caller meant it: valid UTF-8, no NUL.
void CheckValue(std::string_view key, std::string_view value);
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
    CheckValue(key, value);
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
  // The same, for a command whose reply is read afterwards.
  [[nodiscard]] Reply Get() {
    auto lock = c_.Lock();
    Run();
    return Reply(c_, std::move(lock));
  }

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
