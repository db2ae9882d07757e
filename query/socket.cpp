/*
 * Connects a TCP socket with a time-out and then reads and writes it in blocking mode, with one
 * code path for POSIX and one for Winsock2. Connect resolves the host and tries each address in
 * turn against one shared deadline, using a non-blocking connect followed by a wait for
 * writability. Fill waits for bytes and appends them to a buffer delimited by begin_ and end_;
 * callers read that span through Buffered and drop what they used with Consume. On POSIX the read
 * time-out is stored on the socket and cached in applied_timeout_ms_, while on Windows each read
 * polls first. peer_closed_ records a seen end of stream or read error, so Fill, Open and
 * Connected can answer without another system call.
 */
#include "socket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include <velmoran/errors.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
// Defined only when the headers lack it, so the WSASocketW call in Connect can still ask that the
// socket not be inherited by child processes.
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmoran::detail {

namespace {

// The least free room Fill makes before each recv.
constexpr std::size_t kReadBlock = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Clamped to [0, 2^30] so it fits the int time-out of poll and select; a deadline already passed
// gives 0, which makes the poll return at once.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

#ifdef _WIN32

struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockInit() { WSACleanup(); }
};

// The function-local static runs WSAStartup once, on the first Connect, and WSACleanup at program
// exit.
void EnsureWinsock() { static WinsockInit init; }

// Fetches the system message for `code`, converts it from UTF-16 to UTF-8 and strips trailing CR,
// LF, blanks and periods; when no text comes back, it falls back to "error " plus the number.
std::string ErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (len > 0 && text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), size, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
      out.pop_back();
  }
  if (text) LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

int LastError() { return WSAGetLastError(); }
// Winsock calls are not cut short by signals, so the retry loops never repeat on Windows.
bool Interrupted(int) { return false; }
bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
void CloseHandle(std::uintptr_t fd) { closesocket(static_cast<SOCKET>(fd)); }

int PollOne(std::uintptr_t fd, short events, int timeout_ms, short& revents) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(fd);
  p.events = events;
  const int rc = WSAPoll(&p, 1, timeout_ms);
  revents = p.revents;
  return rc;
}

#else

std::string ErrorText(int code) { return std::strerror(code); }
int LastError() { return errno; }
bool Interrupted(int e) { return e == EINTR; }
bool WouldBlock(int e) { return e == EINPROGRESS || e == EAGAIN || e == EWOULDBLOCK; }
void CloseHandle(int fd) { ::close(fd); }

int PollOne(int fd, short events, int timeout_ms, short& revents) {
  pollfd p{fd, events, 0};
  const int rc = ::poll(&p, 1, timeout_ms);
  revents = p.revents;
  return rc;
}

#endif

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer must not kill the process
#else
constexpr int kSendFlags = 0;  // Windows has no SIGPIPE; macOS uses SO_NOSIGPIPE below
#endif

// Waits for `events`, retrying on signals, up to the deadline or without limit.
template <class Handle>
int PollUntil(Handle fd, short events, bool limited, Clock::time_point deadline, short& revents) {
  // Each retry recomputes the time left from the fixed deadline, so a signal does not lengthen the
  // total wait; when `limited` is false, -1 means wait without limit.
  for (;;) {
    const int rc = PollOne(fd, events, limited ? RemainingMs(deadline) : -1, revents);
    if (rc < 0 && Interrupted(LastError())) continue;
    return rc;
  }
}

// Compares without regard to ASCII case: OR-ing 0x20 lowercases a letter, so "LocalHost" matches
// and only 'l' or 'L' can match 'l'.
bool IsLocalhost(const std::string& host) {
  constexpr std::string_view kName = "localhost";
  if (host.size() != kName.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i)
    if ((host[i] | 0x20) != kName[i]) return false;
  return true;
}

}  // namespace

TcpClient::~TcpClient() { Close(); }

// Also resets the buffer positions and the cached time-out, so the next socket has SO_RCVTIMEO set
// afresh; a second call closes nothing.
void TcpClient::Close() {
  if (fd_ != kInvalid) CloseHandle(fd_);
  fd_ = kInvalid;
  begin_ = end_ = 0;
  applied_timeout_ms_ = -1;
}

