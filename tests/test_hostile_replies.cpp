// Replies a hostile or broken server sends, and one object shared by threads without a lock of
// their own: nothing may be read as success that is not, nor as structure that is data.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::FakeReply;
using testing::Session;
using namespace std::chrono_literals;

const std::string kOk = "error id=0 msg=ok\n\r";

TClientListResponse UidList(TVelmoranTS3& c) {
  TClientListResponse r;
  c.ClientList(true, false, false, false, false, false, false, false, false, false, r);
  return r;
}

// Bytes that could pass for structure: a NUL, a lead byte before a line end, overlong forms of
// "|", LF and blank. Lines, rows and tokens stay as the raw bytes cut them.
TEST(HostileReplies, DataNeverBecomesStructure) {
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> uids;
  };
  const Case cases[] = {
      {"raw NUL", std::string("client_unique_identifier=a\0b|client_unique_identifier=c\n\r", 57) + kOk,
       {std::string("a\0b", 3), "c"}},
      {"overlong NUL", "client_unique_identifier=a\xC0\x80" "b|client_unique_identifier=c\n\r" + kOk,
       {std::string("a\0b", 3), "c"}},
      {"lead byte before LF CR", "client_unique_identifier=x\xC3\n\r" + kOk, {"x"}},
      {"overlong bar, LF and blank",
       "client_unique_identifier=a\xC1\xBC" "b\xC0\x8A" "c\xC0\xA0" "d|client_unique_identifier=e|"
       "client_unique_identifier=f\n\r" + kOk,
       {"a?b?c?d", "e", "f"}},
      {"lead byte before a blank", "client_unique_identifier=x\xE2 cid=7\n\r" + kOk, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.server.On("clientlist", FakeReply{.bytes = c.reply});
    EXPECT_EQ(UidList(s.c).client_unique_identifier, c.uids);
  }
}

// A refused command stays refused, whatever bytes come before its error line.
TEST(HostileReplies, ARefusalIsNeverReadAsSuccess) {
  const std::string refusal = "error id=1024 msg=invalid\\sserverID\n\r";
  for (const std::string& data : {std::string("client_nickname=a\0b\n\r", 21), std::string("\0\n\r", 3),
                                  std::string("client_nickname=\xC0\x80x\n\r"), std::string("errors=1\n\r")}) {
    Session s;
    s.server.On("clientlist", FakeReply{.bytes = data + refusal});
    try {
      UidList(s.c);
      FAIL() << "no error for " << data;
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, 1024);
    }
  }
}

// An error line that says nothing clear is no success either.
TEST(HostileReplies, MalformedErrorLinesFail) {
  for (const std::string line : {"error msg=ok", "error id=abc msg=ok", "error id=99999999999999999999 msg=ok",
                                 "error id=-5 msg=ok", "error id= msg=ok", "error"}) {
    Session s;
    s.server.On("clientlist", FakeReply{.bytes = "clid=1\n\r" + line + "\n\r"});
    EXPECT_THROW(UidList(s.c), TMalformedReplyError) << line;
    TWhoAmIResponse me;
    s.server.On("whoami", DataReply("client_id=3"));
    s.c.WhoAmI(me);  // the framing held: the connection goes on
    EXPECT_EQ(me.client_id, 3) << line;
  }
}

// A notification that arrived between exchanges is never a reply's data line, even when the
// reply has none; it stays among the reply's lines.
TEST(HostileReplies, ANotificationIsNeverData) {
  Session s;
  s.c.IgnoreEmptyResult = true;
  s.c.Logout();  // the server holds the connection now
  s.server.Push("notifyclientmoved ctid=2 reasonid=0 clid=5\n\r");
  s.server.On("clientlist", FakeReply{.bytes = "error id=1281 msg=database\\sempty\\sresult\\sset\n\r"});
  EXPECT_TRUE(UidList(s.c).clid.empty());
  EXPECT_EQ(s.c.LastDataLine(), "");
  EXPECT_EQ(s.c.ReplyLines().front(), "notifyclientmoved ctid=2 reasonid=0 clid=5");
}

