// What differs per operating system, behind small functions: posix.cpp and windows.cpp, with
// shared.cpp for the socket calls both systems have, are the only files of the library that
// include a system header. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmoran/transport.h>

namespace velmoran::detail {

// ---- The system's error text ----

// The message for `code`, in UTF-8: an errno value on POSIX, a GetLastError or WSAGetLastError
// value on Windows.
std::string SystemErrorText(int code);
// The message for the calling thread's last error (errno, or GetLastError on Windows).
std::string LastSystemErrorText();

// ---- Files ----

// The directory of the running program's own file, with a trailing separator; empty when the
// system cannot tell.
std::string ExecutableDirectory();

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `path` in double quotes, for messages.
inline std::string QuotedPath(const std::filesystem::path& path) {
  const auto text = path.u8string();
  std::string out(1, '"');
  out.append(text.begin(), text.end()).push_back('"');
  return out;
}

// Raises FileError: "<what> "<path>": <the system's text for the last error>".
[[noreturn]] inline void FailOnFile(const std::string& what, const std::filesystem::path& path) {
  const std::string reason = LastSystemErrorText();  // before anything else can change it
  throw FileError(what + " " + QuotedPath(path) + ": " + reason);
}

// An open file, closed with the object. Failures raise FileError with the path and the system's
// error text, except TryWrite, which leaves the error to the caller.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // An existing regular file, for reading. Opened without waiting (a FIFO never blocks the
  // call) and without following a symbolic link as its last part; anything but a regular file
  // is refused once it is open.
  static File OpenRead(const std::filesystem::path& path);
  // A new, empty file for reading and writing, created exclusively: never an existing file or a
  // link planted under the name. `owner_only`: readable and writable by its owner only;
  // otherwise the usual permissions of a new file (0666 less the umask; on Windows the
  // folder's). Not open when the name is taken already, so that the caller can pick another;
  // other failures raise FileError, "Could not create <what> <path>: ...".
  static File CreateNew(const std::filesystem::path& path, bool owner_only, const std::string& what);
  // The traffic log at `path`, created or truncated, owner-only like CreateNew (an older log
  // too). Refuses with TLogFileError, before changing it, a log another File holds open, in
  // this process or another, and on POSIX anything but a plain file of the effective user with
  // a single name.
  static File CreateLog(const std::string& path);

  bool IsOpen() const { return handle_ != kNone; }
  std::int64_t Size() const;
  void Seek(std::int64_t position);
  // Up to `size` bytes; 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t size);
  void Write(const char* data, std::size_t size) {
    if (!TryWrite(data, size)) FailOnFile("Could not write", path_);
  }
  // All of `data`, or false with the reason in LastSystemErrorText.
  bool TryWrite(const char* data, std::size_t size);
  // Flushes the bytes to the disk, so that a rename after it never shows a file missing its tail.
  void Sync();
  // Sets the permission bits (POSIX); nothing on Windows, where a file has none.
  void SetMode(unsigned mode);
  void Close();

 private:
  static constexpr std::intptr_t kNone = -1;
  File(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

  std::intptr_t handle_ = kNone;  // a descriptor, or a HANDLE
  std::filesystem::path path_;    // for messages
};

// What a download may replace: nothing, or a regular file (with its permission bits).
struct LocalTarget {
  bool exists = false;
  unsigned mode = 0;
};

// Looks at `path` without following a symbolic link. Raises FileError for anything that must
// never be replaced or read through: a folder, a link, a device, a FIFO, a socket.
LocalTarget InspectTarget(const std::filesystem::path& path);

// Moves `from` to `to`. With `replace`, an existing `to` is replaced in one step; without, the
// move fails when `to` exists (also when it appeared a moment ago).
void MoveFileTo(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// ---- Sockets ----

using Socket = TSocketHandle;
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

// Starts the system's socket layer once (Winsock); nothing on POSIX.
void StartSockets();
// The calling thread's last socket error.
int LastSocketError();
bool Interrupted(int error);
// A non-blocking connect still under way, or a non-blocking call that would wait.
bool InProgress(int error);
// A blocking send gave up after the time-out set by SetSendTimeout.
bool SendTimeoutHit(int error);

// One resolved address, as the system's address structure.
struct SocketAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  std::vector<unsigned char> bytes;
};

// The system's text for a failed getaddrinfo.
std::string ResolveErrorText(int rc);
// The TCP addresses of host:port, IPv6 or IPv4 only. False with the system's text in `error`.
bool ResolveTcp(const std::string& host, std::uint16_t port, bool ipv6, std::vector<SocketAddress>& out,
                std::string& error);
// Connects a new socket to `address` within timeout_ms: 0 and the socket in `out`, else the
// error (-1 for a time-out). The socket is blocking, close-on-exec, TCP_NODELAY, and its peer
// cannot raise SIGPIPE.
int ConnectAddress(const SocketAddress& address, int timeout_ms, Socket& out);
// The numeric address of a connected socket's peer, IPv6 in brackets; empty for other families.
std::string PeerAddress(Socket s);

void CloseSocket(Socket s);
// Ends a send or receive blocked in another thread.
void ShutdownSocket(Socket s);
// A blocking send returns after timeout_ms without progress (<= 0: never).
bool SetSendTimeout(Socket s, int timeout_ms);
// One send: the count sent, or -1 (LastSocketError tells why). Never raises SIGPIPE.
long SendSome(Socket s, const char* data, std::size_t size);
// Receives what is there, waiting at most timeout_ms (0: not at all; negative: no limit);
// `applied_ms` remembers a time-out kept on the socket. Returns the recv result; a time-out is
// -1 with `timed_out` set.
long ReceiveWithin(Socket s, char* buffer, std::size_t size, int timeout_ms, int& applied_ms, bool& timed_out);
// Whether the peer has closed, found without waiting: 1 closed, 0 open, -1 unknown.
int PeekClosed(Socket s);

// Lets a reader wait for its socket or descriptor and another thread end the wait at once (a
// pipe polled beside it). Where the system has no such wait (Windows), Wait returns false and
// the reader reads in short slices instead.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void Wake();
  // Waits until `s` has something to read (or has failed) or Wake was called, at most
  // timeout_ms (negative: no limit). False when there is nothing to wait with.
  bool Wait(Socket s, int timeout_ms);

 private:
  std::intptr_t ends_[2] = {-1, -1};  // the pipe's read and write end
};

}  // namespace velmoran::detail
