#include "ini.h"

#include <fstream>
#include <iterator>

namespace velmoran::tool {
namespace {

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

}  // namespace

std::string ReadIniValue(std::string_view content, std::string_view section, std::string_view key) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  bool in_section = false;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = Trim(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      if (in_section) return {};  // only the first section of that name counts
      in_section = EqualNoCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos || !EqualNoCase(Trim(line.substr(0, eq)), key)) continue;

    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(CutToUnits(value, kMaxIniValueUnits));
  }
  return {};
}

std::string ReadIniFile(const std::string& path, std::string_view section, std::string_view key) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return ReadIniValue(content, section, key);
}

}  // namespace velmoran::tool
