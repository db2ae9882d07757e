/// @file driven.h
/// @brief A query connection that does no I/O: you move the bytes, from any event loop.
///
/// TDrivenConnection speaks the protocol of TVelmoranTS3 without a socket, a thread or a
/// clock of its own beyond the flood limit's: you write what Output() holds to your socket,
/// hand what you read to Received(), and calls complete through their callbacks. poll(2),
/// libuv, Qt or Asio can drive it; velmoran/async.h does so on Asio with coroutines.
///
///   velmoran::TDrivenConnection query;
///   query.Call([](velmoran::TVelmoranTS3& q) { return q.WhoAmI(); },
///              [](std::exception_ptr error, velmoran::TWhoAmIResponse me) { ... });
///   // loop: write query.Output() then query.Written(n); on readable, query.Received(bytes);
///   //       query.TakeEvent() for notifications.
///
/// Every operation of TVelmoranTS3 is reached the same way, with its records: a call is a
/// function of a stand-in object whose commands this connection answers. The function runs
/// once to find its first command line and again, from the start, with each reply it waited
/// for, until it needs no more; its result is that of the last run. Keep it to calls on the
/// object and returning what they give (no other side effects): it may run several times.
/// Lines that wait for no reply (SendKeepAlive, Quit), events (WaitForEvent) and the data
/// connections of file transfers are the blocking class's.
///
/// Calls started together go out in order, up to `window` unanswered lines at once, and take
/// the replies in the same order. Notifications are never part of a reply: they queue for
/// TakeEvent from the start. Not thread-safe: one thread drives a connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "events.h"
#include "export.h"
#include "flood.h"

namespace velmoran {

class TVelmoranTS3;

/// What a TDrivenConnection may hold and how it answers errors.
struct TDrivenOptions {
  /// Command lines sent and not yet answered, at most; more wait their turn. 1: no pipelining.
  std::size_t window = 16;
  std::size_t max_reply_size = std::size_t{256} << 20;  ///< bytes of one reply; 0: no limit
  std::size_t max_event_size = std::size_t{1} << 20;    ///< bytes of one notification; longer ones are dropped and counted
  std::size_t max_queued_events = 10000;                ///< notifications queued at most; 0: no limit
  std::size_t max_queued_event_bytes = std::size_t{64} << 20;  ///< their bytes at most; 0: no limit
  bool ignore_empty_result = false;      ///< as TVelmoranTS3::IgnoreEmptyResult
  bool resolve_permission_names = true;  ///< as TVelmoranTS3::ResolvePermissionNames
  TFloodPolicy flood;                    ///< rate limit and the retry after a "flooding" refusal
};

/// The completion of TDrivenConnection::Call: the error (empty on success) and the result.
template <class R>
struct TDrivenDone {
  using type = std::function<void(std::exception_ptr, R)>;
};
template <>
struct TDrivenDone<void> {
  using type = std::function<void(std::exception_ptr)>;
};

class VELMORAN_API TDrivenConnection {
 public:
  using TOperation = std::function<void(TVelmoranTS3&)>;
  using TDone = std::function<void(std::exception_ptr)>;
  using TCallId = std::uint64_t;
  using TClock = std::chrono::steady_clock;

  explicit TDrivenConnection(TDrivenOptions options = {});
  ~TDrivenConnection();
  TDrivenConnection(const TDrivenConnection&) = delete;
  TDrivenConnection& operator=(const TDrivenConnection&) = delete;

  const TDrivenOptions& Options() const;
  /// Changes the options between calls (the window and budgets apply from the next line).
  void SetOptions(const TDrivenOptions& options);

  /// @name Calls
  ///@{

  /// Starts `operation` (see the file's description); `done` gets nothing on success or the
  /// exception it ended with: TTS3Error, TTimeoutError (kClosedByPeer when the stream ended
  /// before its reply), TReplyTooLargeError, std::invalid_argument, std::system_error with
  /// std::errc::operation_canceled after Cancel. `done` runs inside Start (an operation that
  /// fails before it sends anything), Received, Cancel or Closed, never later; it must not
  /// throw or destroy this object.
  TCallId Start(TOperation operation, TDone done);
  /// Start with a result: `operation` returns it, `done` gets it (a default one on error).
  template <class F>
  TCallId Call(F operation, typename TDrivenDone<std::invoke_result_t<F&, TVelmoranTS3&>>::type done) {
    using R = std::invoke_result_t<F&, TVelmoranTS3&>;
    if constexpr (std::is_void_v<R>) {
      return Start(std::move(operation), std::move(done));
    } else {
      auto result = std::make_shared<std::optional<R>>();
      return Start([result, op = std::move(operation)](TVelmoranTS3& q) mutable { result->emplace(op(q)); },
                   [result, d = std::move(done)](std::exception_ptr error) {
                     if (error || !*result)
                       d(error, R{});
                     else
                       d(nullptr, std::move(**result));
                   });
    }
  }
  /// Ends a call that has not completed: one not sent yet is forgotten; one sent has its reply
  /// skipped when it comes, so the connection stays in step. Its `done` gets
  /// std::errc::operation_canceled at once. False when the call had completed already.
  bool Cancel(TCallId id);
  /// Calls started and not completed.
  std::size_t Pending() const;
  /// Lines sent (or being written) whose replies have not come yet.
  std::size_t InFlight() const;
  ///@}

  /// @name Bytes
  ///@{

  /// What to write to the stream now; empty when nothing may go (see NextWake). The bytes stay
  /// valid and unchanged until Written has taken them all (an asynchronous write may use them).
  std::string_view Output();
  /// `n` bytes of Output() were written.
  void Written(std::size_t n);
  /// Bytes read from the stream: completes the calls whose replies they end, queues the
  /// notifications. False when the stream must be closed: a reply beyond max_reply_size, or a
  /// reply that no call waited for; every call has failed then (see Closed).
  bool Received(std::string_view bytes);
  /// The stream ended or failed: every call fails with `error` (empty: TTimeoutError with
  /// kClosedByPeer). The connection takes a new stream as it is (a greeting leads its first
  /// reply again); queued notifications stay.
  void Closed(std::exception_ptr error = nullptr);
  /// When Output() will have something without any input (the flood limit, or a refused
  /// command's retry); empty when nothing waits on the clock.
  std::optional<TClock::time_point> NextWake() const;
  ///@}

  /// @name Events
  ///@{

  /// The next notification received, in arrival order; empty when none is queued.
  std::optional<TNotification> TakeEvent();
  /// Queues `mark` as the next notification to hand out (a reconnect mark, for one).
  void QueueEvent(TNotification mark);
  std::size_t QueuedEvents() const;
  /// Notifications dropped for the budgets since construction.
  std::uint64_t LostEvents() const;
  ///@}

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmoran
