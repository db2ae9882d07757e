/*
 * Drives one query connection: a transport swapped in by Install and out by End, a reentrant lock,
 * and a ProtocolReader that splits incoming bytes into replies and notifications. Exchange sends
 * one command with Send and waits in ReadReply; Pump reads data nobody asked for. Notifications
 * first collect in arriving, and QueueArrived moves them into the shared events queue under its
 * own mutex. The transport pointer is guarded by transport_mutex, so Interrupt and WakeWaiter can
 * reach it from another thread while End swaps it. Any failed exchange ends the connection.
 */
#include "connection/connection.h"

#include <algorithm>
#include <utility>

#include <velmoran/VelmoranTS3A.h>
#include "connection/log_file.h"
#include "connection/socket.h"
#include "connection/script.h"

namespace velmoran::detail {

namespace {

using Reason = TTimeoutError::TReason;

// Elapsed whole milliseconds since start, truncated toward zero.
std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

// The writes go through a volatile pointer so the compiler cannot drop them as dead stores;
// clear() then sets the size to zero.
void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

Connection::Connection(TVelmoranTS3& owner) : self(owner) {}
// Destruction wipes the stored password and API key before the policy is freed.
Connection::~Connection() { ForgetPolicy(); }

void Connection::ForgetPolicy() {
  if (!policy) return;
  Wipe(policy->login_password);
  Wipe(policy->apikey);
  policy.reset();
}

// ---- The lock ----

void Connection::Acquire() {
  // Reentrant: when HeldHere reports that this thread already holds the lock, only the depth goes
  // up, and each Acquire or successful TryAcquire needs one Release.
  if (HeldHere()) {
    ++depth_;
    return;
  }
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
}

bool Connection::TryAcquire() {
  if (HeldHere()) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void Connection::Release() {
  // Only the outermost Release clears the owner and unlocks, so nested holders on one thread keep
  // it.
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

// ---- State ----

void Connection::Tell(int kind, std::string_view text) {
  // Without a callback, or with empty text, nothing is reported; a throwing callback is swallowed.
  if (!self.LogCallback || text.empty()) return;
  try {
    self.LogCallback(static_cast<TVelmoranTS3::TLogKind>(kind), text);
  } catch (...) {
    // A logger's failure is not the connection's.
  }
}

void Connection::Diagnose(std::string_view text) { Tell(static_cast<int>(TVelmoranTS3::TLogKind::kDiagnostic), text); }

void Connection::Install(std::shared_ptr<TTransport> fresh, State next) {
  // Received text that told_ still holds is passed on before the new transport takes over.
  Tell(static_cast<int>(TVelmoranTS3::TLogKind::kReceived), told_.Flush());
  {
    const std::lock_guard t(transport_mutex);
    transport = std::move(fresh);
  }
  // script is non-null only when the new transport is a Script.
  script = dynamic_cast<Script*>(transport.get());
  reader.Reset();
  connected_at = Clock::now();
  // The next send is the first on this transport, so nothing is throttled against the old one.
  sent_before = false;
  state = next;
}

void Connection::End(State next) {
  std::shared_ptr<TTransport> old;
  {
    const std::lock_guard t(transport_mutex);
    // Moved out under the lock but closed outside it, so a slow Close does not block Interrupt or
    // WakeWaiter.
    old = std::move(transport);
  }
  if (old) {
    old->Close();
    if (next == State::kClosedByPeer) Diagnose("the connection was lost");
  }
  reader.Reset();
  // Quit and FreeConnection are final; a loss does not undo them, even one that races them.
  State now = state.load();
  // compare_exchange_weak reloads now on failure, so the loop retries until it either stores next
  // or sees kClosedByCaller or kQuit, which stay as they are.
  while (now != State::kClosedByCaller && now != State::kQuit && !state.compare_exchange_weak(now, next)) {
  }
}

void Connection::Interrupt() {
  std::shared_ptr<TTransport> t;
  {
    const std::lock_guard g(transport_mutex);
    t = transport;
  }
  // A copy of the shared pointer keeps the transport alive for Shutdown even if End releases it
  // meanwhile.
  if (t) t->Shutdown();
}

// ---- The exchange ----

TTransport::TReadResult Connection::ReadSome(int timeout_ms) {
  std::size_t room = 0;
  // Room offers free space in the reader's buffer; only the bytes actually read are committed,
  // logged and reported.
  char* at = reader.Room(room);
  std::size_t received = 0;
  const auto result = transport->Read(at, room, timeout_ms, received);
  if (received > 0) {
    reader.Commit(received);
    if (log) log->Received(std::string_view(at, received));
    if (self.LogCallback) Tell(static_cast<int>(TVelmoranTS3::TLogKind::kReceived), told_.Feed(std::string_view(at, received)));
  }
  return result;
}

// Pulls every complete item out of the buffer: notifications go to arriving, and it stops at the
// first complete reply or when more bytes are needed.
void Connection::TakeEvents(const ExchangeLimits& limits, bool& reply) {
  const ProtocolReader::Limits budget{limits.max_reply, limits.max_event};
  reply = false;
  for (;;) {
    switch (reader.Next(budget)) {
      case ProtocolReader::Item::kNeedMore: return;
      case ProtocolReader::Item::kReply: reply = true; return;
      case ProtocolReader::Item::kEvent: arriving.emplace_back(reader.Event()); break;
    }
  }
}

std::string Connection::ReadReply(const ExchangeLimits& limits) {
  const auto start = Clock::now();
  // A total_ms of zero or less means no overall deadline.
  const auto deadline = limits.total_ms > 0 ? start + std::chrono::milliseconds(limits.total_ms) : Clock::time_point::max();
  for (;;) {
    bool reply = false;
    TakeEvents(limits, reply);
    if (reply) return reader.TakeReply();
    int wait = limits.read_timeout_ms;
    bool by_deadline = false;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // With read_timeout_ms 5000 and 1200 ms left, the read waits 1200 ms and a time-out counts
      // as kTooSlow; with 0 ms left it throws before reading. A negative read time-out is replaced
      // by the time left.
      const int left_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      if (wait < 0 || left_ms <= wait) {
        wait = left_ms;
        by_deadline = true;
      }
      if (by_deadline && wait == 0) throw TTimeoutError(Reason::kTooSlow, Since(start));
    }
    const auto result = ReadSome(wait);
    // A close after FreeConnection is reported as the caller's, any other as the peer's.
    if (result == TTransport::TReadResult::kClosed)
      throw TTimeoutError(state == State::kClosedByCaller ? Reason::kClosedByCaller : Reason::kClosedByPeer,
                          Since(start));
    if (result == TTransport::TReadResult::kTimeout)
      throw TTimeoutError(by_deadline ? Reason::kTooSlow : Reason::kNoAnswer, Since(start));
  }
}

void Connection::Send(std::string_view bytes, int timeout_ms) {
  if (log) log->Sent(bytes);
  if (self.LogCallback) {
    std::string masked;
    AppendMasked(masked, bytes);
    Tell(static_cast<int>(TVelmoranTS3::TLogKind::kSent), masked);
  }
  try {
    transport->WriteWithin(bytes, timeout_ms);
  } catch (const SendTimedOut&) {
    End(State::kClosedByPeer);
    throw TTimeoutError(Reason::kSendStalled, std::chrono::milliseconds(timeout_ms));
  } catch (const TSocketError&) {
    const bool by_caller = state == State::kClosedByCaller;
    End(State::kClosedByPeer);
    if (by_caller) throw TTimeoutError(Reason::kClosedByCaller, {});
    throw;
  }
}

std::string Connection::Exchange(std::string_view bytes, const ExchangeLimits& limits) {
  // Send ends the connection itself on failure; timing starts after it, so Since measures only the
  // wait for the reply.
  Send(bytes, limits.read_timeout_ms);
  const auto start = Clock::now();
  // Notifications split off on the way are queued however the read ends.
  struct Queue {
    Connection& c;
    ~Queue() { c.QueueArrived(); }
  } queue{*this};
  // A failed exchange closes the connection: a late reply must never pass for the next one's.
  try {
    return ReadReply(limits);
  } catch (const TTimeoutError&) {
    End(State::kClosedByPeer);
    throw;
  } catch (const TSocketError&) {  // the stream failed: reset, or an error of the transport
    const bool by_caller = state == State::kClosedByCaller;
    End(State::kClosedByPeer);
    throw TTimeoutError(by_caller ? Reason::kClosedByCaller : Reason::kClosedByPeer, Since(start));
  } catch (const TLogFileError&) {
    End(State::kClosedByPeer);
    throw TTimeoutError(Reason::kLogFailed, Since(start));
  } catch (...) {  // too large, out of memory: not a time-out, but the exchange is over all the same
    End(State::kClosedByPeer);
    throw;
  }
}

bool Connection::Pump(int timeout_ms, const ExchangeLimits& limits) {
  struct Queue {
    Connection& c;
    ~Queue() { c.QueueArrived(); }
  } queue{*this};
  const auto lost = [&](Reason reason) {
    End(State::kClosedByPeer);
    loss.emplace(reason, std::chrono::milliseconds(0));
    return false;
  };
  try {
    bool reply = false;
    // A complete reply that no command waits for is a stray one: nobody can claim it.
    for (TakeEvents(limits, reply); reply; TakeEvents(limits, reply)) reader.TakeReply();
    const auto result = ReadSome(timeout_ms);
    for (TakeEvents(limits, reply); reply; TakeEvents(limits, reply)) reader.TakeReply();
    if (result == TTransport::TReadResult::kClosed) return lost(Reason::kClosedByPeer);
  } catch (const TSocketError&) {
    return lost(Reason::kClosedByPeer);
  } catch (const TLogFileError&) {
    return lost(Reason::kLogFailed);
  } catch (...) {  // too much unasked data: the connection cannot be trusted any more
    End(State::kClosedByPeer);
    throw;
  }
  return true;
}

// ---- Events ----

void Connection::StartEvents() {
  // Calling it again changes nothing.
  if (splitting) return;
  splitting = true;
  reader.SplitEvents(true);
}

void Connection::QueueArrived() {
  const std::uint64_t dropped = reader.TakeDropped();
  if (arriving.empty() && dropped == 0) return;
  // A limit of zero means unlimited.
  const std::size_t max_count = self.MaxQueuedEvents;
  const std::size_t max_bytes = self.MaxQueuedEventBytes;
  // Decoded before the queue's lock: waiters are not held up by it.
  std::vector<TNotification> decoded(arriving.size());
  for (std::size_t i = 0; i < arriving.size(); ++i) decoded[i].line = self.DecodeUTF8(arriving[i]);
  arriving.clear();
  bool wake = false;
  {
    const std::lock_guard q(events.mutex);
    events.lost += dropped;
    events.lost_since += dropped;
    for (TNotification& n : decoded) {
      // With max_count 100 and 100 queued, the notification is dropped and counted; the next
      // accepted one carries in lost_before the drops since the last accepted one.
      if ((max_count != 0 && events.queue.size() >= max_count) ||
          (max_bytes != 0 && events.bytes + n.line.size() > max_bytes)) {
        ++events.lost;
        ++events.lost_since;
        continue;
      }
      n.lost_before = std::exchange(events.lost_since, 0);
      events.bytes += n.line.size();
      events.queue.push_back(std::move(n));
      ++events.queued_total;
    }
    // Only when someone waits: sleepers on the condition variable, or a waiter blocked in the
    // transport, which WakeWaiter reaches.
    wake = events.sleepers != 0 || events.in_wait;
  }
  if (!wake) return;
  events.changed.notify_all();
  if (events.in_wait) WakeWaiter();
}

void Connection::WakeWaiter() {
  std::shared_ptr<TTransport> t;
  {
    const std::lock_guard g(transport_mutex);
    t = transport;
  }
  if (t) t->Wake();
}

}  // namespace velmoran::detail
