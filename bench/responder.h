// A minimal loopback query port for benchmarks: answers every command line with the bytes a
// function chooses for it, as fast as the socket takes them. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "loopback.h"

namespace bench {

class Responder {
 public:
  // Returns the reply bytes for a command line (without its terminator); it must stay valid
  // until the next call.
  using Answer = std::function<const std::string&(std::string_view line)>;

  explicit Responder(Answer answer) : answer_(std::move(answer)) {
    listen_fd_ = ListenLoopback("responder", port_);
    thread_ = std::thread([this] { Run(); });
  }

  ~Responder() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }

  void Serve(int fd) {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string_view line(pending.data() + start, lf - start);
        while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
        if (line.empty()) continue;  // keep-alive
        const std::string& reply = answer_(line);
        for (std::size_t sent = 0; sent < reply.size();) {
          const ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
          if (w <= 0) {
            ::close(fd);
            return;
          }
          sent += static_cast<std::size_t>(w);
        }
      }
      pending.erase(0, start);
    }
    ::close(fd);
  }

  Answer answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench
