#include "connection/reader.h"

#include <algorithm>
#include <cstring>

#include <velmoran/errors.h>
#include "connection/log_file.h"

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
    if (sink_) {
      const std::size_t end = FrameSplit(log);
      if (limits.max_size != 0 && (end == ReplyFramer::npos ? Pending() : end) > limits.max_size)
        throw TReplyTooLargeError("The reply is larger than MaxReplySize (" + std::to_string(limits.max_size) +
                                  " bytes); the connection has been closed");
      if (end != ReplyFramer::npos) return end;
      Compact();
    } else if (scanned_ < end_) {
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

std::size_t ReplyReader::FrameSplit(LogFile* log) {
  if (log && logged_ < end_) {
    log->Received(std::string_view(buffer_.data() + logged_, end_ - logged_));
    logged_ = end_;
  }
  char* const b = buffer_.data();
  for (std::size_t at = std::max(scanned_, pos_);;) {
    const void* hit = at < end_ ? std::memchr(b + at, '\n', end_ - at) : nullptr;
    if (!hit) {
      scanned_ = end_;
      return ReplyFramer::npos;
    }
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
    if (lf + 1 >= end_) {  // the CR may follow in the next piece
      scanned_ = lf;
      return ReplyFramer::npos;
    }
    if (b[lf + 1] != '\r') {  // only LF CR ends a line on the wire
      at = lf + 1;
      continue;
    }
    const std::size_t next = lf + 2;
    const std::string_view line(b + pos_, lf - pos_);
    if (IsNotification(line)) {
      sink_(line);
    } else {
      const bool last = IsErrorLine(line);
      if (kept_ != pos_) std::memmove(b + kept_, b + pos_, next - pos_);
      kept_ += next - pos_;
      if (last) {
        pos_ = scanned_ = next;
        return kept_;
      }
    }
    pos_ = scanned_ = at = next;
  }
}

void ReplyReader::Compact() {
  if (pos_ == kept_) return;
  const std::size_t gap = pos_ - kept_;
  if (end_ > pos_) std::memmove(buffer_.data() + kept_, buffer_.data() + pos_, end_ - pos_);
  end_ -= gap;
  logged_ -= gap;
  scanned_ -= gap;
  pos_ = kept_;
}

TTransport::TReadResult ReplyReader::Pump(TTransport& transport, int timeout_ms, std::size_t max_size, LogFile* log) {
  // Lines up to an error line that no command waits for are a stray reply: nobody can claim it.
  const auto frame = [&] {
    while (FrameSplit(log) != ReplyFramer::npos) kept_ = 0;
    if (max_size != 0 && Pending() > max_size)
      throw TReplyTooLargeError("Unasked lines are larger than MaxReplySize (" + std::to_string(max_size) +
                                " bytes); the connection has been closed");
    Compact();
  };
  frame();
  if (end_ == buffer_.size()) Grow();
  std::size_t received = 0;
  const auto result = transport.Read(buffer_.data() + end_, buffer_.size() - end_, timeout_ms, received);
  end_ += received;
  frame();
  if (end_ == 0) logged_ = scanned_ = 0;
  return result;
}

void ReplyReader::Grow() {
  // Room the string already has is used first, a little at a time: growing into it copies
  // nothing, and only what is added is zeroed (a reused buffer is nearly the right size).
  if (buffer_.capacity() > buffer_.size()) {
    buffer_.resize(std::min(buffer_.capacity(), buffer_.size() + std::max(kFirstBlock, buffer_.size() / 16)));
    return;
  }
  // Doubling keeps the copies of a long reply linear in its size.
  buffer_.resize(std::max(kFirstBlock, buffer_.size() * 2));
}

std::string ReplyReader::Take(std::size_t n) {
  if (sink_) Compact();  // the bytes not yet framed move up to the reply's end
  const std::size_t rest = end_ - n;
  if (n < kFirstBlock || n < buffer_.size() / 4) {
    // A short reply is copied out, and the buffer stays as it is for the next one.
    std::string reply(buffer_.data(), n);
    if (rest > 0) std::memmove(buffer_.data(), buffer_.data() + n, rest);
    Restart(rest);
    return reply;
  }
  // A long one takes the buffer with it, with no copy; the buffer of an earlier long reply (see
  // Recycle) takes its place.
  std::string reply = std::move(buffer_);
  // A large buffer is kept for replies as large as the last; after a small one it goes back.
  if (n >= spare_.capacity() / 4) buffer_ = std::move(spare_);
  spare_ = std::string();
  if (rest > 0) {
    // What came after the reply (a notification, say) starts the next one.
    if (buffer_.size() < std::max(rest, kFirstBlock)) buffer_.resize(std::max(rest, kFirstBlock));
    std::memcpy(buffer_.data(), reply.data() + n, rest);
  }
  reply.resize(n);
  Restart(rest);
  return reply;
}

void ReplyReader::Restart(std::size_t rest) {
  end_ = rest;
  logged_ = sink_ ? rest : 0;  // split off, everything buffered has been logged
  scanned_ = kept_ = pos_ = 0;
  framer_ = ReplyFramer();
}

void ReplyReader::Recycle(std::string&& storage) {
  if (storage.capacity() <= std::max(buffer_.capacity(), spare_.capacity())) return;
  // Its old bytes are read over, so they need no zeroing: the size it has is room already.
  spare_ = std::move(storage);
  if (end_ == 0 && spare_.capacity() > buffer_.capacity()) std::swap(buffer_, spare_);
}

void ReplyReader::Clear() {
  end_ = logged_ = scanned_ = kept_ = pos_ = 0;
  framer_ = ReplyFramer();
}

}  // namespace velmoran::detail
