// Reading replies off a transport. Internal to the library.
//
// The reader owns the bytes received and not yet taken: it reads into one buffer, frames the
// reply there (lines end at LF CR, the first error line ends the reply) and hands the reply's
// bytes out without copying them. Bytes that arrive after a reply stay for the next one.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <velmoran/transport.h>
#include "protocol.h"

namespace velmoran::detail {

class LogFile;

class ReplyReader {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    int read_timeout_ms = -1;                   // each wait for more bytes; negative: none
    Clock::time_point deadline = Clock::time_point::max();  // the whole reply
    std::size_t max_size = 0;                   // bytes; 0: none
  };

  // Why no reply came.
  enum class Failure { kNoAnswer, kTooSlow, kClosed };
  struct ReadFailure {
    Failure failure;
  };

  // Reads until a complete reply is buffered and returns its length. Received bytes go to the
  // log as they are framed. Raises ReadFailure, TReplyTooLargeError, TSocketError (a failing
  // stream) and TLogFileError.
  std::size_t Read(TTransport& transport, const Limits& limits, LogFile* log);

  // The first n bytes, which Read framed as a reply; later bytes stay buffered.
  std::string Take(std::size_t n);
  // Offers storage to read into later (a former reply's), kept while replies are as large.
  void Recycle(std::string&& storage);

  bool HasBuffered() const { return end_ > 0; }
  // Drops everything buffered (the connection is gone).
  void Clear();

 private:
  void Grow();

  std::string buffer_;  // [0, end_) received; the size is the capacity in use
  std::string spare_;   // storage of an earlier reply, to read into after this one
  std::size_t end_ = 0;
  std::size_t logged_ = 0;  // bytes of [0, end_) already written to the log
  ReplyFramer framer_;
  std::size_t scanned_ = 0;  // bytes of [0, end_) the framer has seen
};

}  // namespace velmoran::detail
