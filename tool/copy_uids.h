// The parts of ts3-copy-uids that need neither a connection nor the system: the command
// line, the clipboard text and the failure line.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::tool {

// The desktop client's query port.
inline constexpr std::uint16_t kDefaultPort = 25639;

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

// The identifiers with CR LF between them: no break before the first or after the last.
std::string JoinIdentifiers(const std::vector<std::string>& uids);

// A type name as the compiler spells it, without namespaces, "class "/"struct " or ABI
// tags: "velmoran::TTS3Error" gives "TTS3Error".
std::string ShortClassName(std::string_view type_name);

// "<class name>: <message>" for an exception, the message as it stands.
std::string FailureLine(const std::exception& error);

}  // namespace velmoran::tool
