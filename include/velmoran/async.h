/// @file async.h
/// @brief Many query connections from one thread: TVelmoranTS3's operations as C++20
/// coroutines on standalone Asio.
///
/// Header-only over the library's TDrivenConnection (driven.h); needs Asio (Debian:
/// libasio-dev) and links as `velmoran::async` (CMake) or `velmoran-ts3-async` (pkg-config).
///
///   asio::awaitable<void> Watch(std::string host) {
///     auto c = co_await velmoran::TAsyncConnection::Connect(host, 10011);
///     co_await c->Login("serveradmin", password);
///     co_await c->Use(1);
///     auto me = co_await c->Get<velmoran::TWhoAmIResponse>(&velmoran::TVelmoranTS3::WhoAmI);
///     auto clients = co_await c->Call([](velmoran::TVelmoranTS3& q) {
///       velmoran::TClientListResponse r;
///       q.ClientList({.uid = true}, r);
///       return r;
///     });
///     co_await c->Register(velmoran::TServerEvent::kServer);
///     for (;;) {
///       velmoran::TNotification event = co_await c->NextEvent();
///       ...
///     }
///   }
///
/// A connection belongs to the thread that runs its executor (one io_context thread, or a
/// strand). Calls made together are pipelined: sent in order, up to TDrivenOptions::window
/// unanswered at once, and matched to their replies in order. Each call has a time-out
/// (TAsyncOptions::timeout): past it the call raises TTimeoutError and the connection closes,
/// as the blocking class does, so that a late reply never passes for another's. A call
/// cancelled through Asio's cancellation (a `||` with a timer, a cancellation signal) raises
/// std::system_error (operation_canceled) and leaves the connection usable: a line already
/// sent has its reply skipped. The exceptions are those of the blocking class.
///
/// GCC 12 destroys a temporary lambda (or braced object) twice when its statement also holds a
/// `co_await`, which breaks captures that own something (a std::string, a shared_ptr): give
/// such a lambda a name first (`auto op = [name](TVelmoranTS3& q) { ... }; co_await
/// c->Call(std::move(op));`), and take `co_await asio::this_coro::executor` into a variable
/// before a `co_spawn` of a capturing lambda. Lambdas without captures, or capturing numbers
/// and references only, are not affected; clang is not.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "VelmoranTS3A.h"
#include "driven.h"

namespace velmoran {

namespace detail {
// How a call of result R completes: its error, then its result.
template <class R>
struct AsyncCompletion {
  using type = void(std::exception_ptr, R);
};
template <>
struct AsyncCompletion<void> {
  using type = void(std::exception_ptr);
};
}  // namespace detail

/// How a TAsyncConnection connects, waits and answers.
struct TAsyncOptions {
  TDrivenOptions driven;  ///< window, budgets, flood policy
  /// A call's reply within this, counted from the call; else TTimeoutError and the connection
  /// closes (reconnecting when enabled). 0: no limit.
  std::chrono::milliseconds timeout{5000};
  std::chrono::milliseconds connect_timeout{5000};
  /// A `whoami` goes out when nothing was sent for this long, so that the server keeps an idle
  /// connection; its reply is read like any other. 0: never.
  std::chrono::milliseconds keep_alive{60000};
};

/// One query connection driven by Asio. Made by Connect, shared by the coroutines that use it;
/// Close (or Quit) ends it, and it is freed once the last reference and its loops are gone.
class TAsyncConnection : public std::enable_shared_from_this<TAsyncConnection> {
 public:
  using TClock = std::chrono::steady_clock;

  /// Connects to `host` at `port` (an IPv6 address, bracketed or bare, over IPv6; a name or an
  /// IPv4 address over IPv4) within options.connect_timeout.
  /// @throws TSocketError when it cannot be resolved or connected to in time.
  static asio::awaitable<std::shared_ptr<TAsyncConnection>> Connect(std::string host, std::uint16_t port,
                                                                    TAsyncOptions options = {}) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<TAsyncConnection> c(new TAsyncConnection(executor, std::move(host), port, std::move(options)));
    co_await c->Open();
    c->Spawn();
    co_return c;
  }

