#include "reader.h"

#include <algorithm>
#include <cstring>

#include <velmoran/errors.h>
#include "log_file.h"

namespace velmoran::detail {

namespace {

constexpr std::size_t kFirstBlock = 64 * 1024;

int WaitMs(const ReplyReader::Limits& limits, ReplyReader::Clock::time_point now, bool& bounded_by_deadline) {
  bounded_by_deadline = false;
  int wait = limits.read_timeout_ms;
  if (limits.deadline != ReplyReader::Clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - now).count();
    const int left_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    if (wait < 0 || left_ms <= wait) {
      wait = left_ms;
      bounded_by_deadline = true;
    }
  }
  return wait;
}

}  // namespace

std::size_t ReplyReader::Read(TTransport& transport, const Limits& limits, LogFile* log) {
  for (;;) {
    if (scanned_ < end_) {
      const std::string_view bytes(buffer_.data(), end_);
      const std::size_t end = framer_.Scan(bytes, scanned_);
      scanned_ = end_;
      // Bytes up to the end of the reply are the reply's: they go to the log now.
      const std::size_t reply_bytes = end == ReplyFramer::npos ? end_ : end;
      if (log && logged_ < reply_bytes) {
        log->Received(bytes.substr(logged_, reply_bytes - logged_));
        logged_ = reply_bytes;
      }
      if (limits.max_size != 0 && reply_bytes > limits.max_size)
        throw TReplyTooLargeError("The reply is larger than MaxReplySize (" + std::to_string(limits.max_size) +
                                  " bytes); the connection has been closed");
      if (end != ReplyFramer::npos) return end;
    }
    const auto now = Clock::now();
    bool bounded_by_deadline = false;
    const int wait = WaitMs(limits, now, bounded_by_deadline);
    if (bounded_by_deadline && wait == 0) throw ReadFailure{Failure::kTooSlow};
    if (end_ == buffer_.size()) Grow();
    std::size_t received = 0;
    const auto result = transport.Read(buffer_.data() + end_, buffer_.size() - end_, wait, received);
    end_ += received;
    if (result == TTransport::TReadResult::kClosed) throw ReadFailure{Failure::kClosed};
    if (result == TTransport::TReadResult::kTimeout)
      throw ReadFailure{bounded_by_deadline ? Failure::kTooSlow : Failure::kNoAnswer};
  }
}

void ReplyReader::Grow() {
  // Doubling keeps the copies of a long reply linear in its size.
  buffer_.resize(std::max(kFirstBlock, buffer_.size() * 2));
}

std::string ReplyReader::Take(std::size_t n) {
  std::string reply = std::move(buffer_);
  // A large buffer is kept for replies as large as the last; after a small one it goes back.
  if (n >= spare_.size() / 4) buffer_ = std::move(spare_);
  spare_ = std::string();
  const std::size_t rest = end_ - n;
  if (rest > 0) {
    // What came after the reply (a notification, say) starts the next one.
    if (buffer_.size() < std::max(rest, kFirstBlock)) buffer_.resize(std::max(rest, kFirstBlock));
    std::memcpy(buffer_.data(), reply.data() + n, rest);
  }
  reply.resize(n);
  end_ = rest;
  logged_ = 0;
  scanned_ = 0;
  framer_ = ReplyFramer();
  return reply;
}

void ReplyReader::Recycle(std::string&& storage) {
  if (storage.capacity() <= std::max(buffer_.capacity(), spare_.capacity())) return;
  spare_ = std::move(storage);
  spare_.resize(spare_.capacity());
  if (end_ == 0 && spare_.size() > buffer_.size()) std::swap(buffer_, spare_);
}

void ReplyReader::Clear() {
  end_ = logged_ = scanned_ = 0;
  framer_ = ReplyFramer();
}

}  // namespace velmoran::detail
