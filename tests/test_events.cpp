// Server events against the loopback fake query port: the registration lines, notifications
// taken out of replies however they arrive, the bounded queue, keep-alives while waiting,
// polling, a lost connection with and without reconnecting, a waiting thread beside one that
// runs commands, and the typed records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::FakeQueryServer;
using testing::FakeReply;
using testing::LinesReply;
using testing::Session;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The next event's line, or "(none)" when nothing comes within 5 s.
std::string NextLine(TVelmoranTS3& c) {
  const std::optional<TNotification> n = c.WaitForEvent(5s);
  return n ? n->line : "(none)";
}

std::string Moved(int clid) { return "notifyclientmoved ctid=2 reasonid=0 clid=" + std::to_string(clid); }

TEST(Events, RegistrationLines) {
  struct Case {
    std::function<void(TVelmoranTS3&)> call;
    const char* line;
  };
  const Case cases[] = {
      {[](TVelmoranTS3& c) { c.ServerNotifyRegister(TServerEvent::kServer); }, "servernotifyregister event=server"},
      {[](TVelmoranTS3& c) { c.ServerNotifyRegister(TServerEvent::kChannel, 5); },
       "servernotifyregister event=channel id=5"},
      {[](TVelmoranTS3& c) { c.ServerNotifyRegister(TServerEvent::kChannel); }, "servernotifyregister event=channel id=0"},
      {[](TVelmoranTS3& c) { c.ServerNotifyRegister(TServerEvent::kTextServer, 5); },
       "servernotifyregister event=textserver"},
      {[](TVelmoranTS3& c) { c.ServerNotifyRegister(TServerEvent::kTextChannel); }, "servernotifyregister event=textchannel"},
      {[](TVelmoranTS3& c) { c.ServerNotifyRegister(TServerEvent::kTextPrivate); }, "servernotifyregister event=textprivate"},
      {[](TVelmoranTS3& c) { c.ServerNotifyRegister(TServerEvent::kTokenUsed); }, "servernotifyregister event=tokenused"},
      {[](TVelmoranTS3& c) { c.ServerNotifyUnregister(); }, "servernotifyunregister"},
      {[](TVelmoranTS3& c) { c.ClientNotifyRegister(1, "any"); }, "clientnotifyregister schandlerid=1 event=any"},
      {[](TVelmoranTS3& c) { c.ClientNotifyRegister(2, "text message"); },
       "clientnotifyregister schandlerid=2 event=text\\smessage"},
      {[](TVelmoranTS3& c) { c.ClientNotifyUnregister(); }, "clientnotifyunregister"},
  };
  Session s;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    c.call(s.c);
    expected.push_back(c.line);
  }
  EXPECT_EQ(s.server.Lines(), expected);
}

// A refused first registration leaves the old rule: notifications fold into the next reply.
TEST(Events, RefusedRegistrationLeavesNotificationsInReplies) {
  Session s;
  s.server.On("servernotifyregister", ErrorReply(2568, "insufficient\\sclient\\spermissions"));
  s.c.ResolvePermissionNames = false;
  EXPECT_THROW(s.c.ServerNotifyRegister(TServerEvent::kServer), TTS3Error);
  s.server.Push(Moved(1) + "\n\r");
  s.server.On("whoami", DataReply("client_id=7"));
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.client_id, 7);
  EXPECT_EQ(s.c.ReplyLines(), (std::vector<std::string>{Moved(1), "client_id=7", "error id=0 msg=ok"}));
  EXPECT_EQ(s.c.QueuedEvents(), 0u);
}

// Before a command, inside its reply (between and after data lines) and after it: every
// notification reaches the queue in order, and the reply holds its own lines only, however the
// bytes are cut.
TEST(Events, NotificationsLeaveRepliesWhereverTheyArrive) {
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Session s;
    s.c.ServerNotifyRegister(TServerEvent::kServer);
    FakeReply reply = LinesReply({Moved(2), "client_id=7 client_nickname=b\xC3\xB6t", Moved(3), "error id=0 msg=ok"});
    reply.chunk = chunk;
    s.server.On("whoami", reply);
    s.server.Push(Moved(1) + "\n\r");  // ahead of the command on the wire
    TWhoAmIResponse me;
    s.c.WhoAmI(me);
    s.server.Push(Moved(4) + "\n\r");
    EXPECT_EQ(me.client_id, 7);
    EXPECT_EQ(me.client_nickname, "b\xC3\xB6t");
    EXPECT_EQ(s.c.ReplyLines(), (std::vector<std::string>{"client_id=7 client_nickname=b\xC3\xB6t", "error id=0 msg=ok"}));
    for (int clid = 1; clid <= 4; ++clid) EXPECT_EQ(NextLine(s.c), Moved(clid));
  }
}

