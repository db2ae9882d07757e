// Query sessions and the poll loop that serves them: one thread for any number of sessions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::sim::detail {

class Core;
class Loop;

// The notifications a session asked for with servernotifyregister.
struct Registrations {
  bool server = false;
  bool textserver = false;
  bool textchannel = false;
  bool textprivate = false;
  bool tokenused = false;
  std::set<std::int64_t> channels;  // 0: every channel
  std::set<std::int64_t> talk_handlers;  // client dialect: handlers whose talkers it hears
};

// What one peer may make the server hold; shared by every session of a server.
struct Budgets {
  std::size_t max_line_before_login = 0;
  std::size_t max_line = 0;
  std::size_t max_output_per_session = 0;
  std::size_t max_output_total = 0;
  std::atomic<std::size_t> output{0};  // bytes waiting in every outbox together
  // Flood protection: more than `flood_commands` commands within `flood_time_ms` are refused
  // (0: off).
  std::size_t flood_commands = 0;
  std::int64_t flood_time_ms = 3000;
};

// "address:port" of a socket's peer, for the log.
std::string PeerOf(int fd);

class Session {
 public:
  // `in_fd` and `out_fd` may be the same socket. With `own_fds` the destructor closes them.
  // `loop` serves the session once Loop::Add has been called.
  Session(int in_fd, int out_fd, bool own_fds, std::string peer, Loop& loop, Budgets& budgets);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Appends bytes to the output; any thread. Whole lines only, so nothing interleaves. Over the
  // session's output budget the session is dropped instead.
  void Queue(std::string_view bytes);
  // Ends the session at once, without writing what waits; any thread.
  void Drop();
  const std::string& Peer() const { return peer_; }

  // Protocol state, guarded by Core's mutex.
  bool logged_in = false;
  std::string login_name;
  std::int64_t sid = 0;   // selected virtual server, 0 for none
  std::int64_t clid = 0;  // this session's client on it
  Registrations regs;
  std::string deferred;  // own notifications, written after the running command's reply
  bool dropped = false;  // no further command runs

 private:
  friend class Loop;

  // The loop's side; only the loop's thread calls these.
  bool ReadSome();            // false at end of input or on a read error
  void RunLines(Core& core);  // runs the complete lines read so far, as output room allows
  bool WriteSome();           // false when the peer is gone
  // True when the command on `line` is refused for flooding (the refusal is queued).
  bool Flooding(std::string_view line);
  std::size_t Pending();
  bool Finished();

  int in_fd_;
  int out_fd_;
  bool own_fds_;
  bool out_is_socket_ = false;
  std::string peer_;
  Loop& loop_;
  Budgets& budgets_;

  // The loop's thread only.
  std::string input_;
  bool input_open_ = true;
  bool quit_ = false;
  std::deque<std::int64_t> flood_window_;  // when the commands of the flood window came
  bool Reading() const { return input_open_ && !quit_; }

  std::mutex mutex_;
  std::string outbox_;
  std::size_t sent_ = 0;  // bytes at the front of outbox_ already written
  bool drop_ = false;
};

// Serves sessions (and, given a listening socket, accepts new ones) from one thread.
class Loop {
 public:
  Loop(Core& core, Budgets& budgets);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Greets a session and serves it from the next turn on; the loop's thread, or before Run.
  void Add(const std::shared_ptr<Session>& session);
  // Serves until Stop(), or with `until_empty` until no session is left. `listen_fd` (or -1)
  // brings new sessions, up to `max_sessions` at once; `other` is called for readiness of
  // `other_fd` (or -1).
  void Run(int listen_fd, std::size_t max_sessions, bool until_empty, int other_fd = -1,
           const std::function<void()>& other = {});
  // Makes Run return soon; any thread.
  void Stop();
  // Makes Run look at its sessions again; any thread.
  void Wake();

 private:
  void Accept(int listen_fd, std::size_t max_sessions);
  void TrimOutput();
  void End(const std::shared_ptr<Session>& session);

  Core& core_;
  Budgets& budgets_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> woken_{false};
  std::atomic<bool> stop_{false};
  std::vector<std::shared_ptr<Session>> sessions_;
  std::int64_t accept_paused_until_ms_ = 0;
};

}  // namespace velmoran::sim::detail
