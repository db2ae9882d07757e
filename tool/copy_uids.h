// The parts of ts3-copy-uids that need neither a connection nor the system: the command
// line, the clipboard text and the failure output.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ini.h"

namespace velmoran::tool {

// The desktop client's query port.
inline constexpr std::uint16_t kDefaultPort = 25639;

// Where in the desktop client's settings file the API key is.
inline constexpr const char* kSettingsSection = "General";
inline constexpr const char* kApiKeyName = "api_key";

struct Options {
  std::string host = "localhost";
  std::uint16_t port = kDefaultPort;
  bool print = false;  // identifiers to stdout instead of the clipboard
  bool help = false;
};

// A command line that cannot be run; the message names the offending argument.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A port number from 1 to 65535, digits only. Raises TUsageError.
std::uint16_t ParsePort(const std::string& text);

// Parses the arguments after the program name. Raises TUsageError.
Options ParseOptions(const std::vector<std::string>& args);

// The --help text; `settings_path` is where the API key is looked up.
std::string UsageText(const std::string& settings_path);

// `text` with every control character written out, so that what comes from a server or a
// file can neither drive the terminal nor break a line: C0 controls and DEL as \r, \n, \t or
// \xNN (\x1B for ESC), C1 controls and the Unicode line and paragraph separators as \uNNNN,
// and a byte that is not UTF-8 as \xNN. With `keep_crlf`, CR LF pairs stay (messages that
// are ours use them between their lines). A backslash stays as it is.
std::string ShowControls(std::string_view text, bool keep_crlf = false);

// The identifiers, control characters shown as by ShowControls, with `separator` between
// them: no break before the first or after the last. One identifier is thus never more than
// one line.
std::string JoinIdentifiers(const std::vector<std::string>& uids, std::string_view separator = "\r\n");

// A type name as the compiler spells it, without namespaces, "class "/"struct " or ABI
// tags: "velmoran::TTS3Error" gives "TTS3Error".
std::string ShortClassName(std::string_view type_name);

// "<class name>: <message>" for an exception. What the server or the system put into the
// message is shown as by ShowControls; the line breaks of the library's own German messages
// stay.
std::string FailureLine(const std::exception& error);

// The line printed after a refused "auth" when no API key was read from `path` (which is
// named, saying why), or "" when there was one.
std::string MissingKeyNote(const std::string& path, const IniLookup& lookup);

}  // namespace velmoran::tool