TEST(Events, BurstsAndDrippedLinesWhileIdle) {
  Session s;
  s.c.ServerNotifyRegister(TServerEvent::kTextServer);
  constexpr int kBurst = 10000;
  std::vector<std::string> burst;
  for (int i = 0; i < kBurst; ++i) burst.push_back("notifytextmessage targetmode=3 msg=n" + std::to_string(i) + " invokerid=1");
  s.server.PushBurst(burst);
  int in_order = 0;
  for (int i = 0; i < kBurst; ++i) in_order += NextLine(s.c) == burst[static_cast<std::size_t>(i)];
  EXPECT_EQ(in_order, kBurst);

  const std::string dripped = "notifytextmessage targetmode=3 msg=\xC3\xBC\\sslowly invokerid=2";
  std::thread dripper([&] { s.server.Push(dripped + "\n\r", 1, 1ms); });
  const std::optional<TNotification> n = s.c.WaitForEvent(5s);
  dripper.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->line, dripped);
  EXPECT_EQ(n->GetString("msg"), "\xC3\xBC slowly");
}

// A reply that no command asked for, arriving between commands, is dropped: it must not pass
// for the next command's reply.
TEST(Events, StrayReplyWhileWaitingIsDropped) {
  Session s;
  s.c.ServerNotifyRegister(TServerEvent::kServer);
  s.server.Push("error id=0 msg=ok\n\r" + Moved(1) + "\n\r");
  EXPECT_EQ(NextLine(s.c), Moved(1));
  s.server.On("whoami", DataReply("client_id=7"));
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.client_id, 7);
}

TEST(Events, FullQueueDropsAndCounts) {
  Session s;
  s.c.MaxQueuedEvents = 3;
  s.c.ServerNotifyRegister(TServerEvent::kServer);
  s.server.On("whoami", LinesReply({Moved(1), Moved(2), Moved(3), Moved(4), Moved(5), "client_id=7", "error id=0 msg=ok"}));
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.client_id, 7);
  EXPECT_EQ(s.c.QueuedEvents(), 3u);
  EXPECT_EQ(s.c.LostEvents(), 2u);
  for (int clid = 1; clid <= 3; ++clid) {
    const std::optional<TNotification> n = s.c.PollEvent();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->line, Moved(clid));
    EXPECT_EQ(n->lost_before, 0u);
  }
  s.server.Push(Moved(6) + "\n\r");
  const std::optional<TNotification> n = s.c.WaitForEvent(5s);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->line, Moved(6));
  EXPECT_EQ(n->lost_before, 2u);  // 4 and 5 went missing before it
  EXPECT_EQ(s.c.LostEvents(), 2u);
}

TEST(Events, WaitingSendsKeepAlives) {
  Session s;
  s.c.EventKeepAliveInterval = 30;
  s.c.ServerNotifyRegister(TServerEvent::kServer);
  const auto deadline = Clock::now() + 10s;
  while (s.server.Lines().size() < 3 && Clock::now() < deadline) EXPECT_FALSE(s.c.WaitForEvent(20ms));
  // A command whose reply the waiting thread reads itself: nothing stray is left for the next
  // command, whatever the server answers.
  EXPECT_TRUE(s.server.Received().starts_with("servernotifyregister event=server\n\rwhoami\n\rwhoami\n\r"))
      << s.server.Received();
  EXPECT_EQ(s.server.Lines()[1], "whoami");
}

TEST(Events, PollingNeverWaits) {
  Session s;
  s.c.ServerNotifyRegister(TServerEvent::kServer);
  EXPECT_FALSE(s.c.PollEvent());
  // Queued by the command that read past it: polling hands it out without reading.
  s.server.Push(Moved(1) + "\n\r");
  s.server.On("whoami", DataReply("client_id=7"));
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(s.c.QueuedEvents(), 1u);
  const std::optional<TNotification> queued = s.c.PollEvent();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->line, Moved(1));
  EXPECT_FALSE(s.c.PollEvent());
  // Arrived but not read yet: polling reads what is there.
  s.server.Push(Moved(2) + "\n\r");
  std::optional<TNotification> read;
  for (const auto deadline = Clock::now() + 5s; !read && Clock::now() < deadline;) read = s.c.PollEvent();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->line, Moved(2));
}

