/*
 * Turns a system error code into readable UTF-8 text. On Windows, FormatMessageW supplies the
 * text, which is converted from UTF-16, has trailing line breaks, blanks and periods cut, and
 * falls back to "error N" when nothing remains. Elsewhere, strerror supplies the text directly.
 */
#include "connection/system_error.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace velmoran::detail {

#ifdef _WIN32
std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (len > 0 && text) {
    // The first call only measures the UTF-8 size, and the second writes into the string resized
    // to it.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), size, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
      out.pop_back();
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER had the system allocate text, so it is released here even when
  // conversion produced nothing.
  if (text) LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}
std::string LastSystemErrorText() { return SystemErrorText(static_cast<int>(GetLastError())); }
#else
std::string SystemErrorText(int code) { return std::strerror(code); }
std::string LastSystemErrorText() { return std::strerror(errno); }
#endif

}  // namespace velmoran::detail
