// The asynchronous connection: many connections from one thread, pipelined calls, events,
// cancellation, time-outs, a lost stream, reconnecting and the flood refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <velmoran/async.h>
#include <velmoran/simulated_server.h>
#include "scripted_server.h"

namespace velmoran {
namespace {

using namespace std::chrono_literals;
using testing::FakeQueryServer;
using testing::FakeReply;
using testing::OkLine;
using Connection = std::shared_ptr<TAsyncConnection>;

// Passed through Greeting() so each fake-server connection starts with this preface before any
// command.
const std::string kGreeting = "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface.\n\r";

// Runs `body` on a fresh io_context in this thread; fails when it does not end within `limit`.
template <class Body>
void RunAsync(Body body, std::chrono::seconds limit = 60s) {
  asio::io_context io;
  std::exception_ptr failure;
  bool finished = false;
  // The completion handler records any exception and stops io, so run_for returns as soon as the
  // body ends instead of waiting out limit.
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
    io.stop();
  });
  io.run_for(limit);
  // The loops of closed connections wind down before the context goes.
  io.restart();
  // restart clears the stopped state left by io.stop(); without it the second run_for would return
  // at once.
  io.run_for(std::chrono::milliseconds(500));
  // An overrun fails the test here, before any rethrow.
  ASSERT_TRUE(finished) << "the coroutine did not end in time";
  // Exceptions thrown inside the coroutine surface here on the test thread.
  if (failure) std::rethrow_exception(failure);
}

// Waits on the loop (never blocking it) until `ready` holds, at most 10 s.
template <class Ready>
asio::awaitable<bool> Until(Ready ready) {
  // The 5 ms timer yields to the other coroutines on this io_context between checks, which a
  // blocking sleep would stall.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (ready()) co_return true;
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // One last check after 10 s, so a condition met right at the deadline still counts.
  co_return ready();
}

// Adapter for Call: runs WhoAmI on the client it is handed and returns the filled record.
TWhoAmIResponse WhoAmI(TVelmoranTS3& q) {
  TWhoAmIResponse me;
  q.WhoAmI(me);
  return me;
}

// Returns the caught Error so the test can inspect it; a call that completes turns into
// logic_error, failing the test through RunAsync's rethrow, and any other exception type passes
// through.
template <class Error, class Awaitable>
asio::awaitable<Error> Raised(Awaitable call) {
  try {
    co_await std::move(call);
  } catch (const Error& e) {
    co_return e;
  }
  throw std::logic_error("the call did not raise");
}

FakeQueryServer::Options Greeting() {
  FakeQueryServer::Options o;
  o.greeting = kGreeting;
  return o;
}

TEST(Async, TwoHundredConnectionsFromOneThreadRunCommandsAndReceiveEvents) {
  sim::SimulatedServer server;
  RunAsync([&]() -> asio::awaitable<void> {
    std::vector<Connection> connections;
    for (int i = 0; i < 200; ++i) {
      // One at a time: each connection logs in, selects server 1 and registers for server text
      // before the next is opened.
      auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.QueryPort());
      co_await c->Login(server.LoginName(), server.Password());
      co_await c->Use(1);
      co_await c->Register(TServerEvent::kTextServer);
      connections.push_back(std::move(c));
    }
    // Every connection lists the clients at once.
    std::size_t listed = 0;
    const auto executor = co_await asio::this_coro::executor;
    for (auto& c : connections) {
      // Each detached coroutine holds its own shared_ptr copy of the connection; listed is counted
      // without a lock because every coroutine runs on this one thread.
      asio::co_spawn(executor, [&listed, c]() -> asio::awaitable<void> {
        auto clients = co_await c->Call([](TVelmoranTS3& q) {
          TClientListResponse r;
          q.ClientList({.uid = true}, r);
          return r;
        });
        auto me = co_await c->Get<TWhoAmIResponse>(&TVelmoranTS3::WhoAmI);
        // A connection counts only when both calls returned and both checks held.
        if (clients.clid.size() >= 3 && me.virtualserver_id == 1) ++listed;
      }, asio::detached);
    }
    EXPECT_TRUE(co_await Until([&] { return listed == connections.size(); }));
    // One message from the simulated client; every registered connection must then receive it
    // through NextEvent.
    server.ClientSays(server.FindClient("Alice"), sim::TextTarget::kServer, "to everyone");
    for (auto& c : connections) {
      const TNotification event = co_await c->NextEvent();
      EXPECT_EQ(event.Name(), "notifytextmessage");
      EXPECT_EQ(event.GetString("msg"), "to everyone");
    }
    for (auto& c : connections) c->Close();
  });
}

