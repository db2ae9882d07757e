// Budgets and deadlines: memory and time that a peer controls, reconnect storms, writes to a
// peer that stops reading, keep-alives answered, and the object's end while threads wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <velmoran/VelmoranTS3A.h>
#include "loopback.h"
#include "support/session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::FakeQueryServer;
using testing::FakeReply;
using testing::LinesReply;
using testing::OkLine;
using testing::Session;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Register(Session& s) {
  s.server.On("servernotifyregister", FakeReply{OkLine()});
  s.c.ServerNotifyRegister(TServerEvent::kServer);
}

// Notifications ahead of a reply have a budget of their own, applied as they arrive: too long a
// line is dropped without being held, too many bytes in the queue are dropped, and each drop
// is counted.
TEST(Budgets, NotificationsAheadOfAReplyAreBoundedWhileReading) {
  Session s;
  Register(s);
  s.c.MaxEventSize = 64 * 1024;
  s.c.MaxQueuedEventBytes = 4096;
  const std::string big = "notifytextmessage targetmode=3 msg=" + std::string(1 << 20, 'x');
  std::vector<std::string> lines{big, big};
  for (int i = 0; i < 100; ++i) lines.push_back("notifytextmessage targetmode=3 msg=hello" + std::to_string(i));
  lines.push_back("client_id=4");
  lines.push_back("error id=0 msg=ok");
  s.server.On("whoami", LinesReply(lines));
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.client_id, 4);
  const std::size_t queued = s.c.QueuedEvents();
  EXPECT_GT(queued, 0u);
  EXPECT_LT(queued, 100u);  // the byte budget held
  EXPECT_EQ(s.c.LostEvents(), 2 + (100 - queued));
  const auto first = s.c.PollEvent();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetString("msg"), "hello0");
  EXPECT_EQ(first->lost_before, 2u);
}

// A reply of nothing but row separators cannot make the record many times its size; short
// real rows can.
TEST(Budgets, RowsOfNothingAreRefusedRealRowsAreNot) {
  Session s;
  TClientListResponse r;
  r.clid = {42};
  s.server.On("clientlist", DataReply(std::string(4 << 20, '|')));
  EXPECT_THROW(s.c.ClientList({.uid = true, .away = true, .voice = true, .times = true, .groups = true, .info = true,
                               .icon = true, .country = true, .ip = true, .badges = true},
                              r),
               TReplyTooLargeError);
  EXPECT_EQ(r.clid, std::vector<std::int64_t>{42});
  std::string rows;
  for (int i = 0; i < 200000; ++i) rows += "clid=" + std::to_string(i % 10) + "|";
  s.server.On("clientlist", DataReply(rows));
  s.c.ClientList({.uid = true}, r);  // the connection went on, and short rows are rows
  EXPECT_EQ(r.clid.size(), 200000u);
}

// A notification is walked row by row through an index made once.
TEST(Budgets, NotificationRowsAreIndexed) {
  TNotification n("notifyclientmoved ctid=2 reasonid=0 clid=5|clid=6||clid=8|");
  EXPECT_EQ(n.RowCount(), 4u);
  EXPECT_EQ(n.Row(0), "ctid=2 reasonid=0 clid=5");
  EXPECT_EQ(n.Row(1), "clid=6");
  EXPECT_EQ(n.Row(2), "");
  EXPECT_EQ(n.Row(3), "clid=8");
  EXPECT_EQ(n.Row(4), "");
  EXPECT_EQ(n.GetInt64("ctid", 3), 2);  // shared keys come from the first row
  n.line = "notifyclientmoved clid=9";  // another line: the index follows it
  EXPECT_EQ(n.Row(0), "clid=9");
  EXPECT_EQ(n.Row(1), "");
  TNotification copy = n;
  copy.line = "notifyx a=1|a=2";
  EXPECT_EQ(copy.Row(1), "a=2");
  EXPECT_EQ(TNotification("notifyx").Row(0), "");
}

// A server that accepts, answers the login and registration, and closes at once: the pause
// between attempts keeps growing, since no connection lives long enough to count as a success.
TEST(Budgets, AServerThatDropsEveryConnectionIsNotHammered) {
  Session s;
  Register(s);
  s.server.SetHandler([&](const std::string& line) {
    FakeReply r{OkLine()};
    if (line.starts_with("servernotifyregister")) r.close_after = true;
    return r;
  });
  TReconnectPolicy policy;
  policy.first_delay = 50ms;
  policy.max_delay = 10s;
  s.c.EnableReconnect(policy);
  s.server.DropClient();
  const auto end = Clock::now() + 1500ms;
  while (Clock::now() < end) {
    try {
      s.c.WaitForEvent(100ms);
    } catch (const TTimeoutError&) {
    }
  }
  // Pauses of 50, 100, 200, 400 and 800 ms fit in 1.5 s: a handful, not hundreds.
  EXPECT_LE(s.server.Connections(), 8);
}

