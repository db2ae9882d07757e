// A query connection that does no I/O: the class's commands run on a stand-in object whose
// exchanges are answered from the bytes the driver hands in (connection/script.h). The core frames
// the bytes; this layer keeps the calls in the order their lines went out, the window, the
// flood limit and the event queue.
#include <velmoran/driven.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "core/protocol.h"
#include "core/reader.h"
#include "connection/script.h"

namespace velmoran {

namespace {

using Clock = TDrivenConnection::TClock;

std::exception_ptr Cancelled() {
  return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled),
                                                   "the call was cancelled"));
}

}  // namespace

struct TDrivenConnection::Impl {
  struct Call {
    TCallId id = 0;
    TOperation operation;
    TDone done;
    std::vector<detail::ScriptedReply> replies;  // every reply so far, for the next run
    std::string line;                            // the line that waits for its reply
    bool retried = false;                        // after a flooding refusal
    bool cancelled = false;
  };
  using CallPtr = std::shared_ptr<Call>;

  TDrivenOptions options;
  detail::ProtocolReader reader;
  std::deque<CallPtr> waiting;    // lines not sent yet, in order
  std::deque<CallPtr> retrying;   // refused for flooding: they go before the others
  std::deque<CallPtr> in_flight;  // sent, in the order their replies come
  std::string out;                // bytes handed to the driver
  std::size_t out_done = 0;
  std::deque<Clock::time_point> sent_at;  // the flood window's sends
  Clock::time_point hold_until{};         // after a flooding refusal
  TCallId next_id = 1;
  std::size_t pending = 0;

  std::deque<TNotification> events;
  std::size_t event_bytes = 0;
  std::uint64_t lost = 0, lost_since = 0;

  // Completions to run once the state is consistent again.
  std::vector<std::pair<CallPtr, std::exception_ptr>> finished;

  void Finish(const CallPtr& call, std::exception_ptr error) {
    --pending;
    finished.emplace_back(call, std::move(error));
  }

  void RunFinished() {
    // A completion may start or cancel calls, which may finish others: take the list first.
    while (!finished.empty()) {
      auto batch = std::move(finished);
      finished.clear();
      for (auto& [call, error] : batch) {
        TDone done = std::move(call->done);
        call->operation = nullptr;
        if (done) done(error);
      }
    }
  }

