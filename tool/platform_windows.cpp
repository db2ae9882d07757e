#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform.h"

namespace velmoran::tool {

const std::string_view kLineBreak = "\r\n";

namespace {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::string LastErrorText() {
  const DWORD code = ::GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer ? buffer : L"", length);
  ::LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  return "error " + std::to_string(code) + (message.empty() ? "" : ": " + Narrow(message));
}

// Another program may hold the clipboard for a moment (clipboard managers do).
bool OpenClipboardPatiently() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::OpenClipboard(nullptr)) return true;
    ::Sleep(50);
  }
  return false;
}

// Calls `write` until all of `text` is out or it fails.
template <typename Char, typename Write>
void WriteInChunks(std::basic_string_view<Char> text, Write write) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
    if (!write(text.data(), size, &written) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

std::string SettingsFilePath() {
  std::wstring appdata(32767, L'\0');  // the largest environment value
  const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", appdata.data(), static_cast<DWORD>(appdata.size()));
  appdata.resize(length < appdata.size() ? length : 0);
  return SettingsPathUnder(Narrow(appdata), '\\');
}

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key) {
  wchar_t value[2048];
  const DWORD length = ::GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), L"", value,
                                                  static_cast<DWORD>(std::size(value)), Widen(path).c_str());
  return Narrow(std::wstring_view(value, length));
}

void SetClipboardText(const std::string& text) {
  const std::wstring wide = Widen(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) throw TClipboardError("cannot allocate clipboard memory: " + LastErrorText());
  void* target = ::GlobalLock(memory);
  std::memcpy(target, wide.c_str(), bytes);
  ::GlobalUnlock(memory);

  if (!OpenClipboardPatiently()) {
    const std::string why = LastErrorText();
    ::GlobalFree(memory);
    throw TClipboardError("cannot open the clipboard: " + why);
  }
  if (!::EmptyClipboard() || !::SetClipboardData(CF_UNICODETEXT, memory)) {
    const std::string why = LastErrorText();
    ::CloseClipboard();
    ::GlobalFree(memory);
    throw TClipboardError("cannot set the clipboard: " + why);
  }
  ::CloseClipboard();  // the clipboard owns the memory now
}

void WriteStdout(std::string_view text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 as it is, whatever its code page.
    const std::wstring wide = Widen(text);
    WriteInChunks(std::wstring_view(wide), [out](const wchar_t* data, DWORD size, DWORD* written) {
      return ::WriteConsoleW(out, data, size, written, nullptr);
    });
  } else {
    // Redirected: the UTF-8 bytes as they are.
    WriteInChunks(text, [out](const char* data, DWORD size, DWORD* written) {
      return ::WriteFile(out, data, size, written, nullptr);
    });
  }
}

}  // namespace velmoran::tool
