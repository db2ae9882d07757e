// The connection beneath TVelmoranTS3: its one state, the lock that makes a call atomic, and
// the exchange of one command line for its reply under limits that belong to that call.
// Internal to the library; nothing of it shows in the public header.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <velmoran/errors.h>
#include <velmoran/events.h>
#include <velmoran/transport.h>
#include "core/protocol.h"
#include "core/reader.h"

namespace velmoran {
class TVelmoranTS3;
}

namespace velmoran::detail {

class LogFile;
class Script;

using Clock = std::chrono::steady_clock;

// Overwrites a secret before its memory goes back, as far as the language lets us.
void Wipe(std::string& secret);

// What one exchange may take.
struct ExchangeLimits {
  int read_timeout_ms = -1;  // each wait for bytes, and the write; negative: none
  int total_ms = 0;          // the whole reply; 0: none
  std::size_t max_reply = 0;
  std::size_t max_event = 0;
};

// Notifications split off the connection, waiting to be handed out; any thread.
struct EventQueue {
  mutable std::mutex mutex;
  std::condition_variable changed;  // something was queued, or the reading thread stepped back
  std::deque<TNotification> queue;
  std::size_t bytes = 0;           // of the lines queued
  std::uint64_t queued_total = 0;  // ever queued, and ever handed out: a queue position
  std::uint64_t taken_total = 0;   // that stays valid while other threads take events
  std::uint64_t lost = 0;          // dropped: the queue was full, or a line too long
  std::uint64_t lost_since = 0;    // ... since the last one queued
  bool watching = false;           // a thread is reading the connection for the waiters
  int sleepers = 0;                // threads waiting on `changed`
  int inside = 0;                  // threads inside WaitForEvent (the destructor waits for them)
  bool closing = false;            // the object is being destroyed
  std::atomic<bool> in_wait{false};  // the watching thread sits in WaitReadable: wake it
};

class Connection {
 public:
  enum class State {
    kOpen,            // usable
    kClosedByPeer,    // lost: the peer closed, a read or write failed, a reply came too late
    kQuit,            // the caller said quit
    kClosedByCaller,  // FreeConnection
    kReconnecting,    // lost, and being made anew by a waiting thread
  };

  explicit Connection(TVelmoranTS3& owner);
  ~Connection();

  // ---- The lock: a plain mutex that the holding thread may take again ----
  void Acquire();
  bool TryAcquire();
  void Release();
  bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // ---- Under the lock ----
  // Sends `bytes` and reads the reply: its raw bytes. Notifications split off on the way are
  // queued. Raises TTimeoutError (its reason), TReplyTooLargeError, TSocketError; every failure
  // closes the connection, so that a late reply never passes for a later call's.
  std::string Exchange(std::string_view bytes, const ExchangeLimits& limits);
  // Sends bytes that wait for no reply.
  void Send(std::string_view bytes, int timeout_ms);
  // Between replies: takes in what has arrived, waiting at most `timeout_ms`. False once the
  // connection is lost (loss says why).
  bool Pump(int timeout_ms, const ExchangeLimits& limits);
  // Uses `fresh` from now on: a new connection, whose first reply carries a greeting again.
  void Install(std::shared_ptr<TTransport> fresh, State next = State::kOpen);
  // Ends the connection in `next` state; what is buffered goes.
  void End(State next);
  bool Usable() const { return state.load() == State::kOpen && transport != nullptr; }
  // Usable for this thread: also while it makes the connection anew itself.
  bool UsableHere() const {
    const State s = state.load();
    return transport != nullptr && (s == State::kOpen || (s == State::kReconnecting && HeldHere()));
  }

  // Any thread: ends a read or write that is stuck, so that its call fails and the lock frees.
  void Interrupt();
  // Any thread: ends the watching thread's WaitReadable.
  void WakeWaiter();

  // A line for the caller's log callback, if any.
  void Diagnose(std::string_view text);

  void StartEvents();
  // Moves the notifications collected to the queue, with its budgets, and wakes the waiters.
  void QueueArrived();

  TVelmoranTS3& self;
  std::atomic<State> state{State::kOpen};
  std::shared_ptr<TTransport> transport;
  Script* script = nullptr;  // the transport, when it is a driven call's stand-in
  std::mutex transport_mutex;  // guards `transport` for Interrupt from other threads
  ProtocolReader reader;
  std::unique_ptr<LogFile> log;

  // The reply of the last call, decoded: its lines, the data line's index (lines.size() when it
  // has none), the command that got it.
  std::vector<std::string> lines;
  std::size_t data_line = 0;
  std::string last_command;

  Clock::time_point last_send{};
  std::deque<Clock::time_point> flood_sent;  // lines sent within the flood policy's window
  bool sent_before = false;
  Clock::time_point connected_at = Clock::now();
  std::atomic<std::int32_t> timeout_ms{5000};
  std::string host;  // where the host/port constructor connected, to reconnect
  std::uint16_t port = 0;

  // ---- Events ----
  EventQueue events;
  std::atomic<std::uint64_t> reconnects{0};
  bool splitting = false;  // notifications go to the queue
  std::vector<std::string> arriving;  // raw lines split off during the current read
  std::vector<std::string> server_registrations;  // command lines, to send again after a reconnect
  std::vector<std::string> client_registrations;
  std::optional<TReconnectPolicy> policy;
  int attempts = 0;  // failed attempts since the loss
  std::chrono::milliseconds delay{0};
  Clock::time_point next_attempt{};
  std::optional<TTimeoutError> loss;  // why a waiting thread found the connection gone
  void ForgetPolicy();

 private:
  // Reads until the reader has a reply. Raises as Exchange does.
  std::string ReadReply(const ExchangeLimits& limits);
  // Reads once into the reader; kClosed and kTimeout as the transport says.
  TTransport::TReadResult ReadSome(int timeout_ms);
  void TakeEvents(const ExchangeLimits& limits, bool& reply);

  void Tell(int kind, std::string_view text);

  LogMasker told_;  // received bytes for the log callback, masked whatever their chunking
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace velmoran::detail
