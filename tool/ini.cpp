/*
 * Finds one string value in an ini-style settings file. ReadIniFile reads only a regular file,
 * reads it whole without blocking, and converts it to UTF-8 with IniTextToUtf8. ReadIniValue then
 * scans the text line by line, and CutToUnits bounds the value. Failures come back as an IniLookup
 * outcome.
 */
#include "ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velmoran::tool {
namespace {

// Newline is not trimmed because lines are already split on it. Trimming '\r' is what lets CR LF
// line ends through.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Cuts UTF-8 text to at most `units` UTF-16 units without splitting a character.
std::string_view CutToUnits(std::string_view s, std::size_t units) {
  // Counts one unit per character and two for a four-byte one. With units 3, "aé" followed by a
  // four-byte character needs 4 and is cut to "aé".
  std::size_t used = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t bytes = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t need = bytes == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    if (used + need > units) return s.substr(0, i);
    used += need;
    i += bytes;
  }
  return s;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A last odd byte is never read because the loop needs i + 1 < size. For a pair, D83D then DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate without a low one, or a lone
// low one, becomes U+FFFD, and the unit after it is read normally.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8) | b : (b << 8) | a;
  };
  constexpr std::uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? kReplacement : u);
  }
  return out;
}

}  // namespace

std::string IniTextToUtf8(std::string_view raw) {
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
  if (raw.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(raw.substr(2), false);
  if (raw.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(raw.substr(2), true);
  return std::string(raw);
}

std::optional<std::string> ReadIniValue(std::string_view content, std::string_view section, std::string_view key) {
  // A UTF-8 mark is dropped here too, for text that did not pass through IniTextToUtf8.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  bool in_section = false;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = Trim(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header line without ']' is skipped: it neither enters nor leaves a section.
      if (close == std::string_view::npos) continue;
      if (in_section) return std::nullopt;  // only the first section of that name counts
      in_section = EqualNoCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    const std::size_t eq = line.find('=');
    // Lines before any header, lines without '=' and other keys are passed over. Key names are
    // compared trimmed and without ASCII case.
    if (!in_section || eq == std::string_view::npos || !EqualNoCase(Trim(line.substr(0, eq)), key)) continue;

    std::string_view value = Trim(line.substr(eq + 1));
    // One matching pair of quotes is removed. A value opened with ' and closed with " keeps both,
    // and the cut to kMaxIniValueUnits comes after unquoting.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(CutToUnits(value, kMaxIniValueUnits));
  }
  return std::nullopt;
}

IniLookup ReadIniFile(const std::string& path, std::string_view section, std::string_view key) {
  using Outcome = IniLookup::Outcome;
  // ENOENT and ENOTDIR mean nothing is at the path. Any other errno is kept as its strerror text.
  const auto failed = [](int error) {
    if (error == ENOENT || error == ENOTDIR) return IniLookup{Outcome::kNoFile, {}, {}};
    return IniLookup{Outcome::kUnreadable, {}, std::strerror(error)};
  };
  // Not even opened unless it is a regular file: opening a device can do things. The check
  // is repeated on the open file, which may have been swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return {Outcome::kNotRegularFile, {}, {}};
  // O_NONBLOCK keeps open from waiting on a FIFO swapped in after the stat. O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {Outcome::kNotRegularFile, {}, {}};
  }
  std::string raw;
  char buffer[16384];
  for (;;) {
    // An interrupted read is retried, and the whole file is read before parsing.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      raw.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return {Outcome::kUnreadable, {}, std::strerror(error)};
    }
  }
  ::close(fd);

  // A readable file without the section or key is kNoKey, while an empty value is still kFound.
  std::optional<std::string> value = ReadIniValue(IniTextToUtf8(raw), section, key);
  if (!value) return {Outcome::kNoKey, {}, {}};
  return {Outcome::kFound, std::move(*value), {}};
}

}  // namespace velmoran::tool
