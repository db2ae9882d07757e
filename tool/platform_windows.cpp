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
#include <vector>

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
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::string LastErrorText(DWORD code = ::GetLastError()) {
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

// Replaces the content of the clipboard, which the caller has open.
void ReplaceOpenClipboard(std::wstring_view text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) throw TClipboardError("cannot allocate clipboard memory: " + LastErrorText());
  auto* target = static_cast<wchar_t*>(::GlobalLock(memory));
  std::memcpy(target, text.data(), text.size() * sizeof(wchar_t));
  target[text.size()] = L'\0';
  ::GlobalUnlock(memory);
  if (!::EmptyClipboard() || !::SetClipboardData(CF_UNICODETEXT, memory)) {
    const std::string why = LastErrorText();
    ::GlobalFree(memory);
    throw TClipboardError("cannot set the clipboard: " + why);
  }
  // The clipboard owns the memory now.
}

// Holds the clipboard open for `owner`, which is told when another program takes it over.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND owner) {
    // Another program may hold it for a moment (clipboard managers do).
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (::OpenClipboard(owner)) return;
      ::Sleep(50);
    }
    throw TClipboardError("cannot open the clipboard: " + LastErrorText());
  }
  ~OpenClipboardScope() { ::CloseClipboard(); }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
};

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Wine starts every process with the Unix standard error of the process that started it,
// whatever CreateProcess is told, so a holder started by us would keep a caller's pipe open
// until the clipboard changes hands. Wine can also run Unix programs: a shell that puts all
// three standard streams on /dev/null starts the holder through Wine's loader instead.
// False when this Wine offers no way to do so.
bool StartHolderThroughUnixShell(const std::wstring& exe, const std::wstring& event_name) {
  using UnixSpawn = LONG(CDECL*)(char* const argv[], int wait);
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const FARPROC proc = ntdll ? ::GetProcAddress(ntdll, "__wine_unix_spawnvp") : nullptr;
  if (!proc) return false;
  const auto spawn = reinterpret_cast<UnixSpawn>(reinterpret_cast<void (*)()>(proc));
  // The paths go in as arguments, never into the script. WINELOADERNOEXEC belongs to this
  // process's loader and would make the new one skip its preloader.
  std::vector<std::string> args = {
      "/bin/sh", "-c",
      "cd / && unset WINELOADERNOEXEC && exec \"${WINELOADER:-wine}\" \"$@\" </dev/null >/dev/null 2>&1",
      "sh", Narrow(exe), std::string(kHoldClipboardArg), Narrow(event_name)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return spawn(argv.data(), 0) == 0;  // 0: do not wait for it
}

// Starts the copy of this program that keeps the clipboard (see kHoldClipboardArg) and waits
// until it has taken the clipboard over. It keeps none of our handles, so a caller reading
// our output until it closes is not kept waiting.
void StartClipboardHolder() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0) throw TClipboardError("cannot find the program file: " + LastErrorText());
    if (length < exe.size()) {
      exe.resize(length);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::wstring event_name = L"Local\\velmoran-clipboard-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  if (!ready) throw TClipboardError("cannot create an event: " + LastErrorText());
  // A generous bound: a new Wine process can take a while to start on a busy machine.
  constexpr DWORD kHolderStartMs = 30000;

  DWORD outcome = WAIT_FAILED;
  if (StartHolderThroughUnixShell(exe, event_name)) {
    outcome = ::WaitForSingleObject(ready, kHolderStartMs);
  } else {
    std::wstring command_line = L"\"" + exe + L"\" " + Widen(kHoldClipboardArg) + L" " + event_name;
    STARTUPINFOW startup{};  // no standard handles
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handles inherited, no console: the holder outlives us and must not keep our output open.
    if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                          nullptr, &startup, &process)) {
      const std::string why = LastErrorText();
      ::CloseHandle(ready);
      throw TClipboardError("cannot start the clipboard holder: " + why);
    }
    const HANDLE waits[2] = {ready, process.hProcess};
    outcome = ::WaitForMultipleObjects(2, waits, FALSE, kHolderStartMs);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(ready);
  if (outcome != WAIT_OBJECT_0) throw TClipboardError("the clipboard holder did not take the clipboard over");
}

LRESULT CALLBACK HolderWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROYCLIPBOARD) ::PostQuitMessage(0);  // another program has taken over
  return ::DefWindowProcW(window, message, wparam, lparam);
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

IniLookup ReadIniString(const std::string& path, const std::string& section, const std::string& key) {
  using Outcome = IniLookup::Outcome;
  const std::wstring wide_path = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {Outcome::kNoFile, {}, {}};
    return {Outcome::kUnreadable, {}, LastErrorText(code)};
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return {Outcome::kNotRegularFile, {}, {}};

  // The profile reader gives no sign of a missing key but its default, so the default is a
  // text that no trimmed ini value can be.
  static constexpr wchar_t kAbsent[] = L"\x01velmoran-absent\x01";
  wchar_t value[2048];
  const DWORD length = ::GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), kAbsent, value,
                                                  static_cast<DWORD>(std::size(value)), wide_path.c_str());
  const std::wstring_view found(value, length);
  if (found == kAbsent) return {Outcome::kNoKey, {}, {}};
  return {Outcome::kFound, Narrow(found), {}};
}

void SetClipboardText(const std::string& text) {
  {
    const OpenClipboardScope open(nullptr);
    ReplaceOpenClipboard(Widen(text));
  }
  // Wine empties the clipboard when the program that set it ends, Windows keeps it.
  if (RunningUnderWine()) StartClipboardHolder();
}

int HoldClipboard(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = HolderWindowProc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VelmoranClipboardHolder";
  ::RegisterClassW(&window_class);
  const HWND owner = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       window_class.hInstance, nullptr);
  if (!owner) return 1;
  try {
    // Take over what the starting program put there.
    const OpenClipboardScope open(owner);
    std::wstring text;
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
        text = chars;
        ::GlobalUnlock(data);
      }
    }
    ReplaceOpenClipboard(text);
  } catch (const TClipboardError&) {
    return 1;
  }
  if (const HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, Widen(args.front()).c_str())) {
    ::SetEvent(ready);
    ::CloseHandle(ready);
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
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
