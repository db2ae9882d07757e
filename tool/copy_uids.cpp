#include "copy_uids.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__) || defined(__clang__)
#include <cxxabi.h>
#define VELMORAN_HAVE_CXXABI 1
#endif

namespace velmoran::tool {
namespace {

std::string Demangle(const char* name) {
#ifdef VELMORAN_HAVE_CXXABI
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  if (status == 0 && plain) return plain.get();
#endif
  return name;
}

}  // namespace

std::uint16_t ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > 65535)
    throw TUsageError("invalid port '" + text + "': expected a number from 1 to 65535");
  return static_cast<std::uint16_t>(value);
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const bool takes_value = name == "--host" || name == "--port";
    const bool is_switch = name == "--help" || name == "-h" || name == "--print";
    if (!takes_value && !is_switch)
      throw TUsageError((name.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") + name + "'");
    if (takes_value && !has_value) {
      if (i + 1 == args.size()) throw TUsageError("option " + name + " needs a value");
      value = args[++i];
    } else if (!takes_value && has_value) {
      throw TUsageError("option " + name + " takes no value");
    }

    if (name == "--print") {
      options.print = true;
    } else if (name == "--host") {
      if (value.empty()) throw TUsageError("option --host needs a host name or address");
      options.host = value;
    } else if (name == "--port") {
      options.port = ParsePort(value);
    } else {
      options.help = true;
    }
  }
  return options;
}

std::string UsageText(const std::string& settings_path) {
  return "Usage: ts3-copy-uids [--print] [--host HOST] [--port PORT]\n"
         "\n"
         "Copies the unique identifiers of all clients on the server that the TS3 desktop\n"
         "client is connected to onto the clipboard, one per line. The API key comes from\n"
         "section [General], key api_key, of\n"
         "  " + settings_path + "\n"
         "\n"
         "Options:\n"
         "  --print       write the identifiers to standard output instead, one per line\n"
         "  --host HOST   host of the client query port (default: localhost)\n"
         "  --port PORT   client query port, 1-65535 (default: " + std::to_string(kDefaultPort) + ")\n"
         "  -h, --help    show this text\n"
         "\n"
         "A failure is printed as \"<error class>: <message>\" on standard output. The exit\n"
         "status is 0 in either case; it is 2 for a wrong command line.\n";
}

std::string JoinIdentifiers(const std::vector<std::string>& uids) {
  std::string text;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += uids[i];
  }
  return text;
}

std::string ShortClassName(std::string_view type_name) {
  for (const std::string_view prefix : {"class ", "struct "})
    if (type_name.substr(0, prefix.size()) == prefix) type_name.remove_prefix(prefix.size());

  std::string name;
  int depth = 0;
  for (std::size_t i = 0; i < type_name.size(); ++i) {
    const char c = type_name[i];
    if (depth == 0 && type_name.substr(i, 5) == "[abi:") {
      const std::size_t close = type_name.find(']', i);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (depth == 0 && type_name.substr(i, 2) == "::") {
      name.clear();
      ++i;
      continue;
    }
    if (c == '<') ++depth;
    if (c == '>') --depth;
    name += c;
  }
  return name;
}

std::string FailureLine(const std::exception& error) {
  return ShortClassName(Demangle(typeid(error).name())) + ": " + error.what();
}

}  // namespace velmoran::tool