// "Server is not running" during the re-login is what an instance restart looks like: it is
// tried again, not taken as a final refusal.
TEST(Budgets, ATransientRefusalDuringReloginIsRetried) {
  Session s;
  Register(s);
  std::atomic<int> logins{0};
  s.server.SetHandler([&](const std::string& line) {
    if (line.starts_with("login") && logins++ < 2) return ErrorReply(1033, "server\\sis\\snot\\srunning");
    return FakeReply{OkLine()};
  });
  TReconnectPolicy policy;
  policy.first_delay = 20ms;
  policy.max_delay = 40ms;
  policy.login_name = "serveradmin";
  policy.login_password = "secret";
  s.c.EnableReconnect(policy);
  s.server.DropClient();
  std::optional<TNotification> mark;
  const auto end = Clock::now() + 10s;
  while (!mark && Clock::now() < end) mark = s.c.WaitForEvent(100ms);
  ASSERT_TRUE(mark);
  EXPECT_TRUE(mark->reconnected);
  EXPECT_GE(logins.load(), 3);
}

// Reconnecting to a server that accepts and never answers: a short wait stays short, and a
// command from another thread fails at once instead of queueing behind the re-login.
TEST(Budgets, ReconnectingToASilentServerKeepsWaitsShortAndCommandsFailAtOnce) {
  Session s;
  Register(s);
  s.server.Default(testing::Silent());
  TReconnectPolicy policy;
  policy.first_delay = 10ms;
  policy.max_delay = 20ms;
  policy.login_name = "serveradmin";
  policy.login_password = "secret";
  s.c.EnableReconnect(policy);
  s.server.DropClient();
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop) {
      try {
        s.c.WaitForEvent(200ms);
      } catch (const TTimeoutError&) {
      }
    }
  });
  // Each wait ends soon after its 200 ms (an attempt gets at least 500 ms), never after the
  // 5 s read time-out of the login.
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  TVersionResponse v;
  try {
    s.c.Version(v);
    ADD_FAILURE() << "a command passed on a silent server";
  } catch (const TTimeoutError& e) {
    EXPECT_TRUE(e.Reason == TTimeoutError::TReason::kReconnecting || e.Reason == TTimeoutError::TReason::kClosedEarlier)
        << e.Describe();
  }
  EXPECT_LT(Clock::now() - start, 2s);
  stop = true;
  waiter.join();
}

// A command to a peer that stops reading fails within the read time-out instead of blocking.
TEST(Budgets, AWriteToAPeerThatStopsReadingHasTheReadTimeOutsDeadline) {
  sim::QuietPort deaf;  // accepts, never reads a byte
  TVelmoranTS3 c("127.0.0.1", deaf.port(), false);
  c.SetTimeout(500);
  try {
    c.SendTextMessage(3, 0, std::string(64 << 20, 'x'));
    ADD_FAILURE() << "the write passed";
  } catch (const TTimeoutError& e) {
    EXPECT_EQ(e.Reason, TTimeoutError::TReason::kSendStalled) << e.Describe();
  }
  EXPECT_THROW(c.WhoAmI(*std::make_unique<TWhoAmIResponse>()), TTimeoutError);  // closed for good
}

// FreeConnection from another thread ends a write that has no deadline.
TEST(Budgets, FreeConnectionEndsAStuckWrite) {
  sim::QuietPort deaf;  // accepts, never reads a byte
  TVelmoranTS3 c("127.0.0.1", deaf.port(), false);
  c.SetTimeout(0);
  std::atomic<bool> ended{false};
  std::thread writer([&] {
    try {
      c.SendTextMessage(3, 0, std::string(64 << 20, 'x'));
    } catch (const std::exception&) {
    }
    ended = true;
  });
  std::this_thread::sleep_for(300ms);
  c.FreeConnection();
  writer.join();
  EXPECT_TRUE(ended);
  EXPECT_THROW(c.WhoAmI(*std::make_unique<TWhoAmIResponse>()), TTimeoutError);
}

// The keep-alive sent while waiting for events is a command whose reply the waiting thread
// reads itself: a server that also answers bare line breaks cannot put the next command out of
// step.
TEST(Budgets, TheWaitingKeepAliveLeavesNoStrayReply) {
  Session s;
  Register(s);
  s.server.SetHandler([](const std::string& line) {
    if (line == "whoami") return DataReply("client_id=9");
    if (line == "version") return DataReply("version=3.13.7 build=1 platform=Linux");
    return FakeReply{OkLine()};  // a bare line break is answered too
  });
  s.c.EventKeepAliveInterval = 50;
  EXPECT_FALSE(s.c.WaitForEvent(300ms));
  TVersionResponse v;
  s.c.Version(v);
  EXPECT_EQ(v.version, "3.13.7");
  const auto lines = s.server.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "whoami"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), ""), lines.end());
}

// Destroying the object wakes the threads waiting on it, and waits until they have left.
TEST(Budgets, DestroyingTheObjectWakesItsWaiters) {
  FakeQueryServer server;
  auto c = std::make_unique<TVelmoranTS3>("127.0.0.1", server.port(), false);
  TVelmoranTS3* const object = c.get();
  object->PollEvent();
  std::atomic<int> calling{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      ++calling;
      EXPECT_FALSE(object->WaitForEvent(30s));
    });
  while (calling < 3) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);  // into their waits
  const auto start = Clock::now();
  c.reset();
  for (std::thread& t : waiters) t.join();
  EXPECT_LT(Clock::now() - start, 10s);
}

}  // namespace
}  // namespace velmoran