TEST(Async, PipelinedCallsTakeRepliesThatComeByteByByte) {
  FakeQueryServer server(Greeting());
  // The 1 makes each reply go out one byte per send, so the 24 calls in flight must each assemble
  // their own reply from pieces.
  server.Default(FakeReply{"client_nickname=drip virtualserver_id=1\n\r" + OkLine(), 1});
  RunAsync([&]() -> asio::awaitable<void> {
    auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.port());
    int answered = 0;
    const auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 24; ++i)
      asio::co_spawn(executor, [&answered, c]() -> asio::awaitable<void> {
        if ((co_await c->Call(WhoAmI)).client_nickname == "drip") ++answered;
      }, asio::detached);
    EXPECT_TRUE(co_await Until([&] { return answered == 24; }));
    // Exactly 24 lines: each call was sent once, none merged or repeated.
    EXPECT_EQ(server.Lines().size(), 24u);
    c->Close();
  });
}

TEST(Async, ACancelledCallLeavesTheConnectionUsable) {
  FakeQueryServer server(Greeting());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto answered = std::make_shared<std::atomic<int>>(0);  // the server may copy its handler
  server.SetHandler([released, answered](const std::string&) {
    if ((*answered)++ == 0) {
      released.wait();  // the first reply waits until the call is cancelled
      return FakeReply{"client_nickname=first\n\r" + OkLine()};
    }
    return FakeReply{"client_nickname=second\n\r" + OkLine()};
  });
  RunAsync([&]() -> asio::awaitable<void> {
    auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.port());
    asio::cancellation_signal cancel;
    std::string outcome;
    const auto executor = co_await asio::this_coro::executor;
    // The call runs as its own coroutine bound to cancel's slot, so emit can cancel it while the
    // handler is holding back the first reply.
    asio::co_spawn(executor, c->Call(WhoAmI),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, TWhoAmIResponse) {
                     try {
                       if (e) std::rethrow_exception(e);
                       outcome = "completed";
                     } catch (const std::system_error& s) {
                       // operation_canceled is recorded as "cancelled"; any other error keeps its
                       // message so a failure reads clearly.
                       outcome = s.code() == std::errc::operation_canceled ? "cancelled" : s.what();
                     }
                   }));
    // Cancelling only after the server has the line means the cancellation hits a call already
    // sent.
    EXPECT_TRUE(co_await Until([&] { return server.Lines().size() == 1; }));
    cancel.emit(asio::cancellation_type::terminal);
    EXPECT_TRUE(co_await Until([&] { return !outcome.empty(); }));
    EXPECT_EQ(outcome, "cancelled");
    // Lets the handler send its first reply now, after the call that wanted it is gone.
    release.set_value();
    // The late reply is skipped: the next call gets its own.
    EXPECT_EQ((co_await c->Call(WhoAmI)).client_nickname, "second");
    c->Close();
  });
}

TEST(Async, ATimeOutClosesTheConnection) {
  FakeQueryServer server(Greeting());
  // whoami gets no reply at all, so the 200 ms deadline runs out.
  server.On("whoami", testing::Silent());
  RunAsync([&]() -> asio::awaitable<void> {
    auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.port());
    const auto e = co_await Raised<TTimeoutError>(c->Call(WhoAmI, 200ms));
    EXPECT_EQ(e.Reason, TTimeoutError::TReason::kNoAnswer);
    // The time-out closes the connection, and a later call is refused with kClosedEarlier.
    EXPECT_FALSE(c->IsOpen());
    const auto later = co_await Raised<TTimeoutError>(c->Call(WhoAmI));
    EXPECT_EQ(later.Reason, TTimeoutError::TReason::kClosedEarlier);
  });
}

