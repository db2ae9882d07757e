// The bytes a connection has received and not consumed yet. Internal to the library.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include <velmoran/transport.h>

namespace velmoran::detail {

class InputBuffer {
 public:
  // Reads what the transport has, waiting up to timeout_ms (negative: no limit).
  TTransport::TReadResult Fill(TTransport& transport, int timeout_ms) {
    constexpr std::size_t kBlock = 64 * 1024;
    // Room for one more block: move unread bytes to the front, grow only when they fill it.
    if (begin_ > 0 && buffer_.size() - end_ < kBlock) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() - end_ < kBlock) buffer_.resize(std::max(buffer_.size() * 2, end_ + kBlock));
    std::size_t received = 0;
    const auto result = transport.Read(buffer_.data() + end_, buffer_.size() - end_, timeout_ms, received);
    end_ += received;
    return result;
  }
  std::string_view Buffered() const { return {buffer_.data() + begin_, end_ - begin_}; }
  void Consume(std::size_t n) {
    begin_ += std::min(n, end_ - begin_);
    if (begin_ == end_) begin_ = end_ = 0;
  }
  void Clear() { begin_ = end_ = 0; }

 private:
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velmoran::detail