// Without reconnecting, queued events still come out, then the loss raises and stays.
TEST(Events, LostConnectionRaisesAndStaysClosed) {
  Session s;
  s.c.ServerNotifyRegister(TServerEvent::kServer);
  s.server.Push(Moved(1) + "\n\r");
  s.server.DropClient();
  EXPECT_EQ(NextLine(s.c), Moved(1));
  try {
    s.c.WaitForEvent(5s);
    ADD_FAILURE() << "no loss reported";
  } catch (const TTimeoutError& e) {
    EXPECT_EQ(e.Reason, TTimeoutError::TReason::kClosedByPeer);
  }
  try {
    s.c.PollEvent();
    ADD_FAILURE() << "no loss reported";
  } catch (const TTimeoutError& e) {
    EXPECT_EQ(e.Reason, TTimeoutError::TReason::kClosedEarlier);
  }
  TWhoAmIResponse me;
  EXPECT_THROW(s.c.WhoAmI(me), TTimeoutError);
  EXPECT_EQ(s.server.Connections(), 1);
}

// The server goes away (nothing listens for a while) and comes back on the same port: the
// object connects again, logs in, selects the server, registers the same events, says so,
// and goes on delivering. Made from a host and port, and from a transport with a factory.
TEST(Events, ReconnectsWhenTheServerComesBack) {
  for (const bool from_transport : {false, true}) {
    SCOPED_TRACE(from_transport ? "from a transport" : "from host and port");
    auto before = std::make_unique<FakeQueryServer>();
    const std::uint16_t port = before->port();
    std::unique_ptr<TVelmoranTS3> c =
        from_transport ? std::make_unique<TVelmoranTS3>(ConnectTcp("127.0.0.1", port))
                       : std::make_unique<TVelmoranTS3>("127.0.0.1", port, false);
    TReconnectPolicy policy;
    policy.first_delay = 10ms;
    policy.max_delay = 40ms;
    policy.login_name = "bot";
    policy.login_password = "s3cret";
    policy.sid = 3;
    if (from_transport) policy.connect = [port] { return ConnectTcp("127.0.0.1", port); };
    c->EnableReconnect(policy);
    c->ServerNotifyRegister(TServerEvent::kServer);
    c->ServerNotifyRegister(TServerEvent::kTextPrivate);
    before.reset();

    // Nothing listens: attempts fail and waiting goes on; commands fail at once.
    EXPECT_FALSE(c->WaitForEvent(100ms));
    TWhoAmIResponse me;
    EXPECT_THROW(c->WhoAmI(me), TTimeoutError);

    FakeQueryServer::Options options;
    options.port = port;
    FakeQueryServer after(options);
    after.On("whoami", DataReply("client_id=9"));
    const std::optional<TNotification> mark = c->WaitForEvent(5s);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->reconnected);
    EXPECT_TRUE(mark->line.empty());
    EXPECT_EQ(after.Lines(), (std::vector<std::string>{"login client_login_name=bot client_login_password=s3cret",
                                                       "use sid=3", "servernotifyregister event=server",
                                                       "servernotifyregister event=textprivate"}));
    EXPECT_EQ(c->Reconnects(), 1u);
    after.Push(Moved(4) + "\n\r");
    EXPECT_EQ(NextLine(*c), Moved(4));
    c->WhoAmI(me);
    EXPECT_EQ(me.client_id, 9);
  }
}

TEST(Events, ReconnectingGivesUp) {
  // No server at all: after max_attempts the loss raises, and stays.
  {
    auto gone = std::make_unique<FakeQueryServer>();
    TVelmoranTS3 c("127.0.0.1", gone->port(), false);
    TReconnectPolicy policy;
    policy.first_delay = 5ms;
    policy.max_delay = 10ms;
    policy.max_attempts = 3;
    c.EnableReconnect(policy);
    c.ServerNotifyRegister(TServerEvent::kServer);
    gone.reset();
    bool gave_up = false;
    for (const auto deadline = Clock::now() + 10s; !gave_up && Clock::now() < deadline;) {
      try {
        c.WaitForEvent(50ms);
      } catch (const TTimeoutError&) {
        gave_up = true;
      }
    }
    EXPECT_TRUE(gave_up);
    EXPECT_THROW(c.PollEvent(), TTimeoutError);
  }
  // A refused login will not pass by trying again: it raises at once.
  {
    auto before = std::make_unique<FakeQueryServer>();
    const std::uint16_t port = before->port();
    TVelmoranTS3 c("127.0.0.1", port, false);
    TReconnectPolicy policy;
    policy.login_name = "bot";
    policy.login_password = "wrong";
    c.EnableReconnect(policy);
    c.ServerNotifyRegister(TServerEvent::kServer);  // a round trip: the server has taken the connection
    before->DropClient();
    EXPECT_TRUE(before->WaitForDisconnect());
    before->On("login", ErrorReply(520, "invalid\\sloginname\\sor\\spassword"));
    EXPECT_THROW(c.WaitForEvent(5s), TTS3Error);
    EXPECT_THROW(c.PollEvent(), TTimeoutError);
    EXPECT_EQ(before->Connections(), 2);
  }
}