TEST(Async, TheServerClosingMidReplyFailsTheCallsAndTheEvents) {
  FakeQueryServer server(Greeting());
  // Part of a data line with no terminator, then close_after shuts the socket, so the stream ends
  // mid-reply.
  FakeReply cut{"client_nickname=ha"};
  cut.close_after = true;
  server.On("whoami", cut);
  RunAsync([&]() -> asio::awaitable<void> {
    auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.port());
    const auto e = co_await Raised<TTimeoutError>(c->Call(WhoAmI));
    EXPECT_EQ(e.Reason, TTimeoutError::TReason::kClosedByPeer);
    // Event waiters fail with the same reason as the pending call.
    const auto events = co_await Raised<TTimeoutError>(c->NextEvent());
    EXPECT_EQ(events.Reason, TTimeoutError::TReason::kClosedByPeer);
  });
}

TEST(Async, AReconnectionLogsInUsesAndRegistersAgainThenMarksIt) {
  sim::SimulatedServer server;
  RunAsync([&]() -> asio::awaitable<void> {
    auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.QueryPort());
    co_await c->Login(server.LoginName(), server.Password());
    co_await c->Use(1);
    co_await c->Register(TServerEvent::kServer);
    TReconnectPolicy policy;
    policy.first_delay = 10ms;
    policy.max_delay = 100ms;
    c->EnableReconnect(policy);
    server.Restart();  // drops every session
    // The first event after the reconnection is the marker, before any server event.
    const TNotification mark = co_await c->NextEvent();
    EXPECT_TRUE(mark.reconnected);
    EXPECT_EQ(c->Reconnects(), 1u);
    // A client entering after the restart shows that the registration was renewed on the new
    // session.
    server.AddClient("Zed");
    const TNotification entered = co_await c->NextEvent();
    EXPECT_EQ(entered.Name(), "notifycliententerview");
    EXPECT_EQ(entered.GetString("client_nickname"), "Zed");
    EXPECT_EQ((co_await c->Call(WhoAmI)).virtualserver_id, 1);
    c->Close();
  });
}

TEST(Async, AFloodRefusalIsWaitedOutAndRetriedOnce) {
  FakeQueryServer server(Greeting());
  // The queue is used before Default, so the first command, whatever it is, gets the flood refusal
  // and the retry gets the nickname.
  server.Queue(FakeReply{"error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s1\\sseconds\n\r"});
  server.Default(FakeReply{"client_nickname=patient\n\r" + OkLine()});
  RunAsync([&]() -> asio::awaitable<void> {
    TAsyncOptions options;
    options.driven.flood.retry = true;
    auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.port(), options);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ((co_await c->Call(WhoAmI)).client_nickname, "patient");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);  // as long as the server asked
    // Exactly two whoami lines: the refused one and one retry.
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"whoami", "whoami"}));
    c->Close();
  });
}

TEST(Async, AnIdleConnectionSendsKeepAlives) {
  FakeQueryServer server(Greeting());
  RunAsync([&]() -> asio::awaitable<void> {
    TAsyncOptions options;
    // With 50 ms, keep-alives arrive well within Until's 10 s; the test expects them as whoami
    // lines.
    options.keep_alive = 50ms;
    auto c = co_await TAsyncConnection::Connect("127.0.0.1", server.port(), options);
    EXPECT_TRUE(co_await Until([&] { return server.Lines().size() >= 2; }));
    EXPECT_EQ(server.Lines().front(), "whoami");
    EXPECT_TRUE(c->IsOpen());
    c->Close();
  });
}

TEST(Async, AnUnreachableServerRaisesASocketError) {
  RunAsync([&]() -> asio::awaitable<void> {
    // A port that was just free: nothing listens there.
    std::uint16_t port = 0;
    {
      const auto executor = co_await asio::this_coro::executor;
      // Binding port 0 takes a free port from the system; the acceptor closes at the end of this
      // block.
      asio::ip::tcp::acceptor probe(executor, {asio::ip::address_v4::loopback(), 0});
      port = probe.local_endpoint().port();
    }
    // Only the exception type is checked; the returned error is not inspected.
    co_await Raised<TSocketError>(TAsyncConnection::Connect("127.0.0.1", port));
  });
}

}  // namespace
}  // namespace velmoran
