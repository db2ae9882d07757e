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

// Closes a handle when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_) ::CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Unmaps a view when it goes out of scope.
class ScopedView {
 public:
  explicit ScopedView(void* view) : view_(view) {}
  ~ScopedView() {
    if (view_) ::UnmapViewOfFile(view_);
  }
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;
  void* get() const { return view_; }

 private:
  void* view_;
};

// What the program hands the holder: a header, then the text and a terminating zero. The
// holder sets `outcome` before it signals the event of the same name.
struct HandOver {
  LONG outcome;  // kPending, kSet or kFailed
  DWORD length;  // in UTF-16 units, without the zero
};
constexpr LONG kPending = 0;
constexpr LONG kSet = 1;
constexpr LONG kFailed = 2;

std::wstring HandOverName(const std::wstring& base) { return base + L"-text"; }

// Wine starts every process with the Unix standard error of the process that started it,
// whatever CreateProcess is told, so a holder started by us would keep a caller's pipe open
// until the clipboard changes hands. Wine can also run Unix programs: a shell that puts all
// three standard streams on /dev/null starts the holder through Wine's loader instead.
// False when this Wine offers no way to do so.
bool StartHolderThroughUnixShell(const std::wstring& exe, const std::wstring& base) {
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
      "sh", Narrow(exe), std::string(kHoldClipboardArg), Narrow(base)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return spawn(argv.data(), 0) == 0;  // 0: do not wait for it
}

std::wstring ProgramFile() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0) throw TClipboardError("cannot find the program file: " + LastErrorText());
    if (length < exe.size()) {
      exe.resize(length);
      return exe;
    }
    exe.resize(exe.size() * 2);
  }
}

// Under Wine, which empties the clipboard when the program that set it ends, a copy of this
// program (see kHoldClipboardArg) sets the clipboard and keeps it. We never touch the
// clipboard ourselves there: its first use can start Wine's desktop process, which would get
// our standard error and keep it. The copy keeps none of our handles either, so a caller
// reading our output until it closes is not kept waiting.
void SetClipboardThroughHolder(std::wstring_view text) {
  const std::wstring base = L"Local\\velmoran-clipboard-" + std::to_wstring(::GetCurrentProcessId());
  const std::size_t bytes = sizeof(HandOver) + (text.size() + 1) * sizeof(wchar_t);
  const ScopedHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                  static_cast<DWORD>(static_cast<unsigned long long>(bytes) >> 32),
                                                  static_cast<DWORD>(bytes), HandOverName(base).c_str()));
  if (!mapping.get()) throw TClipboardError("cannot share the text: " + LastErrorText());
  const ScopedView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, bytes));
  if (!view.get()) throw TClipboardError("cannot share the text: " + LastErrorText());
  auto* hand_over = static_cast<HandOver*>(view.get());
  hand_over->outcome = kPending;
  hand_over->length = static_cast<DWORD>(text.size());
  auto* chars = reinterpret_cast<wchar_t*>(hand_over + 1);
  std::memcpy(chars, text.data(), text.size() * sizeof(wchar_t));
  chars[text.size()] = L'\0';
  const ScopedHandle ready(::CreateEventW(nullptr, TRUE, FALSE, base.c_str()));
  if (!ready.get()) throw TClipboardError("cannot create an event: " + LastErrorText());

  // A generous bound: a new Wine process can take a while to start on a busy machine.
  constexpr DWORD kHolderStartMs = 30000;
  const std::wstring exe = ProgramFile();
  DWORD outcome = WAIT_FAILED;
  if (StartHolderThroughUnixShell(exe, base)) {
    outcome = ::WaitForSingleObject(ready.get(), kHolderStartMs);
  } else {
    std::wstring command_line = L"\"" + exe + L"\" " + Widen(kHoldClipboardArg) + L" " + base;
    STARTUPINFOW startup{};  // no standard handles
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handles inherited, no console: the holder outlives us and must not keep our output open.
    if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                          nullptr, &startup, &process))
      throw TClipboardError("cannot start the clipboard holder: " + LastErrorText());
    const ScopedHandle thread(process.hThread);
    const ScopedHandle holder(process.hProcess);
    const HANDLE waits[2] = {ready.get(), holder.get()};
    outcome = ::WaitForMultipleObjects(2, waits, FALSE, kHolderStartMs);
  }
  if (outcome != WAIT_OBJECT_0) throw TClipboardError("the clipboard holder did not start");
  if (::InterlockedCompareExchange(&hand_over->outcome, kPending, kPending) != kSet)
    throw TClipboardError("the clipboard holder could not set the clipboard");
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
  // Wine empties the clipboard when the program that set it ends, Windows keeps it.
  if (RunningUnderWine()) return SetClipboardThroughHolder(Widen(text));
  const OpenClipboardScope open(nullptr);
  ReplaceOpenClipboard(Widen(text));
}

int HoldClipboard(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  const std::wstring base = Widen(args.front());
  const ScopedHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, base.c_str()));
  const ScopedHandle mapping(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, HandOverName(base).c_str()));
  if (!ready.get() || !mapping.get()) return 2;
  const ScopedView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  MEMORY_BASIC_INFORMATION region{};
  if (!view.get() || !::VirtualQuery(view.get(), &region, sizeof region)) return 1;
  auto* hand_over = static_cast<HandOver*>(view.get());
  const auto* chars = reinterpret_cast<const wchar_t*>(hand_over + 1);
  const bool fits = sizeof(HandOver) + (std::size_t{hand_over->length} + 1) * sizeof(wchar_t) <= region.RegionSize;

  bool set = false;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = HolderWindowProc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VelmoranClipboardHolder";
  ::RegisterClassW(&window_class);
  const HWND owner = fits ? ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                              nullptr, window_class.hInstance, nullptr)
                          : nullptr;
  if (owner) {
    try {
      const OpenClipboardScope open(owner);
      ReplaceOpenClipboard(std::wstring_view(chars, hand_over->length));
      set = true;
    } catch (const TClipboardError&) {
    }
  }
  ::InterlockedExchange(&hand_over->outcome, set ? kSet : kFailed);
  ::SetEvent(ready.get());
  if (!set) return 1;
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
