#include "fields.h"

namespace velmoran::detail {

std::string CutToChars(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars++ == max_chars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::vector<std::int64_t> ParseIdList(std::string_view text) {
  std::vector<std::int64_t> ids;
  if (text.empty()) return ids;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    ids.push_back(static_cast<std::int64_t>(ParseInt32(piece)));
    if (comma == std::string_view::npos) return ids;
    start = comma + 1;
  }
}

}  // namespace velmoran::detail
