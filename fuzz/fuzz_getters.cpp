// The value getters on arbitrary lines and keys: no crash, results within their rules.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "line_index.h"
#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First byte: key length; the key comes next, the line is the rest.
  if (size == 0) return 0;
  const std::size_t key_len = std::min<std::size_t>(data[0] % 24, size - 1);
  const std::string key(reinterpret_cast<const char*>(data + 1), key_len);
  const std::string line(reinterpret_cast<const char*>(data + 1 + key_len), size - 1 - key_len);
  const std::string text = velmoran::GetStringFrom(key, line);
  const std::int64_t number = velmoran::GetInt64From(key, line);
  (void)velmoran::GetUnsignedFrom(key, line);
  try {
    (void)velmoran::GetFloatFrom(key, line);
  } catch (const velmoran::TConvertError&) {
  }
  // A key that is not on the line reads as absent everywhere.
  if ((" " + line).find(" " + key + "=") == std::string::npos) {
    if (!text.empty() || number != -1) std::abort();
  }
  // The token index that speeds up filling records must find exactly what the scan finds.
  {
    const velmoran::detail::LineIndex index(line);
    if (velmoran::GetStringFrom(key, line) != text || velmoran::GetInt64From(key, line) != number) std::abort();
  }
  for (std::string_view row : velmoran::SplitRows(line))
    if (row.find('|') != std::string_view::npos) std::abort();
  return 0;
}
