// Listening and connecting sockets for the loopback fakes of the tests and the benchmarks, and
// the simulator's own listener. POSIX.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace velmoran::sim {

// A blocking listening socket on a numeric address and `port` (0: a free one), close-on-exec,
// address reuse on; the port it got goes to `bound`. std::system_error when it cannot listen,
// std::invalid_argument for an address that is not numeric.
int Listen(const std::string& address, std::uint16_t port, std::uint16_t& bound);
// The same on 127.0.0.1, or ::1.
int ListenLoopback(std::uint16_t& bound, bool ipv6 = false, std::uint16_t port = 0);

// The next connection on `listen_fd` (TCP_NODELAY set with `no_delay`). -1 once `timeout` has
// passed (negative: no limit), or once `wake_fd` (when >= 0) is readable: how a fake's accepting
// thread is stopped.
int AcceptWithin(int listen_fd, std::chrono::milliseconds timeout, int wake_fd = -1, bool no_delay = true);

// A connection to 127.0.0.1:`port`; -1 when it cannot be made.
int ConnectLoopback(std::uint16_t port, bool no_delay = true);

// A listening socket on 127.0.0.1 (or ::1) with a way to stop the thread that serves it: after
// Stop(), Accept returns -1 at once, and stop_fd() is readable for the serving thread's own waits.
class LoopbackListener {
 public:
  explicit LoopbackListener(bool ipv6 = false, std::uint16_t port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection; -1 once stopped or once `timeout` (negative: no limit) has passed.
  int Accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1), bool no_delay = true) const {
    return AcceptWithin(fd_, timeout, wake_[0], no_delay);
  }
  int stop_fd() const { return wake_[0]; }
  void Stop();

 private:
  std::uint16_t port_ = 0;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
};

// A loopback port that never answers. kDeaf: the system completes each handshake and nobody
// ever reads (a peer that hangs). kClosing: each connection is closed as soon as it comes.
class QuietPort {
 public:
  enum Mode { kDeaf, kClosing };
  explicit QuietPort(Mode mode = kDeaf);
  ~QuietPort();
  QuietPort(const QuietPort&) = delete;
  QuietPort& operator=(const QuietPort&) = delete;

  std::uint16_t port() const { return listener_.port(); }

 private:
  LoopbackListener listener_;
  std::thread closer_;
};

}  // namespace velmoran::sim
