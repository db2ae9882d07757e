/*
 * Opens listening sockets on numeric addresses, accepts with a deadline and a wake descriptor, and
 * connects to 127.0.0.1. LoopbackListener pairs a listening socket with a pipe. Stop writes one
 * byte that is never read, so the read end stays readable, and every later Accept, or any wait on
 * stop_fd, returns at once. QuietPort builds on it. In closing mode a thread accepts and closes
 * connections until the destructor stops the listener and joins that thread. In deaf mode nothing
 * accepts, so connections only sit in the backlog.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace velmoran::sim {

int Listen(const std::string& address, std::uint16_t port, std::uint16_t& bound) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // The address is tried as IPv4 first, then as IPv6. The same zeroed storage holds whichever form
  // parsed, and length records its size for bind.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    throw std::invalid_argument("not a numeric address: " + address);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "cannot listen on " + address + " port " + std::to_string(port));
  }
  // Reads the address back so that a request for port 0 reports the port the system chose. The
  // family decides which struct holds the port.
  sockaddr_storage got{};
  socklen_t got_length = sizeof got;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &got_length);
  bound = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  return fd;
}

int ListenLoopback(std::uint16_t& bound, bool ipv6, std::uint16_t port) {
  return Listen(ipv6 ? "::1" : "127.0.0.1", port, bound);
}

int AcceptWithin(int listen_fd, std::chrono::milliseconds timeout, int wake_fd, bool no_delay) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A negative timeout leaves -1, which makes poll wait without limit. Otherwise the time left
    // is recomputed on each pass and rounded up: 0.4 ms left waits 1 ms rather than 0, and a
    // passed deadline polls with 0.
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // With no wake descriptor, only the listening socket is polled.
    const int rc = ::poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
    if (rc < 0 && errno == EINTR) continue;
    // A timeout (rc 0), a poll error other than EINTR, or any event on the wake descriptor gives
    // -1. The wake check wins even when a connection is also ready.
    if (rc <= 0 || (wake_fd >= 0 && fds[1].revents != 0)) return -1;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A connection that vanished between poll and accept, or an interrupted call, goes back to
      // waiting for the time that is left.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return -1;
    }
    const int one = 1;
    if (no_delay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
}

int ConnectLoopback(std::uint16_t port, bool no_delay) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  if (no_delay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// port_ is declared before fd_, so its default of 0 is set before ListenLoopback writes the bound
// port into it.
LoopbackListener::LoopbackListener(bool ipv6, std::uint16_t port) : fd_(ListenLoopback(port_, ipv6, port)) {
  // The listening socket is closed here because a constructor that throws never reaches the
  // destructor.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(fd_);
    throw std::system_error(err, std::generic_category(), "pipe");
  }
}

LoopbackListener::~LoopbackListener() {
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void LoopbackListener::Stop() {
  const char c = 0;
  (void)!::write(wake_[1], &c, 1);  // never read: it stays readable
}

QuietPort::QuietPort(Mode mode) {
  if (mode == kClosing)
    closer_ = std::thread([this] {
      // Accepts without a timeout until Stop makes Accept return -1.
      for (int c; (c = listener_.Accept()) >= 0;) ::close(c);
    });
}

QuietPort::~QuietPort() {
  // Stop must come before join, or the closer thread would stay blocked in Accept.
  listener_.Stop();
  if (closer_.joinable()) closer_.join();
}

}  // namespace velmoran::sim
