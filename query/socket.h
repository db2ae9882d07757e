// The TCP client under the query connection: POSIX sockets or Winsock2 behind one class.
// Internal to the library; errors are TSocketError with the system's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::detail {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects to host:port within timeout_ms over IPv4, or IPv6 when `ipv6` (host without brackets).
  void Connect(const std::string& host, std::uint16_t port, bool ipv6, int timeout_ms);
  // Takes over an already connected socket (tests and tools that make their own).
  void Adopt(std::intptr_t fd) {
    Close();
    fd_ = static_cast<Handle>(fd);
    peer_closed_ = false;
    applied_timeout_ms_ = -1;
  }
  // Sends every byte or throws.
  void WriteAll(std::string_view data);

  enum class ReadResult { kData, kTimeout, kClosed };
  // Waits up to timeout_ms (<= 0: no limit) for more bytes and appends them to the buffer.
  // kClosed when the peer ended the connection; throws on a read error.
  ReadResult Fill(int timeout_ms);
  // Bytes received and not consumed yet.
  std::string_view Buffered() const { return {buffer_.data() + begin_, end_ - begin_}; }
  void Consume(std::size_t n);

  // False once the connection is known to be closed; looks without waiting.
  bool Connected();
  // False once the connection is known to be closed, without asking the system: a closed
  // peer then shows on the next read.
  bool Open() const { return fd_ != kInvalid && (begin_ < end_ || !peer_closed_); }
  void Close();

 private:
#ifdef _WIN32
  using Handle = std::uintptr_t;
#else
  using Handle = int;
#endif
  static constexpr Handle kInvalid = static_cast<Handle>(-1);
  Handle fd_ = kInvalid;
  bool peer_closed_ = false;
  int applied_timeout_ms_ = -1;  // the receive time-out set on the socket (POSIX)
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velmoran::detail
