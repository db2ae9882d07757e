// What a connection keeps for server events: the queue, the threads waiting on it, the
// registrations to make again and the state of reconnecting. Internal to the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <velmoran/errors.h>
#include <velmoran/events.h>

namespace velmoran::detail {

// Overwrites a secret before its memory goes back, as far as the language lets us.
void Wipe(std::string& secret);

struct EventState {
  using Clock = std::chrono::steady_clock;

  ~EventState() { ForgetPolicy(); }
  void ForgetPolicy() {
    if (!policy) return;
    Wipe(policy->login_password);
    Wipe(policy->apikey);
    policy.reset();
  }

  // ---- The queue: any thread, under `mutex` ----
  mutable std::mutex mutex;
  std::condition_variable changed;  // something was queued, or the reading thread stepped back
  std::deque<TNotification> queue;
  std::uint64_t queued_total = 0;  // ever queued, and ever handed out: a queue position
  std::uint64_t taken_total = 0;   // that stays valid while other threads take events
  std::uint64_t lost = 0;          // dropped because the queue was full
  std::uint64_t lost_since = 0;    // ... since the last one queued
  bool watching = false;           // a thread is reading the connection for the waiters
  int sleepers = 0;                // threads waiting on `changed`
  std::atomic<bool> in_wait{false};  // ... and sits in WaitReadable: wake it for new events
  std::atomic<std::uint64_t> reconnects{0};

  // ---- Under the connection's lock ----
  bool started = false;  // notifications are split off into the queue
  std::vector<TNotification> arriving;  // split off by the reader, queued together afterwards
  std::vector<std::string> server_registrations;  // command lines, to send again after a reconnect
  std::vector<std::string> client_registrations;
  std::optional<TReconnectPolicy> policy;
  int attempts = 0;  // failed attempts since the loss
  std::chrono::milliseconds delay{0};
  Clock::time_point next_attempt{};
  std::optional<TTimeoutError> loss;  // why a waiting thread found the connection gone
};

}  // namespace velmoran::detail
