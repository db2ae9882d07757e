// Server events on the connection: registering, the queue, waiting for events, keep-alives
// while waiting, and reconnecting after a loss.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include <velmoran/VelmoranTS3A.h>
#include "commands/command.h"
#include "events/event_state.h"
#include "connection/log_file.h"
#include "connection/reader.h"

namespace velmoran {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kConnectTimeoutMs = 5000;
// A command holds the connection: the waiting thread looks again this soon (what arrives with
// the command's reply reaches the queue, and wakes it, meanwhile).
constexpr auto kBusyRecheck = 10ms;
// For a transport that cannot wait without the lock: how long the lock is held per read.
constexpr int kSliceMs = 20;

int MsUntil(Clock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

std::string_view EventWord(TServerEvent event) {
  switch (event) {
    case TServerEvent::kServer: return "server";
    case TServerEvent::kChannel: return "channel";
    case TServerEvent::kTextServer: return "textserver";
    case TServerEvent::kTextChannel: return "textchannel";
    case TServerEvent::kTextPrivate: return "textprivate";
    case TServerEvent::kTokenUsed: return "tokenused";
  }
  throw std::invalid_argument("ServerNotifyRegister: unknown event");
}

}  // namespace

void detail::Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

// ---- Registering ----

void TVelmoranTS3::ServerNotifyRegister(TServerEvent event, std::int64_t id) {
  std::string line = "servernotifyregister" + FormatParam("event", EventWord(event));
  if (event == TServerEvent::kChannel) line += FormatParam("id", std::to_string(id));
  const auto lock = Lock();
  RunRegistration(line, events_->server_registrations);
}

void TVelmoranTS3::ServerNotifyUnregister() {
  const auto lock = Lock();
  detail::Command(*this, "servernotifyunregister").Run();
  events_->server_registrations.clear();
}

void TVelmoranTS3::ClientNotifyRegister(std::int64_t schandlerid, const std::string& event) {
  const std::string line =
      "clientnotifyregister" + FormatParam("schandlerid", std::to_string(schandlerid)) + FormatParam("event", event);
  const auto lock = Lock();
  RunRegistration(line, events_->client_registrations);
}

void TVelmoranTS3::ClientNotifyUnregister() {
  const auto lock = Lock();
  detail::Command(*this, "clientnotifyunregister").Run();
  events_->client_registrations.clear();
}

void TVelmoranTS3::RunRegistration(const std::string& line, std::vector<std::string>& registrations) {
  // The queue starts before the line goes out, so that nothing the registration brings can
  // fold into its reply; a first registration that fails leaves things as they were.
  const bool first = !events_->started;
  StartEventQueue();
  try {
    detail::Command(*this, line).Run();
  } catch (...) {
    if (first) {
      reader_->SplitNotifications(nullptr);
      events_->started = false;
    }
    throw;
  }
  if (std::find(registrations.begin(), registrations.end(), line) == registrations.end())
    registrations.push_back(line);
}

void TVelmoranTS3::StartEventQueue() {
  const auto lock = Lock();
  if (events_->started) return;
  events_->started = true;
  reader_->SplitNotifications([this](std::string_view line) { QueueEvent(line); });
}

// Runs in whichever thread holds the connection and reads: a command's or the waiting one.
void TVelmoranTS3::QueueEvent(std::string_view raw_line) {
  // Collected as the reader splits them off and queued together (QueueArrivedEvents): one
  // lock and one wake-up for every piece read, not for every line.
  TNotification n;
  n.line = DecodeUTF8(raw_line);
  events_->arriving.push_back(std::move(n));
}

void TVelmoranTS3::QueueArrivedEvents() {
  detail::EventState& ev = *events_;
  if (ev.arriving.empty()) return;
  bool wake = false;
  {
    const std::lock_guard q(ev.mutex);
    for (TNotification& n : ev.arriving) {
      if (MaxQueuedEvents != 0 && ev.queue.size() >= MaxQueuedEvents) {
        ++ev.lost;
        ++ev.lost_since;
        continue;
      }
      n.lost_before = std::exchange(ev.lost_since, 0);
      ev.queue.push_back(std::move(n));
      ++ev.queued_total;
    }
    wake = ev.sleepers != 0 || ev.in_wait;
  }
  ev.arriving.clear();
  if (!wake) return;  // nobody waits: no one to wake
  ev.changed.notify_all();
  if (ev.in_wait && transport_) transport_->Wake();
}

// ---- Waiting ----

std::optional<TNotification> TVelmoranTS3::PollEvent() { return WaitForEvent(0ms); }

std::optional<TNotification> TVelmoranTS3::WaitForEvent(std::chrono::milliseconds timeout) {
  detail::EventState& ev = *events_;
  std::unique_lock q(ev.mutex);
  std::optional<Clock::time_point> until;  // the clock is read only when the queue is empty
  for (bool looked = false;; looked = true) {
    if (!ev.queue.empty()) {
      std::optional<TNotification> n(std::move(ev.queue.front()));
      ev.queue.pop_front();
      ++ev.taken_total;
      return n;
    }
    if (!until) until = Clock::now() + std::max(timeout, 0ms);
    if (looked && Clock::now() >= *until) return std::nullopt;
    if (ev.watching) {  // another thread reads for everyone
      ++ev.sleepers;
      ev.changed.wait_until(q, *until);
      --ev.sleepers;
      continue;
    }
    ev.watching = true;
    q.unlock();
    const auto step_back = [&] {
      q.lock();
      ev.watching = false;
      ev.changed.notify_all();
    };
    try {
      WatchOnce(*until);
    } catch (...) {
      step_back();
      throw;
    }
    step_back();
  }
}

void TVelmoranTS3::WatchOnce(Clock::time_point until) {
  detail::EventState& ev = *events_;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) {
    std::unique_lock q(ev.mutex);
    ++ev.sleepers;
    ev.changed.wait_until(q, std::min(until, Clock::now() + kBusyRecheck), [&] { return !ev.queue.empty(); });
    --ev.sleepers;
    return;
  }
  StartEventQueue();
  if (!transport_) {
    Reconnect(lock, until);
    return;
  }
  if (quit_) throw TTimeoutError(TTimeoutError::TReason::kClosedEarlier, {});
  PumpEvents(0);
  if (!transport_ || QueuedEvents() > 0) return;