  ~TAsyncConnection() {
    Wipe(login_password_);
    Wipe(apikey_);
  }
  TAsyncConnection(const TAsyncConnection&) = delete;
  TAsyncConnection& operator=(const TAsyncConnection&) = delete;

  /// @name Calls
  ///@{

  /// Runs `operation` on a stand-in TVelmoranTS3 whose commands this connection answers (see
  /// driven.h: it may run more than once, so it should only call the object and return what
  /// it gives), and returns its result. Raises what the blocking call raises.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, TVelmoranTS3&>> Call(F operation) {
    return Call(std::move(operation), options_.timeout);
  }
  /// Call with a time-out of its own (0: none).
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, TVelmoranTS3&>> Call(F operation, std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    co_return co_await Launch(std::move(operation), false, timeout);
  }
  /// A method that fills a record as its last argument, without writing the lambda:
  /// `Get<TWhoAmIResponse>(&TVelmoranTS3::WhoAmI)`, `Get<TClientInfoResponse>(&TVelmoranTS3::ClientInfo, clid)`.
  /// (A name with several overloads needs Call and a lambda.)
  template <class R, class... P, class... A>
  asio::awaitable<R> Get(void (TVelmoranTS3::*method)(P...), A... args) {
    auto fill = [method, args...](TVelmoranTS3& q) {
      R record{};
      (q.*method)(args..., record);
      return record;
    };
    co_return co_await Call(std::move(fill));
  }

  /// `login`; remembered (in memory only, wiped with the object) for reconnecting.
  asio::awaitable<void> Login(std::string name, std::string password) {
    auto login = [name, password](TVelmoranTS3& q) { q.Login(name, password); };
    co_await Call(std::move(login));
    login_name_ = std::move(name);
    Wipe(login_password_);
    login_password_ = std::move(password);
  }
  /// `auth apikey=...` on the desktop client's port; remembered for reconnecting.
  asio::awaitable<void> Auth(std::string apikey) {
    auto auth = [apikey](TVelmoranTS3& q) { q.Auth(apikey); };
    co_await Call(std::move(auth));
    Wipe(apikey_);
    apikey_ = std::move(apikey);
  }
  /// `use sid=N`; remembered for reconnecting.
  asio::awaitable<void> Use(std::int64_t sid) {
    co_await Call([sid](TVelmoranTS3& q) { q.Use(sid, false); });
    sid_ = sid;
  }
  /// `servernotifyregister`; made again after a reconnection.
  asio::awaitable<void> Register(TServerEvent event, std::int64_t id = 0) {
    co_await Call([event, id](TVelmoranTS3& q) { q.ServerNotifyRegister(event, id); });
    const std::pair<TServerEvent, std::int64_t> r{event, event == TServerEvent::kChannel ? id : 0};
    if (std::find(registrations_.begin(), registrations_.end(), r) == registrations_.end()) registrations_.push_back(r);
  }
  ///@}

  /// @name Events
  ///@{

  /// The next notification, waiting for it: in arrival order, with the reconnect mark
  /// (`reconnected` set) first after a reconnection.
  /// @throws TTimeoutError once the connection is closed for good (Reason says why), or
  ///         TTS3Error when a reconnection's login, `use` or registration was refused.
  asio::awaitable<TNotification> NextEvent() {
    auto self = shared_from_this();
    for (;;) {
      if (auto event = driven_.TakeEvent()) co_return std::move(*event);
      if (state_ == State::kClosed) std::rethrow_exception(loss_);
      asio::error_code ignored;
      events_signal_.expires_at(TClock::time_point::max());
      co_await events_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  /// A queued notification without waiting.
  std::optional<TNotification> PollEvent() { return driven_.TakeEvent(); }
  std::size_t QueuedEvents() const { return driven_.QueuedEvents(); }
  std::uint64_t LostEvents() const { return driven_.LostEvents(); }

  /// After a loss, connect again with the policy's pauses and attempts, log in (the policy's
  /// credentials, else those given to Login or Auth), `use` (the policy's sid, else Use's) and
  /// register again, then queue the mark. Its `connect` is not used: the connection goes to
  /// the host and port it was made for. Calls made while it reconnects raise TTimeoutError
  /// (kReconnecting).
  void EnableReconnect(TReconnectPolicy policy) {
    if (policy.first_delay.count() <= 0 || policy.max_delay.count() <= 0)
      throw std::invalid_argument("EnableReconnect: the delays must be positive");
    policy_ = std::move(policy);
  }
  void DisableReconnect() { policy_.reset(); }
  /// Successful reconnections so far.
  std::uint64_t Reconnects() const { return reconnects_; }
  ///@}

  /// @name The connection
  ///@{

  /// False once closed for good.
  bool IsOpen() const { return state_ != State::kClosed; }
  /// Ends the connection at once: every call not completed raises TTimeoutError
  /// (kClosedByCaller), NextEvent too once the queue is empty.
  void Close() { End(std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kClosedByCaller, {}))); }
  /// Sends `quit` after the calls already made, then closes.
  asio::awaitable<void> Quit() {
    auto self = shared_from_this();
    if (state_ == State::kOpen) {
      try {
        // Every earlier reply has come once `whoami` has its own.
        co_await Call([](TVelmoranTS3& q) { TWhoAmIResponse me; q.WhoAmI(me); });
        asio::error_code ignored;
        co_await asio::async_write(socket_, asio::buffer(std::string_view("quit\n\r")),
                                   asio::redirect_error(asio::use_awaitable, ignored));
      } catch (...) {
        // Quitting never fails: the connection ends either way.
      }
    }
    End(std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kClosedEarlier, {})));
  }
  /// The state beneath: options, counts, the stream's bytes.
  TDrivenConnection& Driven() { return driven_; }
  asio::ip::tcp::socket& Socket() { return socket_; }
  ///@}

 private:
  enum class State { kOpen, kReconnecting, kClosed };

  TAsyncConnection(asio::any_io_executor executor, std::string host, std::uint16_t port, TAsyncOptions options)
      : options_(std::move(options)),
        driven_(options_.driven),
        host_(std::move(host)),
        port_(port),
        socket_(executor),
        writer_signal_(executor),
        events_signal_(executor) {}

  static void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
  }

  // ---- Connecting ----

  asio::awaitable<void> Open() {
    std::string name = host_;
    const bool v6 = name.find(':') != std::string::npos;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(socket_.get_executor());
    // Past the time-out the resolver and the socket are stopped, which ends the wait below.
    struct Attempt {
      bool done = false;
      bool expired = false;
    };
    auto attempt = std::make_shared<Attempt>();
    asio::steady_timer timer(socket_.get_executor(), options_.connect_timeout);
    timer.async_wait([this, attempt, resolver](asio::error_code ec) {
      if (ec || attempt->done) return;
      attempt->expired = true;
      resolver->cancel();
      asio::error_code ignored;
      socket_.close(ignored);
    });
    asio::error_code ignored;
    socket_.close(ignored);
    try {
      const auto endpoints = co_await resolver->async_resolve(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), name,
                                                              std::to_string(port_), asio::use_awaitable);
      co_await asio::async_connect(socket_, endpoints, asio::use_awaitable);
    } catch (const asio::system_error& e) {
      attempt->done = true;
      if (attempt->expired) throw TSocketError("connecting to " + host_ + " port " + std::to_string(port_) + " timed out");
      throw TSocketError("cannot connect to " + host_ + " port " + std::to_string(port_) + ": " + e.code().message());
    }
    attempt->done = true;
    timer.cancel();
    socket_.set_option(asio::ip::tcp::no_delay(true));
    socket_.non_blocking(true);
    connected_at_ = TClock::now();
  }

  // The connection holds itself while its coroutines run; the last to end lets go.
  struct Running {
    explicit Running(TAsyncConnection* c) : c(c) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
      if (--c->running_ == 0) std::shared_ptr<TAsyncConnection> last = std::move(c->self_);
    }
    TAsyncConnection* c;
  };

  void SpawnOwn(asio::awaitable<void> (TAsyncConnection::*body)()) {
    if (running_++ == 0) self_ = shared_from_this();
    asio::co_spawn(socket_.get_executor(), (this->*body)(), asio::detached);
  }

  void Spawn() {
    SpawnOwn(&TAsyncConnection::ReadLoop);
    SpawnOwn(&TAsyncConnection::WriteLoop);
  }

  // ---- Calls ----

  template <class F>
  auto Launch(F operation, bool internal, std::chrono::milliseconds timeout) {
    using R = std::invoke_result_t<F&, TVelmoranTS3&>;
    return asio::async_initiate<const asio::use_awaitable_t<>, typename detail::AsyncCompletion<R>::type>(
        [this, internal, timeout](auto handler, F op) {
          Initiate<R>(std::move(handler), std::move(op), internal, timeout);
        },
        asio::use_awaitable, std::move(operation));
  }

  template <class R, class Handler, class F>
  void Initiate(Handler handler, F operation, bool internal, std::chrono::milliseconds timeout) {
    // The handler is invoked once, as an rvalue, from the loop (never inside Received).
    struct Waiting {
      std::optional<Handler> handler;
      std::optional<asio::steady_timer> timer;
      bool completed = false;
      bool timed_out = false;
    };
    auto w = std::make_shared<Waiting>();
    w->handler.emplace(std::move(handler));
    auto executor = asio::get_associated_executor(*w->handler, socket_.get_executor());
    auto complete = [w, executor, timeout](std::exception_ptr error, auto... result) {
      if (w->completed) return;
      w->completed = true;
      if (w->timer) w->timer->cancel();
      if (w->timed_out) error = std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kNoAnswer, timeout));
      auto slot = asio::get_associated_cancellation_slot(*w->handler);
      if (slot.is_connected()) slot.clear();
      asio::post(executor, [w, error, result...]() mutable {
        Handler handler = std::move(*w->handler);
        w->handler.reset();
        std::move(handler)(error, std::move(result)...);
      });
    };
    if (state_ == State::kClosed || (state_ == State::kReconnecting && !internal)) {
      const auto reason = state_ == State::kClosed ? TTimeoutError::TReason::kClosedEarlier
                                                   : TTimeoutError::TReason::kReconnecting;
      if constexpr (std::is_void_v<R>)
        complete(std::make_exception_ptr(TTimeoutError(reason, {})));
      else
        complete(std::make_exception_ptr(TTimeoutError(reason, {})), R{});
      return;
    }
    TDrivenConnection::TCallId id;
    if constexpr (std::is_void_v<R>)
      id = driven_.Call(std::move(operation), [complete](std::exception_ptr e) mutable { complete(e); });
    else
      id = driven_.Call(std::move(operation), [complete](std::exception_ptr e, R r) mutable { complete(e, std::move(r)); });
    if (w->completed) return;
    auto slot = asio::get_associated_cancellation_slot(*w->handler);
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
        if (auto self = weak.lock()) self->driven_.Cancel(id);
      });
    }
    if (timeout.count() > 0) {
      // Past the time-out the call fails and the connection goes: a late reply must not
      // pass for another call's.
      w->timer.emplace(socket_.get_executor(), timeout);
      w->timer->async_wait([weak = weak_from_this(), w, id, timeout](asio::error_code ec) {
        auto self = weak.lock();
        if (ec || w->completed || !self) return;
        w->timed_out = true;
        self->driven_.Cancel(id);
        self->Lose(std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kNoAnswer, timeout)));
      });
    }
    Kick();
  }

  // ---- The loops ----

  void Kick() { writer_signal_.cancel(); }
  void SignalEvents() { events_signal_.cancel(); }

  // Ends the stream: for good without a reconnect policy; else the read loop tells the calls
  // and reconnects.
  void Lose(std::exception_ptr why) {
    if (state_ == State::kClosed) return;
    if (!why) why = std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kClosedByPeer, {}));
    if (!policy_) {
      End(why);
      return;
    }
    loss_ = std::move(why);
    asio::error_code ignored;
    socket_.close(ignored);
  }

  void End(std::exception_ptr why) {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    loss_ = why;
    asio::error_code ignored;
    socket_.close(ignored);
    driven_.Closed(why);
    Kick();
    SignalEvents();
  }

  // Reads what is there into the thread's buffer and hands it in. False once the stream is gone.
  bool TakeIn() {
    thread_local std::vector<char> buffer(64 * 1024);
    for (;;) {
      asio::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
      if (ec || n == 0) {
        if (!loss_)
          loss_ = std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kClosedByPeer, {}));
        return false;
      }
      const bool usable = driven_.Received(std::string_view(buffer.data(), n));
      if (driven_.QueuedEvents() > 0) SignalEvents();
      Kick();
      if (!usable) {
        if (!loss_)
          loss_ = std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kClosedByPeer, {}));
        return false;
      }
      if (n < buffer.size()) return true;
    }
  }

  asio::awaitable<void> ReadLoop() {
    const Running running(this);
    TAsyncConnection* self = this;
    for (;;) {
      try {
        do {
          co_await self->socket_.async_wait(asio::ip::tcp::socket::wait_read, asio::use_awaitable);
        } while (self->TakeIn());
      } catch (const asio::system_error&) {
        // closed, reset, or closed here (Lose, End)
      }
      if (self->state_ == State::kClosed) co_return;
      if (!self->loss_) self->loss_ = std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kClosedByPeer, {}));
      asio::error_code ignored;
      self->socket_.close(ignored);
      self->driven_.Closed(self->loss_);
      if (!self->policy_) {
        self->End(self->loss_);
        co_return;
      }
      if (!co_await self->Reconnect()) co_return;
    }
  }

  // Connects anew with the policy's pauses; the login and the rest follow in Restore while
  // this loop reads again. False when it gave up.
  asio::awaitable<bool> Reconnect() {
    state_ = State::kReconnecting;
    const TReconnectPolicy& policy = *policy_;
    // A connection that did not live long keeps the pause growing.
    if (TClock::now() - connected_at_ >= policy.stable_after) delay_ = {};
    for (int attempt = 1;; ++attempt) {
      if (delay_.count() > 0) {
        asio::steady_timer pause(socket_.get_executor(), delay_);
        asio::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (state_ == State::kClosed) co_return false;
      }
      delay_ = delay_.count() == 0 ? policy.first_delay : std::min(delay_ * 2, policy.max_delay);
      try {
        co_await Open();
      } catch (const std::exception&) {
        if (state_ == State::kClosed) co_return false;
        if (policy.max_attempts > 0 && attempt >= policy.max_attempts) {
          End(loss_);
          co_return false;
        }
        continue;
      }
      loss_ = nullptr;
      SpawnOwn(&TAsyncConnection::Restore);
      co_return true;
    }
    co_return false;  // not reached
  }

  asio::awaitable<void> Restore() {
    const Running running(this);
    TAsyncConnection* self = this;
    const TReconnectPolicy policy = self->policy_ ? *self->policy_ : TReconnectPolicy{};
    const std::string& name = !policy.login_name.empty() ? policy.login_name : self->login_name_;
    const std::string& password = !policy.login_name.empty() ? policy.login_password : self->login_password_;
    const std::string& apikey = !policy.apikey.empty() ? policy.apikey : self->apikey_;
    const std::int64_t sid = policy.sid > 0 ? policy.sid : self->sid_;
    try {
      if (!apikey.empty()) {
        auto auth = [apikey](TVelmoranTS3& q) { q.Auth(apikey); };
        co_await self->Internal(std::move(auth));
      } else if (!name.empty()) {
        auto login = [name, password](TVelmoranTS3& q) { q.Login(name, password); };
        co_await self->Internal(std::move(login));
      }
      if (sid > 0) co_await self->Internal([sid](TVelmoranTS3& q) { q.Use(sid, false); });
      for (const auto& [event, id] : self->registrations_)
        co_await self->Internal([event = event, id = id](TVelmoranTS3& q) { q.ServerNotifyRegister(event, id); });
    } catch (const TTS3Error&) {
      // Refused: trying again would be refused too.
      self->End(std::current_exception());
      co_return;
    } catch (...) {
      co_return;  // lost again: the read loop goes on trying
    }
    if (self->state_ != State::kReconnecting) co_return;
    self->state_ = State::kOpen;
    ++self->reconnects_;
    TNotification mark;
    mark.reconnected = true;
    self->driven_.QueueEvent(std::move(mark));
    self->SignalEvents();
  }

  template <class F>
  asio::awaitable<void> Internal(F operation) {
    co_await Launch(std::move(operation), true, options_.timeout);
  }

  asio::awaitable<void> WriteLoop() {
    const Running running(this);
    TAsyncConnection& c = *this;
    while (c.state_ != State::kClosed) {
      const std::string_view out = c.state_ == State::kClosed ? std::string_view() : c.driven_.Output();
      if (out.empty()) {
        // Sleep until a call starts, the flood limit lets a line go, or a keep-alive is due.
        auto wake = c.driven_.NextWake().value_or(TClock::time_point::max());
        const bool keep_alive = c.options_.keep_alive.count() > 0 && c.state_ == State::kOpen;
        if (keep_alive) wake = std::min(wake, c.last_send_ + c.options_.keep_alive);
        c.writer_signal_.expires_at(wake);
        asio::error_code ec;
        co_await c.writer_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && keep_alive && c.state_ == State::kOpen && c.driven_.Pending() == 0 &&
            TClock::now() >= c.last_send_ + c.options_.keep_alive) {
          c.last_send_ = TClock::now();
          c.driven_.Start([](TVelmoranTS3& q) { TWhoAmIResponse me; q.WhoAmI(me); }, [](std::exception_ptr) {});
        }
        continue;
      }
      asio::error_code ec;
      const std::size_t n =
          co_await c.socket_.async_write_some(asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // The read loop tells the calls and reconnects; wait for the next call.
        c.Lose(nullptr);
        asio::error_code ignored;
        c.writer_signal_.expires_at(TClock::time_point::max());
        co_await c.writer_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      c.driven_.Written(n);
      c.last_send_ = TClock::now();
    }
  }

  TAsyncOptions options_;
  TDrivenConnection driven_;
  std::string host_;
  std::uint16_t port_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer writer_signal_;  // cancelled when there may be something to write
  asio::steady_timer events_signal_;  // cancelled when notifications arrived or the state changed
  State state_ = State::kOpen;
  std::exception_ptr loss_;
  TClock::time_point last_send_ = TClock::now();
  TClock::time_point connected_at_ = TClock::now();
  std::optional<TReconnectPolicy> policy_;
  std::chrono::milliseconds delay_{0};
  std::uint64_t reconnects_ = 0;
  std::string login_name_, login_password_, apikey_;
  std::int64_t sid_ = 0;
  std::vector<std::pair<TServerEvent, std::int64_t>> registrations_;
  std::shared_ptr<TAsyncConnection> self_;  // while coroutines of its own run
  int running_ = 0;
};

}  // namespace velmoran
