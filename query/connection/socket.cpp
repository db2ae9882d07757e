// Sockets and pipes: the platform wrappers first (each with its one platform branch), then
// connect, then the transports, which call only the wrappers.
#include "connection/socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include <velmoran/errors.h>
#include "connection/system_error.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmoran {

TTransport::~TTransport() = default;
bool TTransport::WaitReadable(int) { return false; }
void TTransport::WriteWithin(std::string_view bytes, int) { Write(bytes); }

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Platform wrappers ----

#ifdef _WIN32
void StartSockets() {
  static const struct Init {
    Init() {
      WSADATA data;
      WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Init() { WSACleanup(); }
  } init;
}
int LastError() { return WSAGetLastError(); }
#else
void StartSockets() {}
int LastError() { return errno; }
#endif

std::string ErrorText(int code) { return SystemErrorText(code); }

#ifdef _WIN32
bool Interrupted(int) { return false; }
bool InProgress(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool SendTimeoutHit(int e) { return e == WSAETIMEDOUT; }
#else
bool Interrupted(int e) { return e == EINTR; }
bool InProgress(int e) { return e == EINPROGRESS || e == EAGAIN || e == EWOULDBLOCK; }
bool SendTimeoutHit(int e) { return e == EAGAIN || e == EWOULDBLOCK; }  // only with SO_SNDTIMEO set
#endif

#ifdef _WIN32
void CloseSocket(Socket s) { closesocket(static_cast<SOCKET>(s)); }
#else
void CloseSocket(Socket s) { ::close(s); }
#endif

// A new socket that no child process inherits and whose peer cannot raise SIGPIPE.
#ifdef _WIN32
Socket NewSocket(const addrinfo& ai) {
  const SOCKET s = WSASocketW(ai.ai_family, ai.ai_socktype, ai.ai_protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}
#else
Socket NewSocket(const addrinfo& ai) {
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
#ifdef SO_NOSIGPIPE
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}
#endif

#ifdef _WIN32
void SetBlocking(Socket s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nonblocking);
}
#else
void SetBlocking(Socket s, bool blocking) {
  const int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}
#endif

// Waits up to timeout_ms (negative: no limit) for one of `events`; 1 ready, 0 time-out, -1 error.
#ifdef _WIN32
int Wait(Socket s, short events, int timeout_ms, short& revents) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = events;
  const int rc = WSAPoll(&p, 1, timeout_ms);
  revents = p.revents;
  return rc;
}
#else
int Wait(Socket s, short events, int timeout_ms, short& revents) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{s, events, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    revents = p.revents;
    if (rc >= 0 || errno != EINTR) return rc;
    if (timeout_ms > 0)
      timeout_ms = static_cast<int>(
          std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  }
}
#endif

// After a non-blocking connect: 0 when connected, else the error (-1 for a time-out).
#ifdef _WIN32
int FinishConnect(Socket s, int timeout_ms) {
  // select, not WSAPoll: older WSAPoll never reports a refused connect.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(static_cast<SOCKET>(s), &writable);
  FD_SET(static_cast<SOCKET>(s), &failed);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int rc = select(0, nullptr, &writable, &failed, &tv);
  if (rc <= 0) return rc == 0 ? -1 : LastError();
  int err = 0;
  int len = sizeof err;
  getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  return err;
}
#else
int FinishConnect(Socket s, int timeout_ms) {
  short revents = 0;
  const int rc = Wait(s, POLLOUT, timeout_ms, revents);
  if (rc <= 0) return rc == 0 ? -1 : LastError();
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
  return err;
}
#endif

// A blocking send returns after timeout_ms without progress (<= 0: never).
#ifdef _WIN32
bool SetSendTimeout(Socket s, int timeout_ms) {
  const DWORD ms = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
  return ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                      sizeof ms) == 0;
}
#else
bool SetSendTimeout(Socket s, int timeout_ms) {
  timeval tv{};
  if (timeout_ms > 0) {
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
  }
  return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}
#endif

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer must not kill the process
#else
constexpr int kSendFlags = 0;  // Windows has no SIGPIPE; macOS uses SO_NOSIGPIPE
#endif

