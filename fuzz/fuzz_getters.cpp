// The value getters on arbitrary lines and keys: no crash, results within their rules.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/fields.h"
#include "core/protocol.h"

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
  // Filling a list row reads each key from its own token on: the getters must read there
  // exactly what they read on the whole row.
  velmoran::detail::Row row;
  row.Assign(line);
  if (velmoran::GetStringFrom(key, row.From(key)) != text || velmoran::GetInt64From(key, row.From(key)) != number ||
      velmoran::GetUnsignedFrom(key, row.From(key)) != velmoran::GetUnsignedFrom(key, line))
    std::abort();
  try {
    const double whole = velmoran::GetFloatFrom(key, line);
    if (velmoran::GetFloatFrom(key, row.FromPrefix(key)) != whole) std::abort();
  } catch (const velmoran::TConvertError&) {
  }
  // Rows hold no separator, and there are as many as CountRows says.
  std::size_t rows = 0;
  velmoran::detail::ForEachRow(line, [&](std::string_view r) {
    if (r.find('|') != std::string_view::npos) std::abort();
    ++rows;
  });
  if (rows != velmoran::detail::CountRows(line)) std::abort();
  return 0;
}