void TcpClient::Connect(const std::string& host, std::uint16_t port, bool ipv6, int timeout_ms) {
#ifdef _WIN32
  EnsureWinsock();
#endif
  // Any earlier connection and its buffered bytes are dropped before the lookup.
  Close();
  peer_closed_ = false;
  const std::string where = host + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // When the first lookup fails for "localhost", the lookup is retried with the loopback literal
  // of the family that was asked for.
  if (rc != 0 && IsLocalhost(host)) {
    // "localhost" is the loopback address even where no hosts file says so (a bare container).
    rc = ::getaddrinfo(ipv6 ? "::1" : "127.0.0.1", service.c_str(), &hints, &found);
  }
  if (rc != 0) {
#ifdef _WIN32
    throw TSocketError("Could not resolve " + host + ": " + ErrorText(rc));
#else
    // EAI_SYSTEM means the real cause is in errno rather than in the gai code.
    throw TSocketError("Could not resolve " + host + ": " + (rc == EAI_SYSTEM ? ErrorText(errno) : ::gai_strerror(rc)));
#endif
  }
  // One deadline covers every address: with timeout_ms 5000 and two addresses, the second attempt
  // gets only what the first one left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Holds the reason from the last attempt; it stays "no address" only if the lookup returned an
  // empty list.
  std::string failure = "no address";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (Clock::now() >= deadline) {
      failure = "Connection timed out";
      break;
    }
#ifdef _WIN32
    SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      failure = ErrorText(LastError());
      continue;
    }
    const Handle fd = static_cast<Handle>(s);
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
#else
#ifdef SOCK_CLOEXEC
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
#else
    const int fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    if (fd < 0) {
      failure = ErrorText(LastError());
      continue;
    }
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
    int err = 0;
    if (::connect(fd, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = LastError();
      // A connect in progress is waited on for writability, after which SO_ERROR gives its outcome
      // (0 on success).
      if (WouldBlock(err) || Interrupted(err)) {
#ifdef _WIN32
        // select, not WSAPoll: older WSAPoll never reports a refused connect.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(static_cast<SOCKET>(fd), &writable);
        FD_SET(static_cast<SOCKET>(fd), &failed);
        const int ms = RemainingMs(deadline);
        // Milliseconds split into seconds and microseconds, e.g. 1500 gives {1, 500000}.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        const int rc = select(0, nullptr, &writable, &failed, &tv);
#else
        short revents = 0;
        const int rc = PollUntil(fd, POLLOUT, true, deadline, revents);
#endif
        // A wait that expired is marked -1, which becomes "Connection timed out" below instead of
        // a system error text.
        if (rc == 0) {
          err = -1;
        } else if (rc < 0) {
          err = LastError();
        } else {
          socklen_t len = sizeof err;
          err = 0;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        }
      }
    }
    // After a successful connect the socket goes back to blocking mode, because Fill on POSIX
    // relies on a blocking recv bounded by SO_RCVTIMEO.
    if (err == 0) {
#ifdef _WIN32
      u_long blocking = 0;
      ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &blocking);
#else
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
      int nodelay = 1;  // one short command line per exchange: send it now
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
      ::freeaddrinfo(found);
      fd_ = fd;
      return;
    }
    failure = err == -1 ? "Connection timed out" : ErrorText(err);
    // The failed socket is closed before the next address is tried, and `failure` keeps its reason
    // for the final message.
    CloseHandle(fd);
  }
  ::freeaddrinfo(found);
  throw TSocketError("Could not connect to " + where + ": " + failure);
}

