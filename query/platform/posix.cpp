// The POSIX side of platform.h, and the pipe transport, which exists on POSIX only.
#include "platform/platform.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <velmoran/errors.h>
#include "connection/socket.h"  // SendTimedOut

namespace velmoran::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A file made by the library for its owner alone: the traffic log, private downloads.
constexpr mode_t kOwnerOnlyMode = 0600;

int RemainingMs(Clock::time_point deadline) {
  return static_cast<int>(
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// poll() that a signal does not end early; 1 ready, 0 time-out, -1 error.
int PollRetrying(pollfd* fds, nfds_t count, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int rc = ::poll(fds, count, timeout_ms);
    if (rc >= 0 || errno != EINTR) return rc;
    if (timeout_ms > 0) timeout_ms = RemainingMs(deadline);
  }
}

// Waits up to timeout_ms (negative: no limit) for one of `events`; 1 ready, 0 time-out, -1 error.
int Wait(int fd, short events, int timeout_ms, short& revents) {
  pollfd p{fd, events, 0};
  const int rc = PollRetrying(&p, 1, timeout_ms);
  revents = p.revents;
  return rc;
}

void SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// ---- The system's error text ----

std::string SystemErrorText(int code) { return std::strerror(code); }
std::string LastSystemErrorText() { return std::strerror(errno); }

// ---- Files ----

std::string ExecutableDirectory() {
  std::string path;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  path = buf.data();
#else
  std::vector<char> buf(4096);
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  path.assign(buf.data(), static_cast<std::size_t>(n));
#endif
  const auto cut = path.rfind('/');
  if (cut == std::string::npos) return {};
  return path.substr(0, cut + 1);
}

File File::OpenRead(const std::filesystem::path& path) {
  // A device or FIFO is not even opened (opening some devices does things); what is opened is
  // checked again, since the name may point elsewhere by then. O_NONBLOCK: opening a FIFO
  // would wait for a writer.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    if (S_ISLNK(named.st_mode))
      throw FileError("Not a regular file: " + QuotedPath(path) + " is a symbolic link (links are not followed)");
    throw FileError("Not a regular file: " + QuotedPath(path));
  }
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP)
    throw FileError("Not a regular file: " + QuotedPath(path) + " is a symbolic link (links are not followed)");
  if (fd < 0) FailOnFile("Could not open", path);
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) FailOnFile("Could not read the size of", path);
  if (!S_ISREG(st.st_mode)) throw FileError("Not a regular file: " + QuotedPath(path));
  SetNonBlocking(fd, false);
  return file;
}

File File::CreateNew(const std::filesystem::path& path, bool owner_only, const std::string& what) {
  // 0666 lets the umask give a new file its usual mode.
  const mode_t mode = owner_only ? kOwnerOnlyMode : 0666;
  for (;;) {
    // O_EXCL: never an existing file, and never through a link planted under the name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return File(fd, path);
    if (errno == EEXIST) return File();
    if (errno != EINTR) FailOnFile("Could not create " + what, path);
  }
}

File File::CreateLog(const std::string& path) {
  // Nothing is truncated or changed until the file is known to be a plain file of ours alone:
  // a planted FIFO must not block us, and a link must not let us overwrite another file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kOwnerOnlyMode);
  if (fd < 0) {
    if (errno == ENXIO) throw TLogFileError("The traffic log " + path + " is not a regular file");
    throw TLogFileError("Could not create the traffic log " + path + ": " + LastSystemErrorText());
  }
  File file(fd, path);
  const auto refuse = [&](const std::string& what) {
    file.Close();
    throw TLogFileError("The traffic log " + path + " " + what);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuse("cannot be examined: " + LastSystemErrorText());
  if (!S_ISREG(st.st_mode)) refuse("is not a regular file");
  if (st.st_nlink != 1)
    refuse("has " + std::to_string(st.st_nlink) + " hard links: it is another file's name too, and is not overwritten");
  if (st.st_uid != ::geteuid()) refuse("belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  // flock, not fcntl: its lock belongs to this open file, so a second log in the same process
  // conflicts as well, and closing some other descriptor of the file does not drop it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) refuse("is in use by another process");
    refuse("cannot be locked: " + LastSystemErrorText());
  }
  if (::ftruncate(fd, 0) != 0) refuse("cannot be truncated: " + LastSystemErrorText());
  // An older log may have been readable by others: the transcript is the owner's alone.
  if (::fchmod(fd, kOwnerOnlyMode) != 0) refuse("cannot be made private: " + LastSystemErrorText());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refuse("cannot be set up: " + LastSystemErrorText());
  return file;
}

std::int64_t File::Size() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) FailOnFile("Could not read the size of", path_);
  return static_cast<std::int64_t>(st.st_size);
}

void File::Seek(std::int64_t position) {
  if (::lseek(Fd(handle_), static_cast<off_t>(position), SEEK_SET) < 0) FailOnFile("Could not seek in", path_);
}