void ShutdownSocket(Socket s) {
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

long SendSome(Socket s, const char* data, std::size_t size) {
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  return static_cast<long>(::send(s, data, chunk, kSendFlags));
}

// Receives what is there, waiting at most timeout_ms (0: not at all; negative: no limit).
// Returns the recv result; a time-out is -1 with `timed_out` set.
#ifdef _WIN32
long ReceiveWithin(Socket s, char* buffer, std::size_t size, int timeout_ms, int&, bool& timed_out) {
  // Windows leaves a socket in an unknown state after a receive time-out: wait with WSAPoll.
  short revents = 0;
  const int rc = Wait(s, POLLIN, timeout_ms, revents);
  timed_out = rc == 0;
  if (rc <= 0) return -1;
  return ::recv(static_cast<SOCKET>(s), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}
#else
long ReceiveWithin(Socket s, char* buffer, std::size_t size, int timeout_ms, int& applied_ms, bool& timed_out) {
  // The time-out lives on the socket, so a read is one system call.
  const int wanted = timeout_ms < 0 ? 0 : timeout_ms;
  if (timeout_ms != 0 && wanted != applied_ms) {
    timeval tv{};
    tv.tv_sec = wanted / 1000;
    tv.tv_usec = (wanted % 1000) * 1000;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
      throw TSocketError("Could not set the read time-out: " + ErrorText(errno));
    applied_ms = wanted;
  }
  const auto n = ::recv(s, buffer, size, timeout_ms == 0 ? MSG_DONTWAIT : 0);
  timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<long>(n);
}
#endif

// Whether the peer has closed, found without waiting: 1 closed, 0 open, -1 unknown.
#ifdef _WIN32
int PeekClosed(Socket s) {
  short revents = 0;
  if (Wait(s, POLLIN, 0, revents) <= 0) return 0;
  if (revents & (POLLERR | POLLNVAL)) return 1;
  char probe;
  const int n = ::recv(static_cast<SOCKET>(s), &probe, 1, MSG_PEEK);
  return n == 0 ? 1 : n > 0 || InProgress(LastError()) ? 0 : -1;
}
#else
int PeekClosed(Socket s) {
  char probe;
  const auto n = ::recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 ? 1 : n > 0 || InProgress(errno) || errno == EINTR ? 0 : -1;
}
#endif

bool IsLocalhost(const std::string& host) {
  constexpr std::string_view kName = "localhost";
  if (host.size() != kName.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i)
    if ((host[i] | 0x20) != kName[i]) return false;
  return true;
}

#ifdef _WIN32
std::string ResolveErrorText(int rc) { return ErrorText(rc); }
#else
std::string ResolveErrorText(int rc) { return rc == EAI_SYSTEM ? ErrorText(errno) : ::gai_strerror(rc); }
#endif

// ---- Connecting ----

struct AddressList {
  addrinfo* first = nullptr;
  ~AddressList() {
    if (first) ::freeaddrinfo(first);
  }
};

void Resolve(const std::string& host, std::uint16_t port, bool ipv6, AddressList& out) {
  addrinfo hints{};
  hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.first);
  // "localhost" is the loopback address even where no hosts file says so (a bare container).
  if (rc != 0 && IsLocalhost(host)) rc = ::getaddrinfo(ipv6 ? "::1" : "127.0.0.1", service.c_str(), &hints, &out.first);
  if (rc != 0) throw TSocketError("Could not resolve " + host + ": " + ResolveErrorText(rc));
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// One address: 0 and the socket when connected, else the error (-1 for a time-out).
int TryConnect(const addrinfo& ai, Clock::time_point deadline, Socket& out) {
  const Socket s = NewSocket(ai);
  if (s == kNoSocket) return LastError();
  SetBlocking(s, false);
  int err = 0;
  if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    err = LastError();
    if (InProgress(err) || Interrupted(err)) err = FinishConnect(s, RemainingMs(deadline));
  }
  if (err != 0) {
    CloseSocket(s);
    return err;
  }
  SetBlocking(s, true);
  int nodelay = 1;  // one short command line per exchange: send it now
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
  out = s;
  return 0;
}

// ---- Waking a waiting reader ----



}  // namespace

std::string PeerAddress(Socket s) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return {};
  char text[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  if (peer.ss_family != AF_INET6) return text;
  std::string bracketed(1, '[');
  bracketed.append(text).push_back(']');
  return bracketed;
}

namespace {

// ---- Transports ----

class SocketTransport final : public TTransport {
 public:
  SocketTransport(Socket s, std::string host) : socket_(s), host_(std::move(host)), address_(detail::PeerAddress(s)) {
    if (host_.empty()) host_ = address_;
  }
  ~SocketTransport() override { SocketTransport::Close(); }

  TReadResult Read(char* buffer, std::size_t size, int timeout_ms, std::size_t& received) override {
    received = 0;
    if (socket_ == kNoSocket || peer_closed_) return TReadResult::kClosed;
    for (;;) {
      bool timed_out = false;
      const long n = ReceiveWithin(socket_, buffer, size, timeout_ms, applied_timeout_ms_, timed_out);
      if (n > 0) {
        received = static_cast<std::size_t>(n);
        return TReadResult::kData;
      }
      if (n == 0) {
        peer_closed_ = true;
        return TReadResult::kClosed;
      }
      if (timed_out) return TReadResult::kTimeout;
      const int err = LastError();
      if (Interrupted(err)) continue;
      peer_closed_ = true;
      throw TSocketError("Could not receive: " + ErrorText(err));
    }
  }

