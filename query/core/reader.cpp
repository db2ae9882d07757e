#include "core/reader.h"

#include <algorithm>
#include <cstring>

#include <velmoran/errors.h>
#include "core/protocol.h"

namespace velmoran::detail {

namespace {

constexpr std::string_view kNotify = "notify";

[[noreturn]] void TooLarge(std::size_t limit) {
  throw TReplyTooLargeError("The reply is larger than MaxReplySize (" + std::to_string(limit) +
                            " bytes); the connection has been closed");
}

}  // namespace

char* ProtocolReader::Room(std::size_t& size) {
  Compact();
  if (end_ == buffer_.size()) Grow();
  size = buffer_.size() - end_;
  return buffer_.data() + end_;
}

void ProtocolReader::Commit(std::size_t n) { end_ += n; }

void ProtocolReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = 0;
    char* at = Room(room);
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(at, bytes.data(), n);
    Commit(n);
    bytes.remove_prefix(n);
  }
}

ProtocolReader::Item ProtocolReader::Next(const Limits& limits) {
  if (ready_) return Item::kReply;
  if (event_next_ != 0) {  // the event handed out last is done with
    pos_ = event_next_;
    event_next_ = 0;
    event_ = {};
  }
  char* const b = buffer_.data();
  for (;;) {
    if (skipping_ && !Skip()) return Item::kNeedMore;
    const void* hit = scan_ < end_ ? std::memchr(b + scan_, '\n', end_ - scan_) : nullptr;
    if (!hit) {
      scan_ = end_;
      CheckBudgets(limits);
      return Item::kNeedMore;
    }
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
    if (lf + 1 >= end_) {  // the CR may come with the next bytes
      scan_ = lf;
      CheckBudgets(limits);
      return Item::kNeedMore;
    }
    if (b[lf + 1] != '\r') {  // only LF CR ends a line on the wire
      scan_ = lf + 1;
      continue;
    }
    const std::size_t next = lf + 2;
    const std::string_view line(b + pos_, lf - pos_);
    scan_ = next;
    if (split_ && IsNotification(line)) {
      if (limits.max_event != 0 && line.size() > limits.max_event) {
        ++dropped_;
        pos_ = next;
        continue;
      }
      event_ = line;
      event_next_ = next;
      return Item::kEvent;
    }
    const bool last = IsErrorLine(line);
    if (kept_ != pos_) std::memmove(b + kept_, b + pos_, next - pos_);
    kept_ += next - pos_;
    pos_ = next;
    if (limits.max_reply != 0 && kept_ > limits.max_reply) TooLarge(limits.max_reply);
    if (last) {
      ready_ = true;
      return Item::kReply;
    }
  }
}

void ProtocolReader::CheckBudgets(const Limits& limits) {
  const std::size_t open = end_ - pos_;  // the line not ended yet
  if (split_ && open >= kNotify.size() && std::string_view(buffer_.data() + pos_, kNotify.size()) == kNotify) {
    // A notification: its own budget, not the reply's. An LF at the very end may be the first
    // half of the line's end, not a byte of the line.
    const std::size_t length = open - (buffer_[end_ - 1] == '\n' ? 1 : 0);
    if (limits.max_event == 0 || length <= limits.max_event) return;
    // Too long to be kept: what came of it goes now, the rest as it arrives. An LF at the very
    // end may be the first half of the line's end.
    skipping_ = true;
    skip_lf_ = buffer_[end_ - 1] == '\n';
    end_ = scan_ = pos_;
    return;
  }
  if (limits.max_reply != 0 && kept_ + open > limits.max_reply) TooLarge(limits.max_reply);
}

bool ProtocolReader::Skip() {
  const char* const b = buffer_.data();
  while (pos_ < end_) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (b[pos_] == '\r') {
        ++pos_;
        skipping_ = false;
        ++dropped_;
        scan_ = pos_;
        return true;
      }
      continue;
    }
    const void* hit = std::memchr(b + pos_, '\n', end_ - pos_);
    if (!hit) break;
    pos_ = static_cast<std::size_t>(static_cast<const char*>(hit) - b) + 1;
    skip_lf_ = true;
  }
  end_ = scan_ = pos_;  // nothing of the dropped line is kept
  return false;
}

std::string ProtocolReader::TakeReply() {
  ready_ = false;
  taken_first_ = first_;
  first_ = false;
  const std::size_t n = kept_;
  const std::size_t rest = end_ - pos_;
  std::string reply;
  if (n < first_block_ || n < buffer_.size() / 4) {
    // A short reply is copied out; the buffer stays for the next.
    reply.assign(buffer_.data(), n);
    if (rest > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, rest);
  } else {
    // A long one takes the buffer with it; an earlier long reply's storage takes its place.
    reply = std::move(buffer_);
    if (n >= spare_.capacity() / 4) buffer_ = std::move(spare_);
    spare_ = std::string();
    if (rest > 0) {
      if (buffer_.size() < std::max(rest, first_block_)) buffer_.resize(std::max(rest, first_block_));
      std::memcpy(buffer_.data(), reply.data() + pos_, rest);
    }
    reply.resize(n);
  }
  scan_ -= pos_;
  end_ = rest;
  kept_ = pos_ = 0;
  return reply;
}

std::uint64_t ProtocolReader::TakeDropped() {
  const std::uint64_t n = dropped_;
  dropped_ = 0;
  return n;
}

void ProtocolReader::Reset() {
  end_ = kept_ = pos_ = scan_ = event_next_ = 0;
  event_ = {};
  ready_ = skipping_ = skip_lf_ = false;
  first_ = true;
}

void ProtocolReader::Recycle(std::string&& storage) {
  if (storage.capacity() <= std::max(buffer_.capacity(), spare_.capacity())) return;
  // Its old bytes are read over, so they need no zeroing: the size it has is room already.
  spare_ = std::move(storage);
  if (end_ == 0 && spare_.capacity() > buffer_.capacity()) std::swap(buffer_, spare_);
}

void ProtocolReader::Trim() {
  if (end_ != 0) return;
  // Swapped, not assigned: an empty string moved in may leave the old capacity behind.
  std::string().swap(buffer_);
  std::string().swap(spare_);
}

void ProtocolReader::Compact() {
  // Split-off lines leave a gap between the reply's lines and the rest: close it.
  if (pos_ == kept_ || event_next_ != 0) return;
  const std::size_t gap = pos_ - kept_;
  if (end_ > pos_) std::memmove(buffer_.data() + kept_, buffer_.data() + pos_, end_ - pos_);
  end_ -= gap;
  scan_ -= gap;
  pos_ = kept_;
}

void ProtocolReader::Grow() {
  // Room the string has is used first, a little at a time: growing into it copies nothing and
  // zeroes only what is added. Doubling keeps the copies of a long reply linear in its size.
  if (buffer_.capacity() > buffer_.size()) {
    buffer_.resize(std::min(buffer_.capacity(), buffer_.size() + std::max(first_block_, buffer_.size() / 16)));
    return;
  }
  buffer_.resize(std::max(first_block_, buffer_.size() * 2));
}

}  // namespace velmoran::detail