void TcpClient::WriteAll(std::string_view data) {
  if (fd_ == kInvalid) throw TSocketError("Could not send: not connected");
  while (!data.empty()) {
    // Each send is capped at 2^30 bytes so the length fits int; a partial send only advances
    // `data` and the loop goes on.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
#ifdef _WIN32
    const int n = ::send(static_cast<SOCKET>(fd_), data.data(), chunk, kSendFlags);
#else
    const auto n = ::send(fd_, data.data(), static_cast<std::size_t>(chunk), kSendFlags);
#endif
    if (n < 0) {
      const int err = LastError();
      if (Interrupted(err)) continue;
      throw TSocketError("Could not send: " + ErrorText(err));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

TcpClient::ReadResult TcpClient::Fill(int timeout_ms) {
  // Returns kClosed without a system call once end of stream or a read error has been seen.
  if (fd_ == kInvalid || peer_closed_) return ReadResult::kClosed;
  // A negative time-out becomes 0, which both paths treat as no limit: SO_RCVTIMEO 0 on POSIX, and
  // an unlimited poll on Windows.
  if (timeout_ms < 0) timeout_ms = 0;
#ifdef _WIN32
  // Windows leaves a socket in an unknown state after a receive time-out: wait with WSAPoll.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  short revents = 0;
  const int rc = PollUntil(fd_, POLLIN, timeout_ms > 0, deadline, revents);
  if (rc == 0) return ReadResult::kTimeout;
  if (rc < 0) throw TSocketError("Could not receive: " + ErrorText(LastError()));
#else
  // The receive time-out lives on the socket, so a read is one system call.
  if (timeout_ms != applied_timeout_ms_) {
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
      throw TSocketError("Could not set the read time-out: " + ErrorText(LastError()));
    applied_timeout_ms_ = timeout_ms;
  }
#endif
  // Room for one more block: move unread bytes to the front, grow only when they fill it.
  if (begin_ > 0 && buffer_.size() - end_ < kReadBlock) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Grows to at least double the size, with a block free after end_: an empty buffer becomes 65536
  // bytes.
  if (buffer_.size() - end_ < kReadBlock) buffer_.resize(std::max(buffer_.size() * 2, end_ + kReadBlock));
  for (;;) {
#ifdef _WIN32
    const int n = ::recv(static_cast<SOCKET>(fd_), buffer_.data() + end_, static_cast<int>(buffer_.size() - end_), 0);
#else
    const auto n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
#endif
    // A single successful recv ends the call, so one Fill may bring in only part of a reply.
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return ReadResult::kData;
    }
    if (n == 0) {
      peer_closed_ = true;
      return ReadResult::kClosed;
    }
    const int err = LastError();
    if (Interrupted(err)) continue;
#ifndef _WIN32
    // With SO_RCVTIMEO set, an expired wait shows up as EAGAIN or EWOULDBLOCK and is reported as a
    // time-out.
    if (err == EAGAIN || err == EWOULDBLOCK) return ReadResult::kTimeout;
#endif
    // Any other error marks the peer closed, so later Fill calls return kClosed instead of reading
    // again.
    peer_closed_ = true;
    throw TSocketError("Could not receive: " + ErrorText(err));
  }
}

void TcpClient::Consume(std::size_t n) {
  // n is clamped to what is buffered; once everything is consumed, both positions go back to 0 so
  // the next Fill writes from the front.
  begin_ += std::min(n, end_ - begin_);
  if (begin_ == end_) begin_ = end_ = 0;
}

bool TcpClient::Connected() {
  if (fd_ == kInvalid) return false;
  if (begin_ < end_) return true;  // a reply may still be complete in what we hold
  if (peer_closed_) return false;
  char probe;
#ifdef _WIN32
  short revents = 0;
  // When the zero-time poll reports nothing readable, the connection counts as open.
  if (PollOne(fd_, POLLIN, 0, revents) <= 0) return true;
  if (revents & (POLLERR | POLLNVAL)) return false;
  const int n = ::recv(static_cast<SOCKET>(fd_), &probe, 1, MSG_PEEK);
#else
  // One look without waiting: 0 means the peer has closed.
  const auto n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
#endif
  if (n == 0) {
    peer_closed_ = true;
    return false;
  }
  // Peeked data, a would-block or an interruption all count as open; any other error counts as
  // closed.
  return n > 0 || WouldBlock(LastError()) || Interrupted(LastError());
}

}  // namespace velmoran::detail