std::size_t File::Read(char* buffer, std::size_t size) {
  for (;;) {
    const auto n = ::read(Fd(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) FailOnFile("Could not read", path_);
  }
}

bool File::TryWrite(const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(Fd(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void File::Sync() {
  if (::fsync(Fd(handle_)) != 0 && errno != EINVAL && errno != EROFS) FailOnFile("Could not flush", path_);
}

void File::SetMode(unsigned mode) {
  if (::fchmod(Fd(handle_), static_cast<mode_t>(mode & 0777)) != 0) FailOnFile("Could not set the permissions of", path_);
}

void File::Close() {
  if (handle_ != kNone) ::close(Fd(handle_));
  handle_ = kNone;
}

LocalTarget InspectTarget(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    FailOnFile("Could not look at", path);
  }
  if (S_ISDIR(st.st_mode)) throw FileError(QuotedPath(path) + " is a folder");
  if (S_ISLNK(st.st_mode)) throw FileError(QuotedPath(path) + " is a symbolic link (links are not followed)");
  if (!S_ISREG(st.st_mode))
    throw FileError(QuotedPath(path) + " is not a regular file (only a regular file is ever replaced)");
  return {true, static_cast<unsigned>(st.st_mode & 0777)};
}

void MoveFileTo(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) FailOnFile("Could not move the finished file to", to);
    return;
  }
  // A hard link fails when the target exists, even one made a moment ago: no file is lost.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return;
  }
  if (errno == EEXIST) FailOnFile("Could not move the finished file to", to);
  // A file system without hard links: look, then rename.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) {
    errno = EEXIST;
    FailOnFile("Could not move the finished file to", to);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) FailOnFile("Could not move the finished file to", to);
}

// ---- Sockets ----

void StartSockets() {}
int LastSocketError() { return errno; }
bool Interrupted(int e) { return e == EINTR; }
bool InProgress(int e) { return e == EINPROGRESS || e == EAGAIN || e == EWOULDBLOCK; }
bool SendTimeoutHit(int e) { return e == EAGAIN || e == EWOULDBLOCK; }  // only with SO_SNDTIMEO set

std::string ResolveErrorText(int rc) { return rc == EAI_SYSTEM ? SystemErrorText(errno) : ::gai_strerror(rc); }

