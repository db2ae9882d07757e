// A loopback file-transfer port for benchmarks: takes a key of 16 bytes, then for a key that
// starts with "D" sends `size` bytes and closes, for any other key reads `size` bytes and
// closes. One connection at a time, as fast as the socket goes. POSIX only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

#include "loopback.h"

namespace bench {

class FilePort {
 public:
  static constexpr std::size_t kKeyLength = 16;
  static constexpr std::size_t kChunk = 256 * 1024;

  FilePort() {
    listen_fd_ = ListenLoopback("file port", port_);
    thread_ = std::thread([this] { Run(); });
  }

  ~FilePort() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  std::atomic<std::uint64_t> size{0};

 private:
  void Run() {
    auto buffer = std::make_unique<char[]>(kChunk);
    std::fill_n(buffer.get(), kChunk, 'x');
    while (!stop_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      char key[kKeyLength];
      std::size_t have = 0;
      while (have < kKeyLength) {
        const ssize_t n = ::recv(fd, key + have, kKeyLength - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
      }
      const std::uint64_t total = size;
      for (std::uint64_t moved = 0; have == kKeyLength && moved < total;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - moved));
        const ssize_t n = key[0] == 'D' ? ::send(fd, buffer.get(), want, MSG_NOSIGNAL) : ::recv(fd, buffer.get(), want, 0);
        if (n <= 0) break;
        moved += static_cast<std::uint64_t>(n);
      }
      ::close(fd);
    }
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench
