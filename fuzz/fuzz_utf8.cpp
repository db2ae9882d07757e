// Lenient UTF-8 decoding: never grows, never reads past the end, leaves valid UTF-8 as it is,
// and keeps the separators of the protocol exactly where they were (none made, none eaten).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/protocol.h"

namespace {

bool IsStrictUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (n == 9 || (n == 1 && c < 0xC2) || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
    std::uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string decoded = velmoran::DecodeUTF8(raw);
  if (decoded.size() > raw.size()) std::abort();
  if (IsStrictUtf8(raw) && decoded != raw) std::abort();
  std::string in_place = raw;
  velmoran::detail::DecodeUTF8InPlace(in_place);
  if (in_place != decoded) std::abort();
  std::string separators_in, separators_out;
  for (const char c : raw)
    if (velmoran::detail::IsStructural(c)) separators_in += c;
  for (const char c : decoded)
    if (velmoran::detail::IsStructural(c)) separators_out += c;
  if (separators_in != separators_out) std::abort();
  // Decoding in pieces cut after a separator is decoding the whole.
  const std::size_t cut = raw.find_first_of("\n\r| =\\");
  if (cut != std::string::npos &&
      velmoran::DecodeUTF8(std::string_view(raw).substr(0, cut + 1)) +
              velmoran::DecodeUTF8(std::string_view(raw).substr(cut + 1)) !=
          decoded)
    std::abort();
  // Decoding is a fixed point: what it produced decodes to itself.
  if (velmoran::DecodeUTF8(decoded) != decoded) std::abort();
  return 0;
}
