// Reading replies off a transport. Internal to the library.
//
// The reader owns the bytes received and not yet taken: it reads into one buffer, frames the
// reply there (lines end at LF CR, the first error line ends the reply) and hands the reply's
// bytes out without copying them. Bytes that arrive after a reply stay for the next one.
//
// Once notifications are split off, every completed line that is a notification leaves the
// buffer as it is framed, in arrival order, whether a reply is being read or not; the reply
// keeps its other lines, moved together in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <velmoran/transport.h>
#include "core/protocol.h"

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

  // From now on, completed notification lines go to `sink` (the view lives for the call) and
  // never into a reply. Received bytes are then logged as soon as they are framed.
  using Sink = std::function<void(std::string_view line)>;
  void SplitNotifications(Sink sink) { sink_ = std::move(sink); }
  // Between replies: frames what is buffered, then reads once, waiting at most `timeout_ms`
  // (0: what is there), and frames that. A complete reply that no command asked for is dropped;
  // other lines stay for the next reply. Raises TReplyTooLargeError past `max_size` (0: none),
  // TSocketError and TLogFileError.
  TTransport::TReadResult Pump(TTransport& transport, int timeout_ms, std::size_t max_size, LogFile* log);

 private:
  void Grow();
  // After a reply was taken: `rest` bytes that came after it are at the front.
  void Restart(std::size_t rest);
  // Frames the lines of [pos_, end_) while notifications are split off: the length of the
  // reply once its error line is kept, else npos.
  std::size_t FrameSplit(LogFile* log);
  // Moves the unfinished line down to the kept lines, so that the buffer's end has room.
  void Compact();
  std::size_t Pending() const { return kept_ + (end_ - pos_); }

  std::string buffer_;  // [0, end_) received; the size is the capacity in use
  std::string spare_;   // storage of an earlier reply, to read into after this one
  std::size_t end_ = 0;
  std::size_t logged_ = 0;  // bytes of [0, end_) already written to the log
  ReplyFramer framer_;
  std::size_t scanned_ = 0;  // bytes of [0, end_) the framer has seen
  // While splitting: [0, kept_) holds the reply's lines so far, [pos_, end_) what is not yet
  // framed; the notifications between them are gone.
  Sink sink_;
  std::size_t kept_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace velmoran::detail
