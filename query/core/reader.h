// The protocol's reading side without any I/O: bytes in, replies and notifications out.
// Internal to the library.
//
// The reader owns the bytes received and not yet taken. One pass over them frames the lines
// (only LF CR ends one), tells notifications from reply lines and finds the error line that
// ends a reply. It knows no socket, clock, log or lock: whoever drives it reads bytes into
// Room, Commits them and asks Next what is complete.
//
// Until notifications are split off they stay part of the reply they arrive in (never its data
// line); once split, each is handed out on its own as it is framed, and the reply keeps its
// other lines, moved together in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmoran::detail {

class ProtocolReader {
 public:
  enum class Item { kNeedMore, kReply, kEvent };

  struct Limits {
    // Bytes of one reply, the notifications folded into it included; past it Next raises
    // TReplyTooLargeError. 0: none.
    std::size_t max_reply = 0;
    // Bytes of one split-off notification line; a longer one is dropped as it arrives, never
    // held whole, and counted (TakeDropped). 0: none.
    std::size_t max_event = 0;
  };

  // The first room taken, and the least it grows by: large for a connection that reads
  // replies of any size, small for many mostly idle ones.
  void SetFirstBlock(std::size_t bytes) { first_block_ = bytes; }

  // Room to receive into: `size` bytes at the pointer returned.
  char* Room(std::size_t& size);
  // `n` bytes arrived in the room.
  void Commit(std::size_t n);
  // Room and Commit for bytes that are in memory already.
  void Feed(std::string_view bytes);

  // What the bytes so far complete. kReply: TakeReply takes it. kEvent: Event holds the line
  // until the next call. Raises TReplyTooLargeError past limits.max_reply.
  Item Next(const Limits& limits);
  // The reply Next announced: its lines, each with its LF CR.
  std::string TakeReply();
  // Whether the reply taken last was the first of the connection, which the greeting leads.
  bool WasFirstReply() const { return taken_first_; }
  // The notification Next announced, without its LF CR.
  std::string_view Event() const { return event_; }
  // Notifications dropped for their size since the last call.
  std::uint64_t TakeDropped();

  void SplitEvents(bool on) { split_ = on; }
  bool Splitting() const { return split_; }
  bool HasBuffered() const { return end_ > 0; }
  // A new connection: everything buffered goes, the next reply is a first one again.
  void Reset();
  // Storage of an earlier reply, to receive into later.
  void Recycle(std::string&& storage);
  // Gives the storage back while nothing is buffered: an idle reader holds no memory.
  void Trim();
  // Bytes of storage held.
  std::size_t Held() const { return buffer_.capacity() + spare_.capacity(); }

 private:
  void Compact();
  void Grow();
  bool Skip();  // true once the line being dropped has ended
  void CheckBudgets(const Limits& limits);

  std::size_t first_block_ = 64 * 1024;
  std::string buffer_;  // [0, end_) received; the size is the room in use
  std::string spare_;
  std::size_t end_ = 0;
  std::size_t kept_ = 0;  // [0, kept_): the reply's framed lines
  std::size_t pos_ = 0;   // the first line not framed yet; split-off lines lie between kept_ and pos_
  std::size_t scan_ = 0;  // where the search for the next LF goes on
  bool split_ = false;
  bool ready_ = false;          // a reply is complete in [0, kept_)
  std::size_t event_next_ = 0;  // where framing goes on once the event was seen; 0: no event out
  std::string_view event_;
  bool skipping_ = false;  // dropping a notification that is too long
  bool skip_lf_ = false;   // ... whose LF ended the bytes so far
  std::uint64_t dropped_ = 0;
  bool first_ = true;
  bool taken_first_ = false;
};

}  // namespace velmoran::detail
