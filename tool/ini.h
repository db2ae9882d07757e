// A small reader for one string value of an ini file, where the system offers none.
//
// Follows what the Windows profile functions do for the files the desktop client writes:
// section and key names compare without regard to ASCII case, the first matching key of
// the first matching section wins, lines starting with ';' or '#' are comments, values are
// trimmed and lose one pair of enclosing quotes, CR LF line ends and a UTF-8 byte order
// mark are accepted. Anything missing gives empty text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmoran::tool {

// Values are cut to this many UTF-16 units, like a profile read into a 2048-unit buffer.
inline constexpr std::size_t kMaxIniValueUnits = 2047;

// Reads `key` of `section` from the text of an ini file.
std::string ReadIniValue(std::string_view content, std::string_view section, std::string_view key);

// Reads `key` of `section` from the file at `path`; an unreadable file gives empty text.
std::string ReadIniFile(const std::string& path, std::string_view section, std::string_view key);

}  // namespace velmoran::tool
