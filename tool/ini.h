// A small reader for one string value of an ini file, where the system offers none.
//
// Follows what the Windows profile functions do for the files the desktop client writes:
// section and key names compare without regard to ASCII case, the first matching key of
// the first matching section wins, lines starting with ';' or '#' are comments, values are
// trimmed and lose one pair of enclosing quotes, CR LF line ends are accepted. The text may
// be UTF-8 (with or without a byte order mark) or UTF-16 with a byte order mark, as Windows
// editors save it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran::tool {

// Values are cut to this many UTF-16 units, like a profile read into a 2048-unit buffer.
inline constexpr std::size_t kMaxIniValueUnits = 2047;

// What looking up one value in a settings file found. Every platform reports this, so the
// program can say why it has no key.
struct IniLookup {
  enum class Outcome {
    kFound,           // `value` is the value (possibly empty)
    kNoFile,          // nothing at the path
    kNotRegularFile,  // a directory, a FIFO, a device...: not read
    kUnreadable,      // `error` says why
    kNoKey,           // the file has no such section or key
  };
  Outcome outcome = Outcome::kNoKey;
  std::string value;  // empty unless found
  std::string error;
};

// The text of a settings file as UTF-8: a UTF-8 byte order mark is dropped, UTF-16 LE or BE
// with a byte order mark is converted (an unpaired surrogate becomes U+FFFD, a last odd byte
// is dropped); anything else is taken as it is.
std::string IniTextToUtf8(std::string_view raw);

// Reads `key` of `section` from the text of an ini file; nullopt when there is no such key.
std::optional<std::string> ReadIniValue(std::string_view content, std::string_view section, std::string_view key);

// Reads `key` of `section` from the file at `path`. Only a regular file is read, and opening
// it never blocks (a FIFO at the path would otherwise hang the program).
IniLookup ReadIniFile(const std::string& path, std::string_view section, std::string_view key);

}  // namespace velmoran::tool