int ConnectAddress(const SocketAddress& address, int timeout_ms, Socket& out) {
  const int fd = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
  if (fd < 0) return errno;
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  SetNonBlocking(fd, true);
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()), static_cast<socklen_t>(address.bytes.size())) !=
      0) {
    err = errno;
    if (InProgress(err) || Interrupted(err)) {
      short revents = 0;
      const int rc = Wait(fd, POLLOUT, timeout_ms, revents);
      if (rc <= 0) {
        err = rc == 0 ? -1 : errno;
      } else {
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
  }
  if (err != 0) {
    ::close(fd);
    return err;
  }
  SetNonBlocking(fd, false);
  int nodelay = 1;  // one short command line per exchange: send it now
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  out = fd;
  return 0;
}

void CloseSocket(Socket s) { ::close(s); }

void ShutdownSocket(Socket s) { ::shutdown(s, SHUT_RDWR); }

bool SetSendTimeout(Socket s, int timeout_ms) {
  timeval tv{};
  if (timeout_ms > 0) {
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
  }
  return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

long SendSome(Socket s, const char* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
  constexpr int kFlags = MSG_NOSIGNAL;  // a closed peer must not kill the process
#else
  constexpr int kFlags = 0;  // macOS: SO_NOSIGPIPE on the socket
#endif
  return static_cast<long>(::send(s, data, std::min<std::size_t>(size, 1 << 30), kFlags));
}

long ReceiveWithin(Socket s, char* buffer, std::size_t size, int timeout_ms, int& applied_ms, bool& timed_out) {
  // The time-out lives on the socket, so a read is one system call.
  const int wanted = timeout_ms < 0 ? 0 : timeout_ms;
  if (timeout_ms != 0 && wanted != applied_ms) {
    timeval tv{};
    tv.tv_sec = wanted / 1000;
    tv.tv_usec = (wanted % 1000) * 1000;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
      throw TSocketError("Could not set the read time-out: " + SystemErrorText(errno));
    applied_ms = wanted;
  }
  const auto n = ::recv(s, buffer, size, timeout_ms == 0 ? MSG_DONTWAIT : 0);
  timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<long>(n);
}

int PeekClosed(Socket s) {
  char probe;
  const auto n = ::recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 ? 1 : n > 0 || InProgress(errno) || errno == EINTR ? 0 : -1;
}

Waker::Waker() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  for (const int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    SetNonBlocking(fd, true);
  }
  ends_[0] = fds[0];
  ends_[1] = fds[1];
}

Waker::~Waker() {
  for (const auto fd : ends_)
    if (fd >= 0) ::close(Fd(fd));
}

void Waker::Wake() {
  const char byte = 1;
  if (ends_[1] < 0) return;
  [[maybe_unused]] const auto n = ::write(Fd(ends_[1]), &byte, 1);  // a full pipe is awake already
}

bool Waker::Wait(Socket s, int timeout_ms) {
  if (ends_[0] < 0) return false;
  if (s < 0) return true;  // closed: Read reports it at once
  pollfd p[2] = {{s, POLLIN, 0}, {Fd(ends_[0]), POLLIN, 0}};
  PollRetrying(p, 2, timeout_ms);
  if (p[1].revents != 0) {
    char buffer[64];
    while (::read(Fd(ends_[0]), buffer, sizeof buffer) > 0) {
    }
  }
  return true;
}

// ---- The pipe transport ----

namespace {

// Waits until `fd` takes bytes (or has failed) or `stop` is set, at most timeout_ms (negative:
// no limit). False when the time ran out. The wake pipe is left to readers: a writer looks at
// `stop` every 50 ms.
bool WaitWritable(Socket s, int timeout_ms, const std::atomic<bool>& stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int slice = 50;
    if (timeout_ms >= 0) {
      const int left = RemainingMs(deadline);
      if (left <= 0) return false;
      slice = std::min(left, slice);
    }
    pollfd p{s, POLLOUT, 0};
    const int rc = ::poll(&p, 1, slice);
    if (rc != 0 || stop) return true;
  }
}

class PipeTransport final : public TTransport {
 public:
  PipeTransport(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  ~PipeTransport() override { PipeTransport::Close(); }

  TReadResult Read(char* buffer, std::size_t size, int timeout_ms, std::size_t& received) override {
    received = 0;
    if (read_fd_ < 0 || peer_closed_ || shut_) return TReadResult::kClosed;
    for (;;) {
      short revents = 0;
      const int ready = Wait(read_fd_, POLLIN, timeout_ms, revents);
      if (ready == 0) return TReadResult::kTimeout;
      if (ready < 0) throw TSocketError("Could not receive: " + SystemErrorText(errno));
      const auto n = ::read(read_fd_, buffer, size);
      if (n > 0) {
        received = static_cast<std::size_t>(n);
        return TReadResult::kData;
      }
      if (n == 0) {
        peer_closed_ = true;
        return TReadResult::kClosed;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      peer_closed_ = true;
      throw TSocketError("Could not receive: " + SystemErrorText(errno));
    }
  }

  void Write(std::string_view data) override {
    if (write_fd_ < 0) throw TSocketError("Could not send: not connected");
    while (!data.empty()) {
      data.remove_prefix(Put(data));
      if (!data.empty()) WaitWritable(write_fd_, -1, shut_);
      if (shut_) throw TSocketError("Could not send: the connection was shut down");
    }
  }

  // Writes what the pipe takes now: all of it when blocking. Returns the count.
  std::size_t Put(std::string_view data) {
    if (write_fd_ < 0) throw TSocketError("Could not send: not connected");
    // A pipe whose reader has gone raises SIGPIPE: hold it back for this thread, and take
    // back one that this write caused.
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    int err = 0;
    std::size_t done = 0;
    while (done < data.size()) {
      const auto n = ::write(write_fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) err = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (err == EPIPE && !was_pending) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) throw TSocketError("Could not send: " + SystemErrorText(err));
    return done;
  }

  bool Connected() override {
    if (read_fd_ < 0 || peer_closed_) return false;
    short revents = 0;
    // A hang-up with nothing left to read: the other side has gone.
    if (Wait(read_fd_, POLLIN, 0, revents) > 0 && (revents & POLLHUP) && !(revents & POLLIN)) peer_closed_ = true;
    return !peer_closed_;
  }

  void Close() override {
    const int read_fd = read_fd_.exchange(-1);
    waker_.Wake();  // a reader waiting in another thread wakes before the number can be reused
    if (read_fd >= 0) ::close(read_fd);
    if (write_fd_ >= 0 && write_fd_ != read_fd) ::close(write_fd_);
    write_fd_ = -1;
  }

  bool WaitReadable(int timeout_ms) override { return waker_.Wait(read_fd_, timeout_ms); }
  void Wake() override { waker_.Wake(); }

  void WriteWithin(std::string_view data, int timeout_ms) override {
    if (timeout_ms <= 0) return Write(data);
    if (write_fd_ < 0 || shut_) throw TSocketError("Could not send: not connected");
    // Non-blocking, so that a reader that stops taking bytes cannot hold the write.
    SetNonBlocking(write_fd_, true);
    while (!data.empty()) {
      if (!WaitWritable(write_fd_, timeout_ms, shut_)) throw SendTimedOut("Could not send: no progress within the time-out");
      if (shut_) throw TSocketError("Could not send: the connection was shut down");
      data.remove_prefix(Put(data));
    }
  }

  void Shutdown() override {
    shut_ = true;
    waker_.Wake();
  }

 private:
  std::atomic<bool> shut_{false};
  std::atomic<int> read_fd_;  // read by WaitReadable in another thread
  Waker waker_;
  int write_fd_;
  bool peer_closed_ = false;
};

}  // namespace

}  // namespace velmoran::detail

namespace velmoran {

std::unique_ptr<TTransport> AdoptPipes(int read_fd, int write_fd) {
  return std::make_unique<detail::PipeTransport>(read_fd, write_fd);
}

}  // namespace velmoran