TEST(Events, ReconnectPolicyIsChecked) {
  Session s;
  TVelmoranTS3 adopted(ConnectTcp("127.0.0.1", s.server.port()));
  EXPECT_THROW(adopted.EnableReconnect({}), std::invalid_argument);  // no way to connect again
  TReconnectPolicy backwards;
  backwards.first_delay = 2s;
  backwards.max_delay = 1s;
  EXPECT_THROW(s.c.EnableReconnect(backwards), std::invalid_argument);
  s.c.EnableReconnect({});
}

// One thread waits for events while another runs commands whose replies carry notifications,
// and a third pushes more: every command gets its own reply, every event arrives once, and
// the events of each source keep their order.
TEST(Events, OneThreadWaitsWhileAnotherRunsCommands) {
  Session s;
  std::atomic<int> replies{0};
  s.server.SetHandler([&](const std::string& line) {
    if (line != "whoami") return testing::OkReply();
    const int k = replies++;
    return LinesReply({"notifytextmessage targetmode=3 msg=w" + std::to_string(k), "client_id=7", "error id=0 msg=ok"});
  });
  s.c.ServerNotifyRegister(TServerEvent::kTextServer);
  constexpr int kCommands = 200, kPushes = 200;

  std::vector<std::string> received;
  std::thread waiter([&] {
    const auto deadline = Clock::now() + 20s;
    while (received.size() < kCommands + kPushes && Clock::now() < deadline)
      if (std::optional<TNotification> n = s.c.WaitForEvent(100ms)) received.push_back(n->GetString("msg"));
  });
  std::thread pusher([&] {
    for (int i = 0; i < kPushes; ++i) s.server.Push("notifytextmessage targetmode=3 msg=p" + std::to_string(i) + "\n\r");
  });
  int right = 0;
  for (int i = 0; i < kCommands; ++i) {
    TWhoAmIResponse me;
    s.c.WhoAmI(me);
    right += me.client_id == 7;
  }
  pusher.join();
  waiter.join();
  EXPECT_EQ(right, kCommands);
  ASSERT_EQ(received.size(), std::size_t{kCommands + kPushes});
  int next_w = 0, next_p = 0;
  for (const std::string& msg : received) {
    // Appended: "w" + a temporary string makes GCC 12 Release builds warn (-Wrestrict).
    std::string expected = msg[0] == 'w' ? "w" : "p";
    expected += std::to_string(msg[0] == 'w' ? next_w++ : next_p++);
    EXPECT_EQ(msg, expected);
  }
  EXPECT_EQ(s.c.LostEvents(), 0u);
}

// Several threads waiting at once share the events: each arrives at exactly one of them.
TEST(Events, SeveralWaitersShareTheEvents) {
  Session s;
  s.c.ServerNotifyRegister(TServerEvent::kServer);
  constexpr int kEvents = 300;
  std::mutex mutex;
  std::vector<int> seen(kEvents, 0);
  int total = 0;
  const auto wait = [&] {
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
      {
        const std::lock_guard lock(mutex);
        if (total == kEvents) return;
      }
      if (const std::optional<TNotification> n = s.c.WaitForEvent(50ms)) {
        const std::lock_guard lock(mutex);
        ++seen.at(static_cast<std::size_t>(n->GetInt64("clid")));
        ++total;
      }
    }
  };
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back(wait);
  std::vector<std::string> burst;
  for (int i = 0; i < kEvents; ++i) burst.push_back(Moved(i));
  s.server.PushBurst(burst);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(total, kEvents);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kEvents);
}

// ---- Reading notifications ----

