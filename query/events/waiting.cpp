// Server events on the connection: registering, waiting for events, keep-alives while waiting,
// and reconnecting after a loss.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include <velmoran/VelmoranTS3A.h>
#include "commands/command.h"
#include "connection/connection.h"

namespace velmoran {

namespace {

using detail::Clock;
using State = detail::Connection::State;
using namespace std::chrono_literals;

constexpr int kConnectTimeoutMs = 5000;
// A reconnect attempt gets at least this long, however short the caller's wait.
constexpr auto kMinAttempt = 500ms;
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

// Refusals that end when the server is ready again: trying later may help.
bool Transient(const TTS3Error& e) {
  const std::int64_t id = e.Error.id;
  return id == 1033 /* server is not running */ || id == 524 /* flooding */ || id == 1280 /* database busy */;
}

}  // namespace

// ---- Registering ----

void TVelmoranTS3::ServerNotifyRegister(TServerEvent event, std::int64_t id) {
  std::string line = "servernotifyregister" + FormatParam("event", EventWord(event));
  if (event == TServerEvent::kChannel) line += FormatParam("id", std::to_string(id));
  RunRegistration(line, true);
}

void TVelmoranTS3::ServerNotifyUnregister() {
  const auto lock = Lock();
  detail::Command(*this, "servernotifyunregister").Run();
  connection_->server_registrations.clear();
}

void TVelmoranTS3::ClientNotifyRegister(std::int64_t schandlerid, const std::string& event) {
  const std::string line =
      "clientnotifyregister" + FormatParam("schandlerid", std::to_string(schandlerid)) + FormatParam("event", event);
  RunRegistration(line, false);
}

void TVelmoranTS3::ClientNotifyUnregister() {
  const auto lock = Lock();
  detail::Command(*this, "clientnotifyunregister").Run();
  connection_->client_registrations.clear();
}

void TVelmoranTS3::RunRegistration(const std::string& line, bool server) {
  const auto lock = Lock();
  detail::Connection& c = *connection_;
  // The queue starts before the line goes out, so that nothing the registration brings can
  // fold into its reply; a first registration that fails leaves things as they were.
  const bool first = !c.splitting;
  c.StartEvents();
  try {
    detail::Command(*this, line).Run();
  } catch (...) {
    if (first) {
      c.splitting = false;
      c.reader.SplitEvents(false);
    }
    throw;
  }
  std::vector<std::string>& registrations = server ? c.server_registrations : c.client_registrations;
  if (std::find(registrations.begin(), registrations.end(), line) == registrations.end())
    registrations.push_back(line);
}

// ---- Waiting ----

std::optional<TNotification> TVelmoranTS3::PollEvent() { return WaitForEvent(0ms); }

std::optional<TNotification> TVelmoranTS3::WaitForEvent(std::chrono::milliseconds timeout) {
  detail::EventQueue& ev = connection_->events;
  std::unique_lock q(ev.mutex);
  if (ev.closing) return std::nullopt;
  ++ev.inside;
  struct Leave {
    detail::EventQueue& ev;
    ~Leave() {
      --ev.inside;
      ev.changed.notify_all();
    }
  } leave{ev};
  std::optional<Clock::time_point> until;  // the clock is read only when the queue is empty
  for (bool looked = false;; looked = true) {
    if (!ev.queue.empty()) {
      std::optional<TNotification> n(std::move(ev.queue.front()));
      ev.queue.pop_front();
      ev.bytes -= std::min(ev.bytes, n->line.size());
      ++ev.taken_total;
      return n;
    }
    if (ev.closing) return std::nullopt;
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
  detail::Connection& c = *connection_;
  detail::EventQueue& ev = c.events;
  if (!c.TryAcquire()) {
    std::unique_lock q(ev.mutex);
    ++ev.sleepers;
    ev.changed.wait_until(q, std::min(until, Clock::now() + kBusyRecheck),
                          [&] { return !ev.queue.empty() || ev.closing; });
    --ev.sleepers;
    return;
  }
  struct Held {
    detail::Connection& c;
    bool held = true;
    void Release() {
      if (held) c.Release();
      held = false;
    }
    ~Held() { Release(); }
  } held{c};
  c.StartEvents();
  if (!c.Usable()) {
    held.Release();
    Reconnect(until);
    return;
  }
  const detail::ExchangeLimits limits = LimitsOf();
  if (!c.Pump(0, limits) || QueuedEvents() > 0) return;

  Clock::time_point wake = until;
  if (EventKeepAliveInterval > 0) {
    const Clock::time_point due =
        (c.sent_before ? c.last_send : c.connected_at) + std::chrono::milliseconds(EventKeepAliveInterval);
    if (Clock::now() >= due) {
      // A command whose reply this thread reads itself: a server or proxy that answers a bare
      // line break cannot leave a stray reply for the next command.
      try {
        c.last_send = Clock::now();
        c.sent_before = true;
        c.Exchange("whoami\n\r", limits);
      } catch (const TTimeoutError& e) {
        c.loss = e;
      } catch (const TSocketError&) {
        c.loss.emplace(TTimeoutError::TReason::kClosedByPeer, 0ms);
      }
      return;
    }
    wake = std::min(wake, due);
  }
  const int wait_ms = MsUntil(wake);
  if (wait_ms <= 0) return;
  // Bytes a transport holds already (decrypted ahead) are taken in now; WaitReadable cannot
  // see them.
  if (c.transport->HasPending()) {
    c.Pump(0, limits);
    return;
  }
  // Wait without the lock: a command from another thread starts at once, and wakes us through
  // the transport when it queues an event.
  const std::shared_ptr<TTransport> transport = c.transport;
  ev.in_wait = true;
  held.Release();
  const bool waited = transport->WaitReadable(wait_ms);
  ev.in_wait = false;
  if (waited) return;
  c.Acquire();
  held.held = true;
  if (c.transport == transport) c.Pump(std::min(wait_ms, kSliceMs), limits);
}

std::size_t TVelmoranTS3::QueuedEvents() const {
  const std::lock_guard q(connection_->events.mutex);
  return connection_->events.queue.size();
}

std::uint64_t TVelmoranTS3::LostEvents() const {
  const std::lock_guard q(connection_->events.mutex);
  return connection_->events.lost;
}

// ---- Reconnecting ----

void TVelmoranTS3::EnableReconnect(TReconnectPolicy policy) {
  if (policy.first_delay <= 0ms || policy.max_delay < policy.first_delay)
    throw std::invalid_argument("EnableReconnect: the delays must be positive, the first no larger than the last");
  const auto lock = Lock();
  detail::Connection& c = *connection_;
  if (!policy.connect && c.host.empty())
    throw std::invalid_argument("EnableReconnect: an object made from a transport needs a connect function");
  c.ForgetPolicy();
  c.policy = std::move(policy);
  c.attempts = 0;
  c.delay = c.policy->first_delay;
  c.next_attempt = {};
}

void TVelmoranTS3::DisableReconnect() {
  const auto lock = Lock();
  connection_->ForgetPolicy();
}

std::uint64_t TVelmoranTS3::Reconnects() const { return connection_->reconnects; }

void TVelmoranTS3::Reconnect(Clock::time_point until) {
  using Reason = TTimeoutError::TReason;
  detail::Connection& c = *connection_;
  detail::EventQueue& ev = c.events;
  TConnectionLock lock = Lock();
  const State state = c.state;
  if (c.Usable()) return;  // made anew meanwhile
  if (!c.policy || state == State::kClosedByCaller || state == State::kQuit) {
    if (c.loss) {
      const TTimeoutError loss = *c.loss;
      c.loss.reset();
      throw loss;
    }
    throw TTimeoutError(Reason::kClosedEarlier, {});
  }
  // Gives up after the last attempt, else sets the pause before the next, which keeps growing
  // until a connection has lived for a while.
  const auto failed = [&] {
    c.state = State::kClosedByPeer;
    ++c.attempts;
    if (c.policy->max_attempts > 0 && c.attempts >= c.policy->max_attempts) {
      c.ForgetPolicy();
      const TTimeoutError loss = c.loss.value_or(TTimeoutError(Reason::kClosedByPeer, {}));
      c.loss.reset();
      throw loss;
    }
    c.next_attempt = Clock::now() + c.delay;
    c.delay = std::min(c.delay * 2, c.policy->max_delay);
  };
  if (c.state != State::kReconnecting) {
    // Lost just now: a connection that did not live long counts as a failed attempt.
    if (Clock::now() - c.connected_at < c.policy->stable_after && c.reconnects > 0) {
      failed();
    } else {
      c.attempts = 0;
      c.delay = c.policy->first_delay;
    }
    c.state = State::kReconnecting;
  }
  if (Clock::now() < c.next_attempt) {
    const Clock::time_point next = std::min(until, c.next_attempt);
    lock.unlock();
    std::unique_lock q(ev.mutex);
    ++ev.sleepers;
    ev.changed.wait_until(q, next, [&] { return !ev.queue.empty() || ev.closing; });
    --ev.sleepers;
    return;
  }

  // Connect without the lock: commands meanwhile fail at once rather than wait for it. The
  // attempt is bounded by the caller's wait (with a floor, so that one can succeed at all).
  const auto connect = c.policy->connect;
  const std::string host = c.host;
  const std::uint16_t port = c.port;
  const auto attempt_end = std::max(until, Clock::now() + kMinAttempt);
  std::string attempt = "reconnecting, attempt ";
  attempt += std::to_string(c.attempts + 1);
  c.Diagnose(attempt);
  lock.unlock();
  std::shared_ptr<TTransport> fresh;
  try {
    fresh = connect ? std::shared_ptr<TTransport>(connect())
                    : std::shared_ptr<TTransport>(ConnectTcp(host, port, std::clamp(MsUntil(attempt_end), 1, kConnectTimeoutMs)));
  } catch (const std::exception&) {
    // An attempt that failed; the pause grows.
  }
  lock = Lock();
  if (c.Usable() || c.state != State::kReconnecting || !c.policy) return;  // overtaken meanwhile
  // Every failure below leaves the state at reconnecting, unless it gives up for good.
  const auto retry_later = [&] {
    failed();
    c.state = State::kReconnecting;
  };
  if (!fresh) return retry_later();
  c.Install(std::move(fresh), State::kReconnecting);  // commands of other threads still fail at once
  std::uint64_t first_new = 0;  // the queue position of the first event of the new connection
  {
    const std::lock_guard q(ev.mutex);
    first_new = ev.queued_total;
  }
  // The re-login's exchanges are bounded by the attempt's end too.
  const std::int32_t saved_timeout = c.timeout_ms;
  const std::int32_t attempt_ms = std::max(1, MsUntil(attempt_end));
  c.timeout_ms = saved_timeout > 0 ? std::min(saved_timeout, attempt_ms) : attempt_ms;
  try {
    const TReconnectPolicy& p = *c.policy;
    if (!p.apikey.empty())
      Auth(p.apikey);
    else if (!p.login_name.empty())
      Login(p.login_name, p.login_password);
    if (p.sid > 0) Use(p.sid, false);
    for (const std::string& line : c.server_registrations) detail::Command(*this, line).Run();
    for (const std::string& line : c.client_registrations) detail::Command(*this, line).Run();
  } catch (const TTS3Error& e) {
    c.timeout_ms = saved_timeout;
    c.End(State::kClosedByPeer);
    if (Transient(e)) return retry_later();
    // Refused credentials or registrations: trying again would not help.
    c.ForgetPolicy();
    throw;
  } catch (const std::exception&) {
    c.timeout_ms = saved_timeout;
    c.End(State::kClosedByPeer);
    return retry_later();
  }
  c.timeout_ms = saved_timeout;
  c.state = State::kOpen;
  c.Diagnose("reconnected");
  if (OnReconnected) {
    try {
      OnReconnected(*this);
    } catch (const std::exception& e) {
      c.Diagnose(std::string("OnReconnected failed: ") + e.what());
    } catch (...) {
      c.Diagnose("OnReconnected failed");
    }
  }
  c.loss.reset();
  ++c.reconnects;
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
