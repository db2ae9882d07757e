// Sockets and the transports built on them. Internal to the library.
//
// Every platform difference sits in the small wrappers of socket.cpp; the transports and the
// connect logic call only those. Errors are TSocketError with the system's error text.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <velmoran/errors.h>
#include <velmoran/transport.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace velmoran::detail {

using Socket = TSocketHandle;
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

// A connected TCP socket to host:port within timeout_ms: IPv6 for an IPv6 address, bracketed
// ("[::1]") or bare ("::1"); else IPv4. Close-on-exec, blocking, TCP_NODELAY. Raises TSocketError.
Socket ConnectSocket(std::string host, std::uint16_t port, int timeout_ms);

// The numeric address of a connected socket's peer, IPv6 in brackets; empty for other families.
std::string PeerAddress(Socket s);

// A transport over a connected stream socket, which it owns; `host` as the caller named the
// peer (empty: its numeric address).
std::unique_ptr<TTransport> MakeSocketTransport(Socket socket, std::string host);

// A write that moved no byte within the socket's send time-out.
class SendTimedOut : public TSocketError {
 public:
  using TSocketError::TSocketError;
};

// ConnectTcp whose writes also give up after write_timeout_ms without progress (<= 0: no
// limit), raising SendTimedOut: a peer that stops reading must not hang a bulk transfer.
std::unique_ptr<TTransport> ConnectTcpTimed(const std::string& host, std::uint16_t port, int connect_timeout_ms,
                                            int write_timeout_ms);

#ifndef _WIN32
// A pipe whose read end a waiting reader polls beside its stream, so that another thread can
// end the wait at once.
class Waker {
 public:
  Waker() {
    if (::pipe(fds_) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    for (const int fd : fds_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Waker() {
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  void Wake() {
    const char byte = 1;
    if (fds_[1] < 0) return;
    [[maybe_unused]] const auto n = ::write(fds_[1], &byte, 1);  // a full pipe is awake already
  }

  // Waits until `fd` has something to read (or has failed) or Wake was called, at most
  // timeout_ms (negative: no limit). False when there is no pipe to wait with.
  bool Wait(int fd, int timeout_ms) {
    if (fds_[0] < 0) return false;
    if (fd < 0) return true;  // closed: Read reports it at once
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd p[2] = {{fd, POLLIN, 0}, {fds_[0], POLLIN, 0}};
    while (::poll(p, 2, timeout_ms) < 0 && errno == EINTR) {
      if (timeout_ms > 0)
        timeout_ms = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    }
    if (p[1].revents != 0) {
      char buffer[64];
      while (::read(fds_[0], buffer, sizeof buffer) > 0) {
      }
    }
    return true;
  }

  // Waits until `fd` takes bytes (or has failed) or `stop` is set, at most timeout_ms
  // (negative: no limit). False when the time ran out. The wake pipe is left to readers: a
  // writer looks at `stop` every 50 ms.
  static bool WaitWritable(int fd, int timeout_ms, const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int slice = 50;
      if (timeout_ms >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        slice = static_cast<int>(std::min<long long>(left, slice));
      }
      pollfd p{fd, POLLOUT, 0};
      const int rc = ::poll(&p, 1, slice);
      if (rc != 0 || stop) return true;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};
#endif

}  // namespace velmoran::detail
