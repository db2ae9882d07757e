/*
 * Turns the ts3-copy-uids command line into Options, builds the help text, and renders anything
 * from the server, a file or an exception as text that cannot drive the terminal. ShowControls
 * does the escaping, and JoinIdentifiers, UsageText, MissingKeyNote and FailureLine all pass
 * outside text through it. FailureLine demangles the exception's runtime type where cxxabi exists,
 * shortens it with ShortClassName and adds ShownMessage, which rebuilds the library's errors so
 * that only the server's fields are escaped.
 */
#include "copy_uids.h"

#include <velmoran/errors.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__) || defined(__clang__)
#include <cxxabi.h>
#define VELMORAN_HAVE_CXXABI 1
#endif

namespace velmoran::tool {
namespace {

// A zero status with a buffer gives the readable name, and the unique_ptr frees that buffer with
// std::free. Any failure, or a compiler without cxxabi, returns the name as given.
std::string Demangle(const char* name) {
#ifdef VELMORAN_HAVE_CXXABI
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  if (status == 0 && plain) return plain.get();
#endif
  return name;
}

// The message of an exception, shown safely (see FailureLine).
std::string ShownMessage(const std::exception& error) {
  // The library's messages put the server's texts between lines of their own: built again
  // from the record, with only those texts shown escaped.
  if (const auto* refused = dynamic_cast<const TTS3Error*>(&error)) {
    TError shown = refused->Error;
    shown.msg = ShowControls(shown.msg);
    shown.command_name = ShowControls(shown.command_name);
    shown.failed_permission = ShowControls(shown.failed_permission);
    return TTS3Error(shown).what();
  }
  if (const auto* refused = dynamic_cast<const TTS3FtInitError*>(&error)) {
    TFtInitError shown = refused->Error;
    shown.msg = ShowControls(shown.msg);
    return TTS3FtInitError(shown).what();
  }
  // A timeout's message keeps its CR LF pairs. Any other exception's message is escaped whole,
  // line breaks included.
  if (dynamic_cast<const TTimeoutError*>(&error)) return ShowControls(error.what(), true);
  return ShowControls(error.what());
}

}  // namespace

// from_chars for an unsigned type takes neither a sign nor blanks, and stop != end rejects
// trailing text. "80" gives 80, while "80x", "+80", "0" and "70000" each raise TUsageError.
std::uint16_t ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > 65535)
    throw TUsageError("invalid port '" + text + "': expected a number from 1 to 65535");
  return static_cast<std::uint16_t>(value);
}

// Arguments are read in order, and a later --host or --port replaces an earlier one. "=" splits
// only names that start with "--": "--port=8080" gives name "--port" and value "8080", but "-h=x"
// stays whole and is reported as an unknown option.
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
      // The next argument is taken even if it starts with '-', so "--host --print" sets the host
      // to "--print".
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
      // Only --help and -h get here. Help does not stop parsing, so a later bad argument still
      // raises.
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
         "  " + ShowControls(settings_path) + "\n"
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

std::string ShowControls(std::string_view text, bool keep_crlf) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Writes `digits` hex digits, most significant nibble first: (0x1B, 2) gives "1B" and (0x85, 4)
  // gives "0085".
  const auto escape = [&](const char* prefix, std::uint32_t value, int digits) {
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (keep_crlf && text.substr(i, 2) == "\r\n") {
        out += "\r\n";
        i += 2;
        continue;
      }
      if (lead == '\r') out += "\\r";
      else if (lead == '\n') out += "\\n";
      else if (lead == '\t') out += "\\t";
      else if (lead < 0x20 || lead == 0x7F) escape("\\x", lead, 2);
      else out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence (no overlong form, no surrogate), else one stray byte.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    std::uint32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      // A sequence cut off by the end of the text reads 0 here. That fails the continuation test,
      // so the lead byte is escaped alone.
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
      length = 0;
    if (length == 0) {
      escape("\\x", lead, 2);
      ++i;
      continue;
    }
    if (code <= 0x9F || code == 0x2028 || code == 0x2029) escape("\\u", code, 4);  // C1 controls, line breaks
    else out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// An empty list gives "". {"a", "b"} with the default separator gives "a\r\nb".
std::string JoinIdentifiers(const std::vector<std::string>& uids, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i > 0) text += separator;
    text += ShowControls(uids[i]);
  }
  return text;
}

// Each "::" outside angle brackets clears the name, while depth keeps template arguments whole:
// "std::vector<ns::T>" gives "vector<ns::T>". An "[abi:...]" tag is skipped, and a tag with no
// closing ']' ends the name there.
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
  // The class name also goes through ShowControls, so no part of the line is written unescaped.
  return ShowControls(ShortClassName(Demangle(typeid(error).name()))) + ": " + ShownMessage(error);
}

// kNoKey, like any value outside the listed outcomes, leaves the switch and gets the "no such key"
// note. A key that was found but is empty gets its own note, and only a non-empty key gives "".
std::string MissingKeyNote(const std::string& path, const IniLookup& lookup) {
  using Outcome = IniLookup::Outcome;
  const std::string where =
      std::string(kApiKeyName) + " in section [" + kSettingsSection + "] of " + ShowControls(path);
  switch (lookup.outcome) {
    case Outcome::kFound:
      return lookup.value.empty() ? "The " + where + " is empty" : "";
    case Outcome::kNoFile:
      return "No " + where + " (file not found)";
    case Outcome::kNotRegularFile:
      return "No " + where + " (not a regular file)";
    case Outcome::kUnreadable:
      return "No " + where + " (cannot read it: " + ShowControls(lookup.error) + ")";
    case Outcome::kNoKey:
      break;
  }
  return "No " + where + " (no such key)";
}

}  // namespace velmoran::tool