  Clock::time_point wake = until;
  if (EventKeepAliveInterval > 0) {
    const Clock::time_point due =
        (sent_before_ ? last_send_time_ : connected_at_) + std::chrono::milliseconds(EventKeepAliveInterval);
    if (Clock::now() >= due) {
      try {
        SendKeepAlive();
      } catch (const TSocketError&) {  // the connection is closed already; the loss shows next
        ev.loss.emplace(TTimeoutError::TReason::kClosedByPeer, 0ms);
      }
      return;
    }
    wake = std::min(wake, due);
  }
  const int wait_ms = MsUntil(wake);
  if (wait_ms <= 0) return;
  // Wait without the lock: a command from another thread starts at once, and wakes us through
  // the transport when it queues an event.
  const std::shared_ptr<TTransport> transport = transport_;
  ev.in_wait = true;
  lock.unlock();
  const bool waited = transport->WaitReadable(wait_ms);
  ev.in_wait = false;
  if (waited) return;
  lock.lock();
  if (transport_ == transport) PumpEvents(std::min(wait_ms, kSliceMs));
}

void TVelmoranTS3::PumpEvents(int timeout_ms) {
  using Reason = TTimeoutError::TReason;
  const auto lost = [&](Reason reason) {
    Break();
    events_->loss.emplace(reason, 0ms);
  };
  struct Queue {
    TVelmoranTS3& c;
    ~Queue() { c.QueueArrivedEvents(); }
  } queue{*this};
  try {
    if (reader_->Pump(*transport_, timeout_ms, MaxReplySize, log_.get()) == TTransport::TReadResult::kClosed) {
      peer_closed_ = true;
      lost(Reason::kClosedByPeer);
    }
  } catch (const TSocketError&) {
    lost(Reason::kClosedByPeer);
  } catch (const TLogFileError&) {
    lost(Reason::kLogFailed);
  } catch (...) {  // too much unasked data: the connection cannot be trusted any more
    Break();
    throw;
  }
}

std::size_t TVelmoranTS3::QueuedEvents() const {
  const std::lock_guard q(events_->mutex);
  return events_->queue.size();
}

std::uint64_t TVelmoranTS3::LostEvents() const {
  const std::lock_guard q(events_->mutex);
  return events_->lost;
}

// ---- Reconnecting ----

