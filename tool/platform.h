// The few system services the program needs, one implementation per platform
// (platform_windows.cpp, platform_posix.cpp). All text is UTF-8.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ini.h"

namespace velmoran::tool {

// Raised when the clipboard cannot be set; the message says why.
class TClipboardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The line break of the platform's console text.
extern const std::string_view kLineBreak;

// The desktop client's "clientquery.ini", located from the environment.
std::string SettingsFilePath();

// Reads `key` of `section` from an ini file, saying why when there is no value.
IniLookup ReadIniString(const std::string& path, const std::string& section, const std::string& key);

// Replaces the clipboard's content with `text` as Unicode text. Raises TClipboardError.
void SetClipboardText(const std::string& text);

// Wine, unlike Windows, empties the clipboard when the program that set it ends. There the
// program leaves a copy of itself running that sets the clipboard and keeps it until another
// program takes it over (as xclip does on X11); the copy is started with this first argument.
inline constexpr std::string_view kHoldClipboardArg = "--hold-clipboard";

// The body of that copy, given the arguments after kHoldClipboardArg; returns the exit status.
int HoldClipboard(const std::vector<std::string>& args);

// Writes `text` to standard output so that every character arrives intact, also on a
// console that does not use UTF-8.
void WriteStdout(std::string_view text);

// "<folder>TS3Client<delim>clientquery.ini", with `delim` put after the folder unless it
// already ends in one (an empty folder thus gives the root).
inline std::string SettingsPathUnder(std::string folder, char delim) {
  if (folder.empty() || folder.back() != delim) folder += delim;
  return folder + "TS3Client" + delim + "clientquery.ini";
}

}  // namespace velmoran::tool