// A reply that trickles in is cut off by the total deadline, like a time-out.
TEST(HostileReplies, ATricklingReplyEndsAtMaxReplyTime) {
  Session s;
  s.server.On("whoami", FakeReply{.bytes = "client_id=1 client_nickname=slow\n\r" + kOk, .chunk = 1, .pause = 200ms});
  s.c.MaxReplyTime = 600;
  TWhoAmIResponse me;
  try {
    s.c.WhoAmI(me);
    FAIL() << "the trickle was read to its end";
  } catch (const TTimeoutError& e) {
    EXPECT_EQ(e.Reason, TTimeoutError::TReason::kTooSlow);
    EXPECT_GE(e.Waited, 500ms);
  }
  EXPECT_THROW(s.c.WhoAmI(me), TTimeoutError);  // closed
}

// Every reader of a reply goes through LastDataLine, so an override of it is honoured.
TEST(HostileReplies, AnOverriddenDataLineServesEveryReader) {
  struct Fixed : TVelmoranTS3 {
    using TVelmoranTS3::TVelmoranTS3;
    std::string line;
    std::string LastDataLine() const override { return line; }
  };
  testing::SessionOf<Fixed> s;
  s.server.Default(DataReply("ignored=1"));
  s.c.line = "client_id=7 clid=1 banid=3|clid=2 banid=4";
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.client_id, 7);
  EXPECT_EQ(s.c.GetInt64("client_id"), 7);
  EXPECT_EQ(UidList(s.c).clid, (std::vector<std::int64_t>{1, 2}));
  std::string snapshot;
  s.c.ServerSnapshotCreate(false, snapshot);
  EXPECT_EQ(snapshot, s.c.line);
  TBanClientResponse ban;
  s.c.BanClient(1, 0, "", ban);
  EXPECT_EQ(ban.banid1, 3);
  EXPECT_EQ(ban.banid2, 4);
  s.c.line = "group_id_end=2|permid=5 permname=b_x";
  TPermissionListResponse permissions;
  s.c.PermissionList(false, permissions);
  EXPECT_EQ(permissions.permid, std::vector<std::int64_t>{5});
}

// Threads share one object with no lock of their own: each call gets its own command's reply.
TEST(HostileReplies, ThreadsShareOneObjectWithoutALockOfTheirOwn) {
  Session s;
  std::atomic<int> served{0};
  s.server.SetHandler([&](const std::string& line) {
    ++served;
    if (line == "whoami") return DataReply("client_id=1 client_nickname=me");
    if (line == "clientlist -uid") return DataReply("clid=1 client_unique_identifier=a|clid=2 client_unique_identifier=b");
    if (line == "permget permid=4353") return DataReply("permsid=b_serverinstance_help_view permid=4353");
    return testing::ErrorReply(2568, "insufficient", 4353);  // "hostinfo": refused, then named
  });
  std::atomic<int> wrong{0};
  auto worker = [&](int kind) {
    for (int i = 0; i < 150; ++i) {
      if (kind == 0) {
        TWhoAmIResponse me;
        s.c.WhoAmI(me);
        if (me.client_nickname != "me" || me.client_id != 1) ++wrong;
      } else if (kind == 1) {
        const TClientListResponse r = UidList(s.c);
        if (r.client_unique_identifier != std::vector<std::string>{"a", "b"}) ++wrong;
      } else {
        try {
          THostInfoResponse info;
          s.c.HostInfo(info);
          ++wrong;
        } catch (const TTS3Error& e) {
          if (e.Error.command_name != "hostinfo" || e.Error.failed_permission != "#4353 (b_serverinstance_help_view)")
            ++wrong;
        }
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1), c(worker, 2);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(served, 150 * 4);
}

// Quit from another thread while commands run: each command either completes or fails as
// closed, and nothing races.
TEST(HostileReplies, QuitFromAnotherThreadWhileCommandsRun) {
  Session s;
  s.server.On("whoami", DataReply("client_id=1"));
  s.server.On("quit", testing::NoReply());
  std::atomic<bool> quit{false};
  std::thread commands([&] {
    for (int i = 0; i < 200; ++i) {
      TWhoAmIResponse me;
      try {
        s.c.WhoAmI(me);
        EXPECT_EQ(me.client_id, 1);
      } catch (const TTimeoutError& e) {
        EXPECT_TRUE(quit);
        EXPECT_EQ(e.Reason, TTimeoutError::TReason::kClosedEarlier);
      }
    }
  });
  std::this_thread::sleep_for(5ms);
  quit = true;
  s.c.Quit();
  commands.join();
}

}  // namespace
}  // namespace velmoran