  // Runs the call from the start with the replies it has; it ends, or names its next line.
  // Before its first reply it runs as a probe: its first line gets a plain "ok", which shows
  // the line without an exception, and whatever the run makes of that "ok" is dropped.
  void Step(const CallPtr& call) {
    const bool probe = call->replies.empty();
    auto owned = std::make_unique<detail::Script>(call->replies, probe);
    detail::Script& script = *owned;  // owned by the stand-in, which lives to the end
    TVelmoranTS3 stand_in(std::move(owned));
    stand_in.IgnoreEmptyResult = options.ignore_empty_result;
    stand_in.ResolvePermissionNames = options.resolve_permission_names;
    std::exception_ptr failure;
    try {
      call->operation(stand_in);
    } catch (detail::NeedReply& need) {
      call->line = probe ? std::move(script.Probed()) : std::move(need.bytes);
      waiting.push_back(call);
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (probe && !script.Probed().empty()) {
      call->line = std::move(script.Probed());
      waiting.push_back(call);
      return;
    }
    Finish(call, failure);
  }

  // Whether the flood limit lets a line go now; `wake` gets when it will.
  bool MayGo(Clock::time_point now, Clock::time_point& wake) {
    if (now < hold_until) {
      wake = hold_until;
      return false;
    }
    const TFloodPolicy& flood = options.flood;
    if (flood.commands <= 0) return true;
    while (!sent_at.empty() && now - sent_at.front() >= flood.window) sent_at.pop_front();
    if (sent_at.size() < static_cast<std::size_t>(flood.commands)) return true;
    wake = sent_at.front() + flood.window;
    return false;
  }

  void Fill() {
    const std::size_t window = std::max<std::size_t>(options.window, 1);
    const auto now = Clock::now();
    Clock::time_point wake;
    while (in_flight.size() < window && (!retrying.empty() || !waiting.empty()) && MayGo(now, wake)) {
      auto& from = !retrying.empty() ? retrying : waiting;
      CallPtr call = std::move(from.front());
      from.pop_front();
      out += call->line;
      if (options.flood.commands > 0) sent_at.push_back(now);
      in_flight.push_back(std::move(call));
    }
  }

  void Reply(std::string raw, bool first) {
    CallPtr call = std::move(in_flight.front());
    in_flight.pop_front();
    if (call->cancelled) return;
    if (options.flood.retry && !call->retried) {
      if (const auto wait = detail::FloodRefusalWait(detail::LastRawLine(raw), options.flood.window)) {
        call->retried = true;
        hold_until = std::max(hold_until, Clock::now() + *wait);
        retrying.push_back(std::move(call));
        return;
      }
    }
    call->replies.push_back({std::move(raw), first});
    Step(call);
  }

  void Event(std::string_view raw) {
    TNotification n(DecodeUTF8(raw));
    const std::size_t max_count = options.max_queued_events, max_bytes = options.max_queued_event_bytes;
    if ((max_count != 0 && events.size() >= max_count) ||
        (max_bytes != 0 && event_bytes + n.line.size() > max_bytes)) {
      ++lost;
      ++lost_since;
      return;
    }
    n.lost_before = std::exchange(lost_since, 0);
    event_bytes += n.line.size();
    events.push_back(std::move(n));
  }

  void FailAll(const std::exception_ptr& error) {
    for (auto* queue : {&in_flight, &retrying, &waiting}) {
      for (CallPtr& call : *queue)
        if (!call->cancelled) Finish(call, error);
      queue->clear();
    }
    reader.Reset();
    out.clear();
    out_done = 0;
    sent_at.clear();
    hold_until = {};
  }
};

TDrivenConnection::TDrivenConnection(TDrivenOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->reader.SplitEvents(true);
  impl_->reader.SetFirstBlock(4 * 1024);
}

TDrivenConnection::~TDrivenConnection() = default;

const TDrivenOptions& TDrivenConnection::Options() const { return impl_->options; }
void TDrivenConnection::SetOptions(const TDrivenOptions& options) { impl_->options = options; }

TDrivenConnection::TCallId TDrivenConnection::Start(TOperation operation, TDone done) {
  if (!operation) throw std::invalid_argument("TDrivenConnection::Start: no operation");
  auto call = std::make_shared<Impl::Call>();
  call->id = impl_->next_id++;
  call->operation = std::move(operation);
  call->done = std::move(done);
  ++impl_->pending;
  impl_->Step(call);
  impl_->RunFinished();
  return call->id;
}

bool TDrivenConnection::Cancel(TCallId id) {
  Impl& d = *impl_;
  for (auto* queue : {&d.waiting, &d.retrying}) {
    const auto it = std::find_if(queue->begin(), queue->end(), [id](const Impl::CallPtr& c) { return c->id == id; });
    if (it != queue->end()) {
      Impl::CallPtr call = *it;
      queue->erase(it);
      d.Finish(call, Cancelled());
      d.RunFinished();
      return true;
    }
  }
  for (const Impl::CallPtr& call : d.in_flight) {
    if (call->id == id && !call->cancelled) {
      // Its reply is still to come, and is skipped then: the others stay in step.
      call->cancelled = true;
      d.Finish(call, Cancelled());
      d.RunFinished();
      return true;
    }
  }
  return false;
}

std::size_t TDrivenConnection::Pending() const { return impl_->pending; }
std::size_t TDrivenConnection::InFlight() const { return impl_->in_flight.size(); }

std::string_view TDrivenConnection::Output() {
  Impl& d = *impl_;
  // Bytes handed out stay where they are until written: new lines wait for the next round.
  if (d.out.empty()) d.Fill();
  return std::string_view(d.out).substr(d.out_done);
}

void TDrivenConnection::Written(std::size_t n) {
  Impl& d = *impl_;
  d.out_done = std::min(d.out.size(), d.out_done + n);
  if (d.out_done == d.out.size()) {
    d.out.clear();
    d.out_done = 0;
  }
}

bool TDrivenConnection::Received(std::string_view bytes) {
  Impl& d = *impl_;
  d.reader.Feed(bytes);
  const detail::ProtocolReader::Limits limits{d.options.max_reply_size, d.options.max_event_size};
  bool usable = true;
  try {
    for (bool more = true; more;) {
      switch (d.reader.Next(limits)) {
        case detail::ProtocolReader::Item::kNeedMore: more = false; break;
        case detail::ProtocolReader::Item::kEvent: d.Event(d.reader.Event()); break;
        case detail::ProtocolReader::Item::kReply: {
          std::string raw = d.reader.TakeReply();
          if (d.in_flight.empty()) {
            usable = false;
            d.FailAll(std::make_exception_ptr(
                TMalformedReplyError("", "a reply came that no command waited for; the connection is out of step")));
            more = false;
            break;
          }
          d.Reply(std::move(raw), d.reader.WasFirstReply());
          break;
        }
      }
    }
  } catch (...) {
    usable = false;
    d.FailAll(std::current_exception());
  }
  if (const std::uint64_t dropped = d.reader.TakeDropped()) {
    d.lost += dropped;
    d.lost_since += dropped;
  }
  // An idle connection keeps no buffer: many of them should cost little.
  if (d.in_flight.empty()) d.reader.Trim();
  d.RunFinished();
  return usable;
}

void TDrivenConnection::Closed(std::exception_ptr error) {
  if (!error) error = std::make_exception_ptr(TTimeoutError(TTimeoutError::TReason::kClosedByPeer, {}));
  impl_->FailAll(error);
  impl_->reader.Trim();
  impl_->RunFinished();
}

std::optional<TDrivenConnection::TClock::time_point> TDrivenConnection::NextWake() const {
  Impl& d = *impl_;
  if (d.in_flight.size() >= std::max<std::size_t>(d.options.window, 1) || (d.retrying.empty() && d.waiting.empty()))
    return std::nullopt;
  Clock::time_point wake;
  if (d.MayGo(Clock::now(), wake)) return Clock::now();
  return wake;
}

std::optional<TNotification> TDrivenConnection::TakeEvent() {
  Impl& d = *impl_;
  if (d.events.empty()) return std::nullopt;
  TNotification n = std::move(d.events.front());
  d.events.pop_front();
  d.event_bytes -= n.line.size();
  return n;
}

void TDrivenConnection::QueueEvent(TNotification mark) {
  impl_->event_bytes += mark.line.size();
  impl_->events.push_back(std::move(mark));
}

std::size_t TDrivenConnection::QueuedEvents() const { return impl_->events.size(); }
std::uint64_t TDrivenConnection::LostEvents() const { return impl_->lost; }

}  // namespace velmoran

namespace velmoran::detail {
void Script::Write(std::string_view) { throw std::logic_error("a driven call writes through its driver"); }
}  // namespace velmoran::detail