TEST(Events, RowsAndGettersReadSharedKeysFromTheFirstRow) {
  const TNotification n{"notifyclientmoved ctid=5 reasonid=1 invokerid=3 invokername=A\\sB invokeruid=x= clid=1|clid=2|"};
  EXPECT_EQ(n.Name(), "notifyclientmoved");
  EXPECT_EQ(n.RowCount(), 2u);
  EXPECT_EQ(n.Row(1), "clid=2");
  EXPECT_EQ(n.Row(2), "");
  EXPECT_EQ(n.GetInt64("clid", 1), 2);
  EXPECT_EQ(n.GetInt64("ctid", 1), 5);  // from the first row
  EXPECT_EQ(n.GetString("invokername", 1), "A B");
  EXPECT_TRUE(n.Has("reasonid", 1));
  EXPECT_FALSE(n.Has("reasonmsg"));
  EXPECT_EQ(n.GetInt64("reasonmsg"), -1);
  EXPECT_EQ(n.GetUnsigned("ctid"), 5u);
  EXPECT_EQ(n.GetFloat("nothing", 1), -1.0);

  const std::vector<TClientMovedEvent> moved = EventRows<TClientMovedEvent>(n);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1].clid, 2);
  EXPECT_EQ(moved[1].ctid, 5);
  EXPECT_EQ(moved[1].invokername, "A B");
  EXPECT_EQ(moved[0].schandlerid, -1);
  EXPECT_EQ(moved[0].reasonmsg, "");
  std::vector<TTextMessageEvent> untouched(1);
  EXPECT_FALSE(ReadEvent(n, untouched));  // another event: left as it was
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(Events, TypedRecords) {
  const auto rows = [](const std::string& line) { return TNotification{line}; };

  const auto enter = EventRows<TClientEnterViewEvent>(rows(
      "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=5 client_unique_identifier=abc= client_nickname=Dave\\sD "
      "client_database_id=9 client_type=0 client_servergroups=8,9 client_channel_group_id=8 client_country=DE "
      "client_away=1 client_away_message=brb client_input_muted=0 client_output_muted=1 client_is_recording=0 "
      "client_talk_power=75 client_description=a\\/b"));
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0].clid, 5);
  EXPECT_EQ(enter[0].ctid, 2);
  EXPECT_EQ(enter[0].client_nickname, "Dave D");
  EXPECT_EQ(enter[0].client_servergroups, (std::vector<std::int64_t>{8, 9}));
  EXPECT_TRUE(enter[0].client_away);
  EXPECT_TRUE(enter[0].client_output_muted);
  EXPECT_FALSE(enter[0].client_input_muted);
  EXPECT_EQ(enter[0].client_talk_power, 75);
  EXPECT_EQ(enter[0].client_description, "a/b");

  const auto left = EventRows<TClientLeftViewEvent>(
      rows("notifyclientleftview cfid=3 ctid=0 reasonid=6 invokerid=1 invokername=admin invokeruid=q reasonmsg=flood "
           "bantime=60 clid=4"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].bantime, 60);
  EXPECT_EQ(left[0].reasonmsg, "flood");
  EXPECT_EQ(left[0].invokername, "admin");

  const auto text = EventRows<TTextMessageEvent>(
      rows("notifytextmessage targetmode=2 msg=!uids\\splease invokerid=4 invokername=Dave invokeruid=abc="));
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].msg, "!uids please");
  EXPECT_EQ(text[0].targetmode, 2);
  EXPECT_EQ(text[0].target, -1);

  const auto edited = EventRows<TServerEditedEvent>(
      rows("notifyserveredited reasonid=10 invokerid=1 invokername=admin invokeruid=q virtualserver_name=New\\sname "
           "virtualserver_maxclients=64"));
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0].properties,
            (std::map<std::string, std::string>{{"virtualserver_maxclients", "64"}, {"virtualserver_name", "New name"}}));

  const auto channel = EventRows<TChannelEditedEvent>(
      rows("notifychanneledited cid=7 reasonid=10 invokerid=1 invokername=admin invokeruid=q channel_topic=older"));
  ASSERT_EQ(channel.size(), 1u);
  EXPECT_EQ(channel[0].cid, 7);
  EXPECT_EQ(channel[0].properties, (std::map<std::string, std::string>{{"channel_topic", "older"}}));
  EXPECT_EQ(EventRows<TChannelDescriptionChangedEvent>(rows("notifychanneldescriptionchanged cid=7")).at(0).cid, 7);

  const auto token = EventRows<TTokenUsedEvent>(
      rows("notifytokenused clid=4 cldbid=9 cluid=abc= token=xyz tokencustomset token1=7 token2=0"));
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].token, "xyz");
  EXPECT_EQ(token[0].token1, 7);

  const auto talk =
      EventRows<TTalkStatusChangeEvent>(rows("notifytalkstatuschange schandlerid=1 status=1 isreceivedwhisper=0 clid=4"));
  ASSERT_EQ(talk.size(), 1u);
  EXPECT_EQ(talk[0].schandlerid, 1);
  EXPECT_EQ(talk[0].status, 1);
}

}  // namespace
}  // namespace velmoran
