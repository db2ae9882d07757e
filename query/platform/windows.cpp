// The Windows side of platform.h.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <velmoran/errors.h>

namespace velmoran::detail {

namespace {

std::wstring Widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w, std::size_t size) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), s.data(), n, nullptr, nullptr);
  return s;
}

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

// The owner alone gets access (like mode 0600), whatever the folder would pass on: one entry
// for the Owner Rights identity, nothing inherited. Without it a file keeps the folder's
// permissions. Every private file of the library is made with it.
struct OwnerOnly {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SECURITY_DESCRIPTOR descriptor{};
  alignas(DWORD) unsigned char sid[SECURITY_MAX_SID_SIZE]{};
  alignas(DWORD) unsigned char acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE]{};

  OwnerOnly() {
    DWORD sid_size = sizeof sid;
    if (!CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, sid, &sid_size) ||
        !InitializeAcl(List(), sizeof acl, ACL_REVISION) ||
        !AddAccessAllowedAce(List(), ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, List(), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return;
    attributes.lpSecurityDescriptor = &descriptor;
  }
  bool Ready() const { return attributes.lpSecurityDescriptor != nullptr; }
  PACL List() { return reinterpret_cast<PACL>(acl); }

  // The same for a file that exists already (its creation ignored the attributes). The whole
  // descriptor, not SetSecurityInfo, which under Wine opens the file to everyone.
  bool Apply(HANDLE file) {
    return Ready() &&
           SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, &descriptor);
  }
};

}  // namespace

// ---- The system's error text ----

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (len > 0 && text) {
    out = Narrow(text, len);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
      out.pop_back();
  }
  if (text) LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

std::string LastSystemErrorText() { return SystemErrorText(static_cast<int>(GetLastError())); }

// ---- Files ----

std::string ExecutableDirectory() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  const std::string path = Narrow(buf.data(), buf.size());
  const auto cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return path.substr(0, cut + 1);
}

File File::OpenRead(const std::filesystem::path& path) {
  // The link itself rather than what it points to: links are not followed.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) FailOnFile("Could not open", path);
  File file(FromHandle(h), path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    throw FileError("Not a regular file: " + QuotedPath(path));
  return file;
}

File File::CreateNew(const std::filesystem::path& path, bool owner_only, const std::string& what) {
  OwnerOnly security;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, owner_only ? &security.attributes : nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return File(FromHandle(h), path);
  if (GetLastError() == ERROR_FILE_EXISTS) return File();
  FailOnFile("Could not create " + what, path);
}

File File::CreateLog(const std::string& path) {
  OwnerOnly security;
  // No sharing: the log is ours alone while the connection lives.
  const HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &security.attributes, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION)
      throw TLogFileError("The traffic log " + path + " is in use by another process");
    throw TLogFileError("Could not create the traffic log " + path + ": " + LastSystemErrorText());
  }
  File file(FromHandle(h), std::filesystem::path(Widen(path)));
  // An older log may have been readable by others: the transcript is the owner's alone.
  if (GetLastError() == ERROR_ALREADY_EXISTS && !security.Apply(h)) {
    const std::string reason = LastSystemErrorText();
    file.Close();
    throw TLogFileError("The traffic log " + path + " cannot be made private: " + reason);
  }
  return file;
}

std::int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) FailOnFile("Could not read the size of", path_);
  return size.QuadPart;
}

void File::Seek(std::int64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  if (!SetFilePointerEx(Handle(handle_), to, nullptr, FILE_BEGIN)) FailOnFile("Could not seek in", path_);
}

std::size_t File::Read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(Handle(handle_), buffer, chunk, &got, nullptr)) FailOnFile("Could not read", path_);
  return got;
}