void TVelmoranTS3::EnableReconnect(TReconnectPolicy policy) {
  if (policy.first_delay <= 0ms || policy.max_delay < policy.first_delay)
    throw std::invalid_argument("EnableReconnect: the delays must be positive, the first no larger than the last");
  const auto lock = Lock();
  if (!policy.connect && host_.empty())
    throw std::invalid_argument("EnableReconnect: an object made from a transport needs a connect function");
  detail::EventState& ev = *events_;
  ev.ForgetPolicy();
  ev.policy = std::move(policy);
  ev.attempts = 0;
  ev.delay = ev.policy->first_delay;
  ev.next_attempt = {};
}

void TVelmoranTS3::DisableReconnect() {
  const auto lock = Lock();
  events_->ForgetPolicy();
}

std::uint64_t TVelmoranTS3::Reconnects() const { return events_->reconnects; }

void TVelmoranTS3::Reconnect(std::unique_lock<std::recursive_mutex>& lock, Clock::time_point until) {
  using Reason = TTimeoutError::TReason;
  detail::EventState& ev = *events_;
  if (!ev.policy || closed_by_caller_ || quit_) {
    if (ev.loss) {
      const TTimeoutError loss = *ev.loss;
      ev.loss.reset();
      throw loss;
    }
    throw TTimeoutError(Reason::kClosedEarlier, {});
  }
  // Gives up after the last attempt, else sets the pause before the next.
  const auto failed = [&] {
    ++ev.attempts;
    if (ev.policy->max_attempts > 0 && ev.attempts >= ev.policy->max_attempts) {
      ev.ForgetPolicy();
      const TTimeoutError loss = ev.loss.value_or(TTimeoutError(Reason::kClosedByPeer, {}));
      ev.loss.reset();
      throw loss;
    }
    ev.next_attempt = Clock::now() + ev.delay;
    ev.delay = std::min(ev.delay * 2, ev.policy->max_delay);
  };
  if (Clock::now() < ev.next_attempt) {
    const Clock::time_point next = std::min(until, ev.next_attempt);
    lock.unlock();
    std::unique_lock q(ev.mutex);
    ++ev.sleepers;
    ev.changed.wait_until(q, next, [&] { return !ev.queue.empty(); });
    --ev.sleepers;
    return;
  }

  // Connect without the lock: commands meanwhile fail at once rather than wait for it.
  const auto connect = ev.policy->connect;
  lock.unlock();
  std::shared_ptr<TTransport> fresh;
  try {
    fresh = connect ? std::shared_ptr<TTransport>(connect()) : std::shared_ptr<TTransport>(ConnectTcp(host_, port_, kConnectTimeoutMs));
  } catch (const std::exception&) {
    // An attempt that failed; the pause grows.
  }
  lock.lock();
  if (transport_ || closed_by_caller_ || quit_ || !ev.policy) return;  // overtaken meanwhile
  if (!fresh) {
    failed();
    return;
  }
  transport_ = std::move(fresh);
  reader_->Clear();
  peer_closed_ = false;
  connected_at_ = Clock::now();
  std::uint64_t first_new = 0;  // the queue position of the first event of the new connection
  {
    const std::lock_guard q(ev.mutex);
    first_new = ev.queued_total;
  }
  try {
    const TReconnectPolicy& p = *ev.policy;
    if (!p.apikey.empty())
      Auth(p.apikey);
    else if (!p.login_name.empty())
      Login(p.login_name, p.login_password);
    if (p.sid > 0) Use(p.sid, false);
    for (const std::string& line : ev.server_registrations) detail::Command(*this, line).Run();
    for (const std::string& line : ev.client_registrations) detail::Command(*this, line).Run();
  } catch (const TTS3Error&) {
    // Refused credentials or registrations: trying again would not help.
    Break();
    ev.ForgetPolicy();
    throw;
  } catch (const std::exception&) {
    Break();
    failed();
    return;
  }
  ev.attempts = 0;
  ev.delay = ev.policy->first_delay;
  ev.loss.reset();
  ++ev.reconnects;
  {
    // The mark goes ahead of what the new connection brought during the registrations.
    const std::lock_guard q(ev.mutex);
    TNotification mark;
    mark.reconnected = true;
    const std::uint64_t at = first_new > ev.taken_total ? first_new - ev.taken_total : 0;
    ev.queue.insert(ev.queue.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at, ev.queue.size())),
                    std::move(mark));
    ++ev.queued_total;
  }
  ev.changed.notify_all();
}

}  // namespace velmoran
