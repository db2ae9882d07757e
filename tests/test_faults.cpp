// The connection under bad conditions: replies cut at every byte, endless replies, late
// replies after a time-out, unreachable peers, and hostile text from callers.
#include <gtest/gtest.h>

#include <new>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::FakeQueryServer;
using testing::FakeReply;
using testing::Session;
using testing::SessionOf;
using namespace std::chrono_literals;

// Every split point of a reply with a greeting ahead, an escaped multi-byte value, a masked
// credential and the LF CR pairs: the record comes out the same whatever the chunk size.
TEST(Faults, ReplySplitAtEveryByteBoundary) {
  const std::string reply =
      "client_nickname=J\xC3\xBCrgen\\s\xF0\x9F\x98\x80 client_login_name=x\\/y virtualserver_id=12 "
      "client_unique_identifier=pw_clear=abc\n\rerror id=0 msg=ok\n\r";
  FakeQueryServer::Options options;
  options.greeting = "TS3\n\rWelcome\n\r";
  for (std::size_t chunk = 1; chunk <= 16; ++chunk) {
    Session s(options);
    s.server.On("whoami", FakeReply{.bytes = reply, .chunk = chunk});
    TWhoAmIResponse me;
    s.c.WhoAmI(me);
    EXPECT_EQ(me.client_nickname, "J\xC3\xBCrgen \xF0\x9F\x98\x80") << chunk;
    EXPECT_EQ(me.client_login_name, "x/y") << chunk;
    EXPECT_EQ(me.virtualserver_id, 12) << chunk;
    EXPECT_EQ(me.client_unique_identifier, "pw_clear=abc") << chunk;
  }
}

// A large reply is decoded in place by a plain object and through DecodeUTF8 by a derived
// one: both must read the same record.
TEST(Faults, LargeReplyReadsTheSameEitherWay) {
  std::string line;
  for (int i = 0; i < 3000; ++i) {  // appended: GCC 12 Release builds warn about "|" + a temporary (-Wrestrict)
    const std::string n = std::to_string(i);
    if (i) line += '|';
    line.append("clid=").append(n).append(" client_nickname=J\xC3\xBCrgen\\s").append(n);
    line.append(" client_unique_identifier=\xF0\x9F\x98\x80\\/").append(n);
  }
  struct Derived : TVelmoranTS3 {
    using TVelmoranTS3::TVelmoranTS3;
  };
  auto read = [&](auto& s, TClientListResponse& r) {
    s.server.On("clientlist", DataReply(line));
    s.c.ClientList(true, false, false, false, false, false, false, false, false, false, r);
  };
  Session plain;
  SessionOf<Derived> derived;
  TClientListResponse a, b;
  read(plain, a);
  read(derived, b);
  ASSERT_EQ(a.clid.size(), 3000u);
  EXPECT_EQ(a.client_nickname, b.client_nickname);
  EXPECT_EQ(a.client_unique_identifier, b.client_unique_identifier);
  EXPECT_EQ(a.client_nickname[2999], "J\xC3\xBCrgen 2999");
  EXPECT_EQ(a.client_unique_identifier[7], "\xF0\x9F\x98\x80/7");
}

TEST(Faults, EndlessReplyStopsAtTheLimit) {
  Session s;
  s.server.On("clientlist", FakeReply{.bytes = std::string(4 << 20, 'x'), .chunk = 64 << 10});
  s.c.MaxReplySize = 1 << 20;
  try {
    s.c.SendCommand("clientlist", true, true);
    FAIL() << "no error past MaxReplySize";
  } catch (const TReplyTooLargeError& e) {
    EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
  }
  EXPECT_THROW(s.c.Logout(), TTimeoutError);  // the connection is closed
}

TEST(Faults, TimeOutThenLateReplyIsNeverTakenForTheNextCommand) {
  Session s;
  s.server.On("whoami", FakeReply{.bytes = "client_id=1\n\rerror id=0 msg=ok\n\r", .pause = 400ms});
  s.c.SetTimeout(100);
  TWhoAmIResponse me;
  EXPECT_THROW(s.c.WhoAmI(me), TTimeoutError);
  std::this_thread::sleep_for(500ms);  // the late reply has arrived by now
  for (int i = 0; i < 3; ++i) EXPECT_THROW(s.c.WhoAmI(me), TTimeoutError);
  EXPECT_EQ(me.client_id, 0);
  EXPECT_EQ(s.server.Lines(), std::vector<std::string>{"whoami"});
}

