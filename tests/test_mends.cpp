// What callers and subclasses rely on: the reply's text as a value, a malformed error line as a
// server error, the time limits as the caller set them, the permission look-up as an ordinary
// command, lines sent as they stand, and the greeting never taken for a row.
#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

#include <velmoran/VelmoranTS3A.h>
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

static_assert(std::is_same_v<decltype(std::declval<const TVelmoranTS3&>().LastDataLine()), std::string>,
              "LastDataLine gives its text as a value");

// A subclass written against text returned by value, as the class is documented.
class Recording : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::TVelmoranTS3;
  using TVelmoranTS3::ClientList;  // the options form stays reachable beside the override
  std::string LastDataLine() const override { return TVelmoranTS3::LastDataLine(); }
  void ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon, bool country,
                  bool ip, bool badges, TClientListResponse& r) override {
    ++calls;
    TVelmoranTS3::ClientList(uid, away, voice, times, groups, info, icon, country, ip, badges, r);
  }
  int calls = 0;
};

TEST(Mends, ASubclassOverridingTextAndABooleanFormStillReachesTheOptionsForm) {
  testing::SessionOf<Recording> s;
  s.server.On("clientlist", DataReply("clid=1 client_unique_identifier=abc"));
  TClientListResponse r;
  s.c.ClientList({.uid = true}, r);
  EXPECT_EQ(s.c.calls, 1);
  ASSERT_EQ(r.client_unique_identifier.size(), 1u);
  EXPECT_EQ(r.client_unique_identifier[0], "abc");
  EXPECT_EQ(s.c.LastDataLine(), "clid=1 client_unique_identifier=abc");
}

TEST(Mends, AMalformedErrorLineIsCaughtAsAServerError) {
  for (const char* bad : {"error msg=ok\n\r", "error id=x msg=ok\n\r", "error id=-4 msg=ok\n\r"}) {
    Session s;
    s.server.On("whoami", FakeReply{bad});
    TWhoAmIResponse me;
    try {
      s.c.WhoAmI(me);
      ADD_FAILURE() << bad;
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, -1) << bad;
      EXPECT_EQ(e.Error.command_name, "whoami");
      EXPECT_NE(e.Error.msg.find("malformed reply"), std::string::npos) << e.Error.msg;
      EXPECT_NE(dynamic_cast<const TMalformedReplyError*>(&e), nullptr);
    }
    s.c.Version(*std::make_unique<TVersionResponse>());  // still in step
  }
}

// With no read time-out there is no limit at all: not even MaxReplyTime.
TEST(Mends, NoReadTimeOutMeansNoLimitOnAReplyThatTrickles) {
  Session s;
  s.c.SetTimeout(0);
  s.c.MaxReplyTime = 200;
  FakeReply slow = DataReply("version=3.13.7 build=1 platform=Linux");
  slow.chunk = 4;
  slow.pause = 40ms;  // about 1.2 s in all
  s.server.On("version", slow);
  TVersionResponse v;
  s.c.Version(v);
  EXPECT_EQ(v.version, "3.13.7");
}

// SnapshotTimeout bounds each read, as SetTimeout does; the whole snapshot may take longer.
TEST(Mends, SnapshotTimeoutBoundsEachReadNotTheWholeSnapshot) {
  Session s;
  s.c.SnapshotTimeout = 1000;
  FakeReply slow = DataReply("hash=abc data=" + std::string(60, 'x'));
  slow.chunk = 6;
  slow.pause = 100ms;  // about 1.6 s in all, never a second without bytes
  s.server.On("serversnapshotcreate", slow);
  std::string snapshot;
  s.c.ServerSnapshotCreate(true, snapshot);
  EXPECT_EQ(snapshot, "hash=abc data=" + std::string(60, 'x'));
}

// The look-up of a missing permission's name is an ordinary command: it waits as long as any.
TEST(Mends, ThePermissionLookUpWaitsAsLongAsAnyCommand) {
  Session s;
  s.server.On("clientkick", ErrorReply(2568, "insufficient\\sclient\\spermissions", 42));
  FakeReply late = DataReply("permsid=i_client_kick_from_server_power permid=42 permvalue=0");
  late.pause = 2500ms;
  s.server.On("permget", late);
  try {
    s.c.ClientKick(5, 5, "bye");
    ADD_FAILURE() << "the kick passed";
  } catch (const TTS3Error& e) {
    EXPECT_EQ(e.Error.failed_permission, "#42 (i_client_kick_from_server_power)");
    EXPECT_FALSE(e.ConnectionClosed);
  }
  TVersionResponse v;
  s.server.On("version", DataReply("version=3.13.7 build=1 platform=Linux"));
  s.c.Version(v);  // the connection is still usable
  EXPECT_EQ(v.version, "3.13.7");
}

// SendCommand refuses only what breaks the line; anything else goes out byte for byte.
TEST(Mends, SendCommandSendsAnyTextThatKeepsTheLine) {
  Session s;
  const std::string latin1 = "serversnapshotdeploy data=caf\xE9";
  s.c.SendCommand(latin1, true, true);
  EXPECT_EQ(s.server.Received(), latin1 + "\n\r");
  for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)})
    EXPECT_THROW(s.c.SendCommand(bad, true, true), std::invalid_argument);
  // Parameters built from caller values are still checked: they must read back as meant.
  EXPECT_THROW(s.c.SendTextMessage(3, 0, "caf\xE9"), std::invalid_argument);
  EXPECT_EQ(s.server.Lines().size(), 1u);
}

// The greeting leads the connection's first reply but is never its data line, whatever the
// dialect and whether or not the reply has a data line of its own.
TEST(Mends, TheGreetingIsNeverARow) {
  struct Case {
    const char* name;
    std::string greeting;
  };
  const Case cases[] = {
      {"server", "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of commands.\n\r"},
      {"desktop client",
       "TS3 Client\n\rWelcome to the TeamSpeak 3 ClientQuery interface, type \"help\" for a list of commands.\n\r"
       "selected schandlerid=1\n\r"},
  };
  for (const Case& k : cases) {
    FakeQueryServer::Options options;
    options.greeting = k.greeting;
    testing::SessionOf<TVelmoranTS3> s(options);
    s.c.IgnoreEmptyResult = true;
    s.server.On("clientlist", ErrorReply(1281, "database\\sempty\\sresult\\sset"));
    TClientListResponse r;
    s.c.ClientList(false, false, false, false, false, false, false, false, false, false, r);
    EXPECT_EQ(r.clid.size(), 0u) << k.name;
    EXPECT_EQ(s.c.LastDataLine(), "") << k.name;
    EXPECT_GE(s.c.ReplyLines().size(), 3u) << k.name;  // the greeting stays among the lines
    // A first reply with a data line of its own reads it.
    testing::SessionOf<TVelmoranTS3> t(options);
    t.server.On("whoami", DataReply("client_id=7"));
    TWhoAmIResponse me;
    t.c.WhoAmI(me);
    EXPECT_EQ(me.client_id, 7) << k.name;
  }
}

}  // namespace
}  // namespace velmoran