  void Write(std::string_view data) override {
    if (socket_ == kNoSocket) throw TSocketError("Could not send: not connected");
    while (!data.empty()) {
      const long n = SendSome(socket_, data.data(), data.size());
      if (n < 0) {
        const int err = LastError();
        if (Interrupted(err)) continue;
        if (SendTimeoutHit(err)) throw SendTimedOut("Could not send: no progress within the time-out");
        throw TSocketError("Could not send: " + ErrorText(err));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool Connected() override {
    if (socket_ == kNoSocket || peer_closed_) return false;
    if (PeekClosed(socket_) == 1) peer_closed_ = true;
    return !peer_closed_;
  }

  void WriteWithin(std::string_view data, int timeout_ms) override {
    const int wanted = timeout_ms > 0 ? timeout_ms : 0;
    if (socket_ != kNoSocket && wanted != applied_send_ms_ && SetSendTimeout(socket_, wanted)) applied_send_ms_ = wanted;
    Write(data);
  }

  void Shutdown() override {
    // Ends a send or receive blocked in another thread; the number stays ours until Close.
    const Socket s = socket_;
    if (s != kNoSocket) ShutdownSocket(s);
#ifndef _WIN32
    waker_.Wake();
#endif
  }

  void Close() override {
    // A reader waiting in another thread wakes before the number can be reused.
    const Socket s = socket_.exchange(kNoSocket);
#ifndef _WIN32
    waker_.Wake();
#endif
    if (s != kNoSocket) CloseSocket(s);
  }

  std::string PeerHost() const override { return host_; }
  std::string PeerAddress() const override { return address_.empty() ? host_ : address_; }

#ifndef _WIN32
  bool WaitReadable(int timeout_ms) override {
    const Socket s = socket_;
    return waker_.Wait(s == kNoSocket ? -1 : s, timeout_ms);
  }
  void Wake() override { waker_.Wake(); }
#endif

 private:
  std::atomic<Socket> socket_;  // read by WaitReadable in another thread
#ifndef _WIN32
  Waker waker_;
#endif
  std::string host_;
  std::string address_;  // numeric, taken once at the start
  bool peer_closed_ = false;
  int applied_timeout_ms_ = -1;  // the receive time-out set on the socket (POSIX)
  int applied_send_ms_ = 0;      // the send time-out set on the socket
};

#ifndef _WIN32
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
      if (ready < 0) throw TSocketError("Could not receive: " + ErrorText(errno));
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
      throw TSocketError("Could not receive: " + ErrorText(errno));
    }
  }

  void Write(std::string_view data) override {
    if (write_fd_ < 0) throw TSocketError("Could not send: not connected");
    while (!data.empty()) {
      data.remove_prefix(Put(data));
      if (!data.empty()) Waker::WaitWritable(write_fd_, -1, shut_);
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
    if (err != 0) throw TSocketError("Could not send: " + ErrorText(err));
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
    ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);
    while (!data.empty()) {
      if (!Waker::WaitWritable(write_fd_, timeout_ms, shut_)) throw SendTimedOut("Could not send: no progress within the time-out");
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
#endif

}  // namespace

Socket ConnectSocket(std::string host, std::uint16_t port, int timeout_ms) {
  StartSockets();
  // "[::1]" and a bare "::1" are IPv6 literals; a name is looked up over IPv4.
  const bool bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    host.erase(0, 1);
    if (!host.empty() && host.back() == ']') host.pop_back();
  }
  const bool ipv6 = bracketed || host.find(':') != std::string::npos;
  AddressList addresses;
  Resolve(host, port, ipv6, addresses);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string failure = "no address";
  for (const addrinfo* ai = addresses.first; ai; ai = ai->ai_next) {
    if (Clock::now() >= deadline) {
      failure = "Connection timed out";
      break;
    }
    Socket s = kNoSocket;
    const int err = TryConnect(*ai, deadline, s);
    if (err == 0) return s;
    failure = err == -1 ? "Connection timed out" : ErrorText(err);
  }
  throw TSocketError("Could not connect to " + host + " port " + std::to_string(port) + ": " + failure);
}

std::unique_ptr<TTransport> MakeSocketTransport(Socket socket, std::string host) {
  return std::make_unique<SocketTransport>(socket, std::move(host));
}

std::unique_ptr<TTransport> ConnectTcpTimed(const std::string& host, std::uint16_t port, int connect_timeout_ms,
                                            int write_timeout_ms) {
  const Socket s = ConnectSocket(host, port, connect_timeout_ms);
  if (write_timeout_ms > 0 && !SetSendTimeout(s, write_timeout_ms)) {
    const int err = LastError();
    CloseSocket(s);
    throw TSocketError("Could not set the write time-out: " + ErrorText(err));
  }
  return MakeSocketTransport(s, host);
}

}  // namespace detail

std::unique_ptr<TTransport> ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms) {
  return detail::MakeSocketTransport(detail::ConnectSocket(host, port, timeout_ms), host);
}

std::unique_ptr<TTransport> AdoptSocket(TSocketHandle socket) {
  detail::StartSockets();
  return detail::MakeSocketTransport(socket, {});
}

#ifndef _WIN32
std::unique_ptr<TTransport> AdoptPipes(int read_fd, int write_fd) {
  return std::make_unique<detail::PipeTransport>(read_fd, write_fd);
}
#endif

}  // namespace velmoran
