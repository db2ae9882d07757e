// Escaping: Unescape(Escape(x)) == x, and escaped text can never end a token, a row or a line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string escaped = velmoran::Escape(text);
  if (escaped.find_first_of(" |\r\n") != std::string::npos) std::abort();
  if (velmoran::Unescape(escaped) != text) std::abort();
  const std::string param = velmoran::FormatParam("k", text);
  if (param.find_first_of("|\r\n") != std::string::npos || param.find(' ', 1) != std::string::npos) std::abort();
  (void)velmoran::Unescape(text);  // any text: no crash
  return 0;
}