TEST(Faults, UnreachableHostFailsWithinTheConnectTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  // TEST-NET-1: never routed. Either refused at once or given up after five seconds.
  EXPECT_THROW(TVelmoranTS3("192.0.2.1", 10011, false), TSocketError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
}

// Text parameters go out as one escaped value each and can never start another command.
TEST(Faults, HostileTextStaysOneValue) {
  const std::string hostile = "a b|c\\d\r\nquit\n\rserverprocessstop \xC3\xBC/";
  Session s;
  s.c.Auth(hostile);
  s.c.Login(hostile, hostile);
  s.c.ExecuteWithParam("serveredit", "virtualserver_name", hostile);
  const auto lines = s.server.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(GetStringFrom("apikey", lines[0]), hostile);
  EXPECT_EQ(GetStringFrom("client_login_password", lines[1]), hostile);
  EXPECT_EQ(GetStringFrom("virtualserver_name", lines[2]), hostile);
  for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n|"), std::string::npos) << line;
  for (const std::string name : {"a b", "a\nb", "x=y", "x|y", "x\\y"})
    EXPECT_THROW(s.c.ExecuteWithParam("serveredit", name, "1"), std::invalid_argument);
  EXPECT_THROW(s.c.SendCommand("version\n\rquit", true, true), std::invalid_argument);
  EXPECT_EQ(s.server.Lines().size(), 3u);
}

// Values that would be cut short or read back as something else never go out: a NUL, invalid
// or overlong UTF-8 (C0 8A would read back as LF), and an empty property name. A line sent as
// it stands is refused only for what breaks the line (NUL here); other bytes go as they are.
TEST(Faults, TextThatCannotTravelIsRefusedBeforeSending) {
  Session s;
  const std::string bad[] = {std::string("pw\0rest", 7), "a\xC0\x8A" "b", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  for (const std::string& text : bad) {
    EXPECT_THROW(s.c.Login("serveradmin", text), std::invalid_argument) << text;
    if (text.find('\0') != std::string::npos) {
      EXPECT_THROW(s.c.SendCommand("version " + text, true, true), std::invalid_argument) << text;
    }
  }
  EXPECT_THROW(s.c.ClientUpdate("", "x"), std::invalid_argument);
  EXPECT_THROW(s.c.ServerEdit(std::vector<std::string>{"virtualserver_name", ""}, {"a", "b"}), std::invalid_argument);
  EXPECT_EQ(s.server.Received(), "");
  s.c.Login("serveradmin", "J\xC3\xBCrgen \xF0\x9F\x98\x80");  // well-formed text of any plane goes
  EXPECT_EQ(s.server.Lines().size(), 1u);
}

// TTimeoutError keeps its message but says what happened and how long the command waited.
TEST(Faults, TimeoutErrorsSayWhatHappened) {
  using Reason = TTimeoutError::TReason;
  auto reason_of = [](auto&& call) {
    try {
      call();
    } catch (const TTimeoutError& e) {
      return std::pair{e.Reason, e.Waited};
    }
    ADD_FAILURE() << "no TTimeoutError";
    return std::pair{Reason::kNoAnswer, std::chrono::milliseconds(0)};
  };
  {
    Session s;
    s.server.On("whoami", FakeReply{.bytes = "client_id=1\n\r", .close_after = true});
    TWhoAmIResponse me;
    EXPECT_EQ(reason_of([&] { s.c.WhoAmI(me); }).first, Reason::kClosedByPeer);
    EXPECT_EQ(reason_of([&] { s.c.WhoAmI(me); }).first, Reason::kClosedEarlier);
  }
  {
    Session s;
    s.server.On("whoami", testing::Silent());
    s.c.SetTimeout(300);
    TWhoAmIResponse me;
    const auto [reason, waited] = reason_of([&] { s.c.WhoAmI(me); });
    EXPECT_EQ(reason, Reason::kNoAnswer);
    EXPECT_GE(waited, 250ms);
    EXPECT_NE(TTimeoutError(reason, waited).Describe().find("no reply within"), std::string::npos);
  }
  EXPECT_STREQ(TTimeoutError(Reason::kClosedByPeer, 12ms).what(), TTimeoutError().what());
  EXPECT_EQ(TTimeoutError(Reason::kClosedByPeer, 12ms).Describe(), "the server closed the connection after 12 ms");
}

// Running out of memory while reading is not a time-out: it reaches the caller as it is, and
// the exchange is over all the same.
TEST(Faults, OutOfMemoryIsNoTimeout) {
  struct Exhausted : TTransport {
    TReadResult Read(char*, std::size_t, int, std::size_t&) override { throw std::bad_alloc(); }
    void Write(std::string_view) override {}
    bool Connected() override { return true; }
    void Close() override {}
  };
  TVelmoranTS3 c(std::make_unique<Exhausted>());
  TWhoAmIResponse me;
  EXPECT_THROW(c.WhoAmI(me), std::bad_alloc);
  EXPECT_THROW(c.WhoAmI(me), TTimeoutError);
}

// The look-up that names a missing permission is bounded; when it gets no answer the caller
// learns that the connection is closed.
TEST(Faults, AnUnansweredPermissionLookupIsBoundedAndSaysTheConnectionIsClosed) {
  Session s;
  s.server.On("hostinfo", testing::ErrorReply(2568, "insufficient", 4353));
  s.server.On("permget", testing::Silent());
  THostInfoResponse info;
  try {
    s.c.HostInfo(info);
    FAIL() << "no error";
  } catch (const TTS3Error& e) {
    EXPECT_EQ(e.Error.failed_permission, "#4353 (b_serverinstance_help_view?)");
    EXPECT_TRUE(e.ConnectionClosed);
  }
  EXPECT_THROW(s.c.HostInfo(info), TTimeoutError);
  Session answered;
  answered.server.On("hostinfo", testing::ErrorReply(2568, "insufficient", 4353));
  answered.server.On("permget", DataReply("permsid=b_serverinstance_help_view permid=4353"));
  try {
    answered.c.HostInfo(info);
  } catch (const TTS3Error& e) {
    EXPECT_FALSE(e.ConnectionClosed);
  }
}

}  // namespace
}  // namespace velmoran
