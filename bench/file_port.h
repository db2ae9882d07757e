// A loopback file-transfer port for benchmarks: takes a key of 16 bytes, then for a key that
// starts with "D" sends `size` bytes and closes, for any other key reads `size` bytes and
// closes. One connection at a time, as fast as the socket goes. POSIX only.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

#include "loopback.h"  // the simulator's

namespace bench {

class FilePort {
 public:
  static constexpr std::size_t kKeyLength = 16;
  static constexpr std::size_t kChunk = 256 * 1024;

  FilePort() : thread_([this] { Run(); }) {}

  ~FilePort() {
    listener_.Stop();
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }
  std::atomic<std::uint64_t> size{0};

 private:
  void Run() {
    auto buffer = std::make_unique<char[]>(kChunk);
    std::fill_n(buffer.get(), kChunk, 'x');
    for (;;) {
      const int fd = listener_.Accept(std::chrono::milliseconds(-1), /*no_delay=*/false);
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

  velmoran::sim::LoopbackListener listener_;
  std::thread thread_;
};

}  // namespace bench