bool File::TryWrite(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(Handle(handle_), data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

void File::Sync() {
  if (!FlushFileBuffers(Handle(handle_))) FailOnFile("Could not flush", path_);
}

// Windows files have no mode bits: a replaced file takes the folder's permissions.
void File::SetMode(unsigned) {}

void File::Close() {
  if (handle_ != kNone) CloseHandle(Handle(handle_));
  handle_ = kNone;
}

LocalTarget InspectTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) throw FileError("Could not look at " + QuotedPath(path) + ": " + ec.message());
  if (fs::is_directory(status)) throw FileError(QuotedPath(path) + " is a folder");
  if (fs::is_symlink(status)) throw FileError(QuotedPath(path) + " is a symbolic link (links are not followed)");
  if (!fs::is_regular_file(status))
    throw FileError(QuotedPath(path) + " is not a regular file (only a regular file is ever replaced)");
  return {true, 0};
}

void MoveFileTo(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  // MoveFileEx replaces in one step where a plain rename refuses an existing target.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) FailOnFile("Could not move the finished file to", to);
}

// ---- Sockets ----

void StartSockets() {
  static const struct Init {
    Init() {
      WSADATA data;
      WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Init() { WSACleanup(); }
  } init;
}

int LastSocketError() { return WSAGetLastError(); }
bool Interrupted(int) { return false; }
bool InProgress(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool SendTimeoutHit(int e) { return e == WSAETIMEDOUT; }

namespace {

void SetBlocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
}

// Waits up to timeout_ms (negative: no limit) for one of `events`; 1 ready, 0 time-out, -1 error.
int Wait(SOCKET s, short events, int timeout_ms, short& revents) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  const int rc = WSAPoll(&p, 1, timeout_ms);
  revents = p.revents;
  return rc;
}

// After a non-blocking connect: 0 when connected, else the error (-1 for a time-out).
int FinishConnect(SOCKET s, int timeout_ms) {
  // select, not WSAPoll: older WSAPoll never reports a refused connect.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int rc = select(0, nullptr, &writable, &failed, &tv);
  if (rc <= 0) return rc == 0 ? -1 : WSAGetLastError();
  int err = 0;
  int len = sizeof err;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  return err;
}

}  // namespace

std::string ResolveErrorText(int rc) { return SystemErrorText(rc); }

int ConnectAddress(const SocketAddress& address, int timeout_ms, Socket& out) {
  // Not inherited by a child process.
  const SOCKET s = WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  SetBlocking(s, false);
  int err = 0;
  if (::connect(s, reinterpret_cast<const sockaddr*>(address.bytes.data()), static_cast<int>(address.bytes.size())) != 0) {
    err = WSAGetLastError();
    if (InProgress(err)) err = FinishConnect(s, timeout_ms);
  }
  if (err != 0) {
    closesocket(s);
    return err;
  }
  SetBlocking(s, true);
  int nodelay = 1;  // one short command line per exchange: send it now
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
  out = static_cast<Socket>(s);
  return 0;
}

void CloseSocket(Socket s) { closesocket(Sock(s)); }

void ShutdownSocket(Socket s) { ::shutdown(Sock(s), SD_BOTH); }

bool SetSendTimeout(Socket s, int timeout_ms) {
  const DWORD ms = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
  return ::setsockopt(Sock(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

long SendSome(Socket s, const char* data, std::size_t size) {
  // Windows has no SIGPIPE.
  return static_cast<long>(::send(Sock(s), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0));
}

long ReceiveWithin(Socket s, char* buffer, std::size_t size, int timeout_ms, int&, bool& timed_out) {
  // Windows leaves a socket in an unknown state after a receive time-out: wait with WSAPoll.
  short revents = 0;
  const int rc = Wait(Sock(s), POLLIN, timeout_ms, revents);
  timed_out = rc == 0;
  if (rc <= 0) return -1;
  return ::recv(Sock(s), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

int PeekClosed(Socket s) {
  short revents = 0;
  if (Wait(Sock(s), POLLIN, 0, revents) <= 0) return 0;
  if (revents & (POLLERR | POLLNVAL)) return 1;
  char probe;
  const int n = ::recv(Sock(s), &probe, 1, MSG_PEEK);
  return n == 0 ? 1 : n > 0 || InProgress(WSAGetLastError()) ? 0 : -1;
}

// No pipe to poll beside a socket here: readers read in short slices instead.
Waker::Waker() = default;
Waker::~Waker() = default;
void Waker::Wake() {}
bool Waker::Wait(Socket, int) { return false; }

}  // namespace velmoran::detail
