// One query session: its descriptors, its I/O loop and what the protocol remembers for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmoran::sim::detail {

class Core;

// The notifications a session asked for with servernotifyregister.
struct Registrations {
  bool server = false;
  bool textserver = false;
  bool textchannel = false;
  bool textprivate = false;
  bool tokenused = false;
  std::set<std::int64_t> channels;  // 0: every channel
};

class Session {
 public:
  // `in_fd` and `out_fd` may be the same socket. With `own_fds` the destructor closes them.
  Session(int in_fd, int out_fd, bool own_fds, std::string peer);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Greets, then reads command lines and writes what is queued until the input ends, `quit`
  // has been answered, or Drop(). Calls core.Detach at the end.
  void Run(Core& core);
  // Appends bytes to the output; any thread. Whole lines only, so nothing interleaves.
  void Queue(std::string_view bytes);
  // Ends Run at once; any thread.
  void Drop();
  const std::string& Peer() const { return peer_; }

  // Protocol state, guarded by Core's mutex.
  bool logged_in = false;
  std::string login_name;
  std::int64_t sid = 0;   // selected virtual server, 0 for none
  std::int64_t clid = 0;  // this session's client on it
  Registrations regs;
  std::string deferred;   // own notifications, written after the running command's reply
  bool dropped = false;   // no further command runs

 private:
  void Wake();
  bool WriteSome();

  int in_fd_;
  int out_fd_;
  bool own_fds_;
  bool out_is_socket_ = false;
  int wake_[2] = {-1, -1};
  std::string peer_;

  std::mutex mutex_;
  std::string outbox_;
  bool drop_ = false;
};

}  // namespace velmoran::sim::detail
