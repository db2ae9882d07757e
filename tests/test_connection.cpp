// The connection against a loopback fake query port: bytes on the wire, reply framing,
// time-outs, broken exchanges, the throttle and sharing one object between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::FakeQueryServer;
using testing::FakeReply;
using testing::OkReply;
using testing::Session;
using testing::SessionOf;
using namespace std::chrono_literals;

// Every command ends in LF then CR, not CRLF. The space in "ab c" goes out as "\s". An empty
// password still sends the bare "client_login_password=". A negative sid is passed through as
// written. UseByPort with true appends the "-virtual" flag.
TEST(Connection, LoginCommandsSendExactLines) {
  Session s;
  s.c.Auth("ab c");
  s.c.Login("serveradmin", "");
  s.c.Use(1, false);
  s.c.Use(-3, false);
  s.c.UseByPort(2000, true);
  s.c.Logout();
  EXPECT_EQ(s.server.Received(),
            "auth apikey=ab\\sc\n\r"
            "login client_login_name=serveradmin client_login_password=\n\r"
            "use sid=1\n\r"
            "use sid=-3\n\r"
            "use port=2000 -virtual\n\r"
            "logout\n\r");
}

TEST(Connection, Utf8GoesOutAndComesBackIntact) {
  Session s;
  // The nickname holds an escaped space "\s" between raw UTF-8 bytes, so unescaping and decoding
  // are checked in one reply.
  s.server.On("whoami", DataReply("client_nickname=J\xC3\xBCrgen\\s\xF0\x9F\x98\x80 virtualserver_id=1"));
  s.c.Auth("\xC3\xBC");
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  // Non-ASCII bytes are sent as they are: only protocol characters such as the space get escaped.
  EXPECT_EQ(s.server.Lines().front(), "auth apikey=\xC3\xBC");
  EXPECT_EQ(me.client_nickname, "J\xC3\xBCrgen \xF0\x9F\x98\x80");
  EXPECT_EQ(me.virtualserver_port, 65535);  // absent
  EXPECT_EQ(me.virtualserver_id, 1);
  EXPECT_EQ(me.client_id, -1);
}

TEST(Connection, GreetingAndNotificationsPrecedeTheReply) {
  FakeQueryServer::Options options;
  // The greeting arrives before any command. The client has to pass over it so that Version parses
  // the version line and not "TS3".
  options.greeting = "TS3\n\rWelcome to the query interface\n\r";
  Session s(options);
  s.server.On("version", DataReply("version=3.13.7 build=1655727713 platform=Linux"));
  TVersionResponse v;
  s.c.Version(v);
  EXPECT_EQ(v.version, "3.13.7");
  EXPECT_EQ(v.build, 1655727713);
  EXPECT_EQ(v.platform, "Linux");
  // LastDataLine holds the raw line, still escaped, exactly as the server sent it.
  EXPECT_EQ(s.c.LastDataLine(), "version=3.13.7 build=1655727713 platform=Linux");

  // An unsolicited notification is queued ahead of the whoami reply. The check on client_id shows
  // that it was not taken for the reply.
  s.server.Push("notifytextmessage targetmode=1 msg=hi\n\r");
  s.server.On("whoami", DataReply("client_id=7"));
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_EQ(me.client_id, 7);
}

// Replies dripped one byte at a time cross every boundary: inside LF CR, inside UTF-8.
TEST(Connection, RepliesSplitAtEveryByte) {
  Session s;
  FakeReply reply = DataReply("client_nickname=\xC3\xBC\xF0\x9F\x98\x80 client_id=3");
  reply.chunk = 1;
  reply.pause = 1ms;
  s.server.On("whoami", reply);
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  // The two-byte and four-byte characters arrive split across reads, so bytes must be joined
  // before decoding.
  EXPECT_EQ(me.client_nickname, "\xC3\xBC\xF0\x9F\x98\x80");
  EXPECT_EQ(me.client_id, 3);
}

// A reply that arrives in the same packet as the next one must not swallow it.
TEST(Connection, BytesAfterAReplyWaitForTheNextCommand) {
  Session s;
  FakeReply both;
  // Two complete replies, each a data line ended by "error id=0 msg=ok", come in one write.
  both.bytes = "client_id=1\n\rerror id=0 msg=ok\n\rclient_id=2\n\rerror id=0 msg=ok\n\r";
  s.server.On("whoami", both);
  // Logout gets no reply of its own, so whatever it reads can only come from bytes already
  // buffered.
  s.server.On("logout", testing::NoReply());
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  // Reading stops at the first error line, leaving the second reply buffered for the next command.
  EXPECT_EQ(me.client_id, 1);
  s.c.Logout();  // its "reply" is the rest of the first packet
  EXPECT_EQ(s.c.LastDataLine(), "client_id=2");
}

TEST(Connection, KeepAliveIsTwoBytesAndWaitsForNothing) {
  Session s;
  // An empty line is what a keep-alive looks like to the server. A silent handler means any wait
  // for a reply would hang the test.
  s.server.On("", testing::Silent());
  s.c.SendKeepAlive();
  // SendKeepAlive does not wait, so the test waits until the server has read the line before
  // checking it.
  ASSERT_TRUE(s.server.WaitForLines(1));
  EXPECT_EQ(s.server.Received(), "\n\r");
}

TEST(Connection, CommandsWithLineBreaksAreRefused) {
  Session s;
  EXPECT_THROW(s.c.SendCommand("logout\n\rserverprocessstop", true, true), std::invalid_argument);
  EXPECT_THROW(s.c.SendCommand("a\rb", false, true), std::invalid_argument);
  s.c.Logout();
  EXPECT_EQ(s.server.Received(), "logout\n\r");
}

TEST(Connection, SilentServerTimesOutAndTheConnectionIsClosed) {
  Session s;
  s.server.On("whoami", testing::Silent());
  s.c.SetTimeout(250);
  TWhoAmIResponse me;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(s.c.WhoAmI(me), TTimeoutError);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 240ms);
  // A late reply must never be read as the next command's: later commands fail at once.
  s.server.Push("client_id=9\n\rerror id=0 msg=ok\n\r");
  // After a timeout the connection is closed, so Logout fails at once instead of consuming the
  // pushed late reply.
  EXPECT_THROW(s.c.Logout(), TTimeoutError);
  // WhoAmI wrote nothing into me: 0 is the value it was constructed with.
  EXPECT_EQ(me.client_id, 0);
  s.c.Quit();           // silent on a closed connection
  s.c.SendKeepAlive();  // likewise
  EXPECT_TRUE(s.server.WaitForDisconnect());
}

TEST(Connection, ServerClosingMidReplyFailsAtOnce) {
  Session s;
  // The server sends one whole data line and a cut-off error line, then closes.
  s.server.On("whoami", FakeReply{.bytes = "client_id=1\n\rerr", .close_after = true});
  s.c.SetTimeout(0);  // no limit: only the close can end the wait
  TWhoAmIResponse me;
  // A close by the peer is reported as the same TTimeoutError type as an expired wait.
  EXPECT_THROW(s.c.WhoAmI(me), TTimeoutError);
  EXPECT_THROW(s.c.Logout(), TTimeoutError);
}

TEST(Connection, FreeConnectionLeavesAClosedObject) {
  Session s;
  s.c.Logout();
  // After FreeConnection, commands throw TTimeoutError. A second FreeConnection on the closed
  // object does not throw.
  s.c.FreeConnection();
  EXPECT_THROW(s.c.Logout(), TTimeoutError);
  s.c.FreeConnection();
  EXPECT_TRUE(s.server.WaitForDisconnect());
}

TEST(Connection, QuitAsksTheServerToClose) {
  Session s;
  // Quit sends "quit" and leaves the object closed, so later commands throw.
  s.c.Quit();
  EXPECT_TRUE(s.server.WaitForDisconnect());
  EXPECT_EQ(s.server.Received(), "quit\n\r");
  EXPECT_THROW(s.c.Logout(), TTimeoutError);
}

TEST(Connection, ConnectFailures) {
  std::uint16_t port;
  {
    // A server is opened and destroyed only to obtain a port number that is no longer listening.
    FakeQueryServer server;
    port = server.port();
  }
  try {
    TVelmoranTS3 c("127.0.0.1", port, false);
    FAIL() << "connected to a closed port";
  } catch (const TSocketError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1 port " + std::to_string(port)), std::string::npos) << e.what();
  }
}

// An IPv6 address connects over IPv6 whether it is bracketed (the session's "[::1]") or bare.
TEST(Connection, IPv6AddressesConnectBracketedOrBare) {
  FakeQueryServer::Options options;
  options.ipv6 = true;  // the session's client is given "[::1]"
  std::optional<Session> s;
  try {
    // A TSocketError means the fake port was up and the client failed to reach it. Any other
    // exception is taken as there being no IPv6 loopback.
    s.emplace(options);
  } catch (const TSocketError& e) {
    FAIL() << "the fake port is up but the client could not reach it: " << e.what();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  s->c.Logout();
  TVelmoranTS3 bare("::1", s->server.port(), false);  // served once the first has gone
  // The server saw both logouts in order, one from the bracketed address and one from the bare
  // one.
  s->c.FreeConnection();
  bare.Logout();
  EXPECT_EQ(s->server.Lines(), (std::vector<std::string>{"logout", "logout"}));
}

TEST(Connection, ThrottleSpacesCommands) {
  Session s;
  // MinCommandInterval is in milliseconds.
  s.c.MinCommandInterval = 300;
  const auto start = std::chrono::steady_clock::now();
  s.c.Logout();  // the first command never waits
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  s.c.Logout();
  // The second command is held until 300 ms after the first.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

// Callers serialise whole calls; a keep-alive thread needs no lock of its own.
TEST(Connection, TwoThreadsShareOneObject) {
  std::atomic<int> counter{0};  // outlives the server that counts with it
  Session s;
  // Keep-alive lines get no reply. Anything other than "version" gets error 256, so a mangled or
  // merged line would surface as a failure.
  s.server.SetHandler([&](const std::string& line) {
    if (line.empty()) return testing::NoReply();
    if (line != "version") return ErrorReply(256, "command\\snot\\sfound");
    // Build numbers count server-side arrivals, so each reply is numbered by the order its command
    // reached the server.
    return DataReply("version=v build=" + std::to_string(++counter));
  });
  std::mutex calls;
  std::atomic<bool> failed{false};
  std::atomic<bool> done{false};
  auto worker = [&] {
    std::int64_t last = 0;
    for (int i = 0; i < 200; ++i) {
      // The lock spans the whole Version call, send and read. The keep-alive thread never takes
      // it.
      std::lock_guard lock(calls);
      TVersionResponse v;
      s.c.Version(v);
      // The build must rise within each thread and equal the counter under the lock. Otherwise
      // this thread read a reply meant for the other command.
      if (v.build <= last || v.build != counter.load()) failed = true;
      last = v.build;
    }
  };
  std::thread keepalive([&] {
    while (!done) {
      s.c.SendKeepAlive();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  done = true;
  keepalive.join();
  EXPECT_FALSE(failed);
  // Two workers of 200 calls each.
  EXPECT_EQ(counter, 400);
  // Every received line is a whole keep-alive or "version", so concurrent writes never interleaved
  // their bytes.
  for (const std::string& line : s.server.Lines()) EXPECT_TRUE(line.empty() || line == "version") << line;
}

// A keep-alive from another thread may land between a command's reply and its check: the
// check must still name the command that failed.
TEST(Connection, KeepAliveLeavesTheLastCommandAlone) {
  Session s;
  s.server.On("serverinfo", ErrorReply(1024, "invalid\\sserverID"));
  // The error reply is read here, but checked only after the keep-alive below has been sent.
  s.c.SendCommand("serverinfo", true, true);
  s.c.SendKeepAlive();
  TError error;
  EXPECT_THROW(s.c.CheckError(error), TTS3Error);
  // command_name comes from the last real command, not from the keep-alive.
  EXPECT_EQ(error.command_name, "serverinfo");
}

// The text helpers are reached through the class, so a derived class can replace them.
TEST(Connection, OverriddenTextHelpersServeEveryCommand) {
  struct Custom : TVelmoranTS3 {
    using TVelmoranTS3::TVelmoranTS3;
    // Replacing '#' turns the reply key "client#id" into "client_id", which only matches because
    // every reply passes through this override before parsing.
    std::string DecodeUTF8(std::string_view raw) const override {
      std::string text = TVelmoranTS3::DecodeUTF8(raw);
      for (char& c : text)
        if (c == '#') c = '_';
      return text;
    }
    // Appended, not "[" + a temporary: GCC 12 Release builds warn about that (-Wrestrict).
    std::string Unescape(std::string_view text) const override {
      // Bracketing makes it visible which values went through Unescape.
      return std::string("[").append(TVelmoranTS3::Unescape(text)).append("]");
    }
    std::string Escape(std::string_view text) const override {
      return std::string("<").append(TVelmoranTS3::Escape(text)).append(">");
    }
  };
  SessionOf<Custom> s;
  // The reply's nickname and its "client#id" key exercise the overridden Unescape and DecodeUTF8.
  s.server.On("whoami", DataReply("client_nickname=a\\sb client#id=4"));
  s.c.Auth("k");
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  // The overridden Escape wraps the key in angle brackets, so the sent line reads "<k>".
  EXPECT_EQ(s.server.Lines().front(), "auth apikey=<k>");
  // The nickname shows the base Unescape ran inside the override: "\s" became a space before the
  // brackets were added.
  EXPECT_EQ(me.client_nickname, "[a b]");
  EXPECT_EQ(me.client_id, 4);
}

TEST(Errors, MessagesAreExact) {
  Session s;
  // The optional third ErrorReply argument is the failed_permid the server reports.
  s.server.On("clientlist", ErrorReply(1281, "database\\sempty\\sresult\\sset"));
  s.server.On("serverinfo", ErrorReply(2568, "insufficient\\sclient\\spermissions", 4353));
  s.server.On("permget", ErrorReply(2568, "insufficient\\sclient\\spermissions", 6));

  TError error;
  try {
    s.c.SendCommand("clientlist -uid", true, true);
    s.c.CheckError(error);
    FAIL();
  } catch (const TTS3Error& e) {
    // The message is German with CRLF between lines. The unescaped server text and the code appear
    // as separate fields.
    EXPECT_STREQ(e.what(),
                 "Die Abfrage konnte nicht ausgef\xC3\xBChrt werden.\r\nBefehlsname: clientlist\r\n"
                 "Fehlertext: database empty result set\r\nFehlercode: 1281");
    EXPECT_EQ(e.Error.id, 1281);
    // With no failed_permid in the reply, the field reads -1.
    EXPECT_EQ(e.Error.failed_permid, -1);
    EXPECT_EQ(error.command_name, "clientlist");
  }
  // With IgnoreEmptyResult set, error 1281 no longer throws.
  s.c.IgnoreEmptyResult = true;
  s.c.SendCommand("clientlist -uid", true, true);
  EXPECT_NO_THROW(s.c.CheckError(error));

  // PermGet fails too (and names no further lookup): the built-in name is used.
  try {
    s.c.SendCommand("serverinfo", true, true);
    s.c.CheckError(error);
    FAIL();
  } catch (const TTS3Error& e) {
    EXPECT_STREQ(e.what(),
                 "Die Abfrage konnte nicht ausgef\xC3\xBChrt werden, da du nicht die n\xC3\xB6tigen Rechte besitzt.\r\n"
                 "Befehlsname: serverinfo\r\nFehlertext: insufficient client permissions\r\nFehlercode: 2568\r\n"
                 "Fehlendes Recht: #4353 (b_serverinstance_help_view?)");
  }
  // The lookup for the missing permission went out as "permget permid=4353".
  EXPECT_EQ(s.server.Lines().back(), "permget permid=4353");

  // With name resolution off, no permget is sent and the "Fehlendes Recht" field is left empty.
  s.c.ResolvePermissionNames = false;
  try {
    s.c.SendCommand("serverinfo", true, true);
    TError fresh;
    s.c.CheckError(fresh);
    FAIL();
  } catch (const TTS3Error& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("\r\nFehlendes Recht: ")) << e.what();
  }
}

TEST(Errors, PermissionNamedByTheServer) {
  Session s;
  s.server.On("serverinfo", ErrorReply(2568, "no", 4353));
  // A name supplied by the server is shown without the '?' that marks a built-in guess.
  s.server.On("permget", DataReply("permsid=b_serverinstance_help_view permid=4353 permvalue=1"));
  try {
    s.c.SendCommand("serverinfo", true, true);
    TError error;
    s.c.CheckError(error);
    FAIL();
  } catch (const TTS3Error& e) {
    EXPECT_EQ(e.Error.failed_permission, "#4353 (b_serverinstance_help_view)");
    EXPECT_EQ(e.Error.command_name, "serverinfo");
  }
  // The permget lookup's reply replaces the last data line of the failed command.
  EXPECT_EQ(s.c.LastDataLine(), "permsid=b_serverinstance_help_view permid=4353 permvalue=1");
  // The lookup command itself never starts another lookup.
  s.server.On("permget", ErrorReply(2568, "no", 9999));
  // PermGet leaves p untouched when the server refuses.
  TPermGetResponse p{"keep", 1, 2};
  try {
    s.c.PermGet(4353, p);
    FAIL();
  } catch (const TTS3Error& e) {
    EXPECT_EQ(e.Error.failed_permission, "#9999");
  }
  EXPECT_EQ(p.permsid, "keep");
  // Only serverinfo and two permget lines were sent, so the failing permget started no nested
  // lookup.
  EXPECT_EQ(s.server.Lines().size(), 3u);
}

TEST(Errors, TimeoutAndFtInitMessages) {
  // A default-constructed TTimeoutError reports 5 seconds.
  EXPECT_STREQ(TTimeoutError().what(),
               "Die Abfrage wurde nicht innerhalb von 5 Sekunden erf\xC3\xBCllt.\r\n"
               "Entweder hast du die Verbindung verloren, wurdest f\xC3\xBCr Flooden gekickt oder der Server war zu "
               "langsam.\r\nTritt der Fehler beim Einloggen auf, warte einige Minuten und erh\xC3\xB6he die "
               "\xE2\x80\x9E"
               "Befehle bis Flood\xE2\x80\x9C.");
  EXPECT_STREQ(TTS3FtInitError(TFtInitError{2, "file not found", 0}).what(),
               "Es konnte kein Datei\xC3\xBC"
               "bertragungs-Schl\xC3\xBCssel angefordert werden.\r\nStatus: 2\r\nFehlertext: file not found\r\n"
               "Dateigr\xC3\xB6\xC3\x9F"
               "e: 0 Bytes");
  // A known id yields its name with a leading space, parentheses and '?'. An unknown id such as 14
  // yields an empty string.
  EXPECT_EQ(BuiltinPermissionName(4621), " (b_virtualserver_change_template?)");
  EXPECT_EQ(BuiltinPermissionName(14), "");
}

// Describe: the German messages in English, one line each, with only the cause that happened.
TEST(Errors, DescribeSaysItInEnglish) {
  using Reason = TTimeoutError::TReason;
  // Each case pairs a thrown exception with the single English line Describe must produce for it.
  const struct {
    std::exception_ptr error;
    std::string english;
  } cases[] = {
      {std::make_exception_ptr(TTS3Error(TError{512, "invalid clientID", "clientkick", -1, ""})),
       "the server refused \"clientkick\": invalid clientID (error 512)"},
      {std::make_exception_ptr(TTS3Error(TError{2568, "insufficient client permissions", "serverinfo", 4353,
                                                "#4353 (b_serverinstance_help_view?)"})),
       "the server refused \"serverinfo\": insufficient client permissions (error 2568, missing permission "
       "#4353 (b_serverinstance_help_view?))"},
      {std::make_exception_ptr(TTS3Error(TError{2568, "no", "serverinfo", 4353, ""})),
       "the server refused \"serverinfo\": no (error 2568, missing permission #4353)"},
      {std::make_exception_ptr(TTimeoutError(Reason::kNoAnswer, 5000ms)), "no reply within 5000 ms"},
      {std::make_exception_ptr(TTimeoutError(Reason::kClosedByPeer, 3ms)), "the server closed the connection after 3 ms"},
      {std::make_exception_ptr(TTS3FtInitError(TFtInitError{2, "file not found", 0})),
       "the server gave no file transfer key: file not found (status 2, file size 0 bytes)"},
      {std::make_exception_ptr(TSocketError("Could not connect to 127.0.0.1:1: Connection refused")),
       "Could not connect to 127.0.0.1:1: Connection refused"},
      {std::make_exception_ptr(std::out_of_range("stoi")), "stoi"},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      // Exceptions that are not library errors, such as the socket error and std::out_of_range,
      // come back as their own what() text.
      EXPECT_EQ(Describe(e), c.english);
      EXPECT_EQ(Describe(e).find_first_of("\r\n"), std::string::npos);
      // The flood hint in the German timeout text is not carried into the English line.
      EXPECT_EQ(Describe(e).find("flood"), std::string::npos);
    }
  }
}

TEST(Errors, CheckFtInitErrorReadsTheDataLine) {
  Session s;
  // Status 2 makes CheckFtInitError throw, with msg unescaped into the error.
  s.server.On("a", DataReply("clientftfid=1 status=2 msg=file\\snot\\sfound size=0"));
  s.server.On("b", DataReply("clientftfid=1 serverftfid=4 ftkey=x"));
  TFtInitError error;
  s.c.SendCommand("a", true, true);
  EXPECT_THROW(s.c.CheckFtInitError(error), TTS3FtInitError);
  EXPECT_EQ(error.msg, "file not found");
  s.c.SendCommand("b", true, true);
  EXPECT_NO_THROW(s.c.CheckFtInitError(error));
  // A reply without a status field does not throw and leaves status at -1.
  EXPECT_EQ(error.status, -1);
}

TEST(Errors, CheckErrorWithoutAnyReplyIsAClearError) {
  Session s;
  TError error;
  // Checking before any reply has been read throws std::out_of_range rather than treating nothing
  // as success.
  EXPECT_THROW(s.c.CheckError(error), std::out_of_range);
}

TEST(Errors, VersionReadsBeforeCheckingWhoAmIAfter) {
  Session s;
  // Default answers every command without its own handler.
  s.server.Default(ErrorReply(3329, "banned"));
  TVersionResponse v{"old", 5, "old"};
  EXPECT_THROW(s.c.Version(v), TTS3Error);
  // Version resets its fields to "" and -1 before it checks the error.
  EXPECT_EQ(v.version, "");
  EXPECT_EQ(v.build, -1);
  TWhoAmIResponse me;
  me.client_id = 42;
  EXPECT_THROW(s.c.WhoAmI(me), TTS3Error);
  // WhoAmI checks the error first, so me keeps its value 42.
  EXPECT_EQ(me.client_id, 42);
}

TEST(Parameters, ExecuteWithParamsChecksNamesAndPairs) {
  Session s;
  // The '|' in the value goes out as "\p" and the space as "\s". Names are sent as given.
  s.c.ExecuteWithParams("serveredit", {"virtualserver_name", "virtualserver_maxclients"}, {"My Server|1", "32"});
  s.c.ExecuteWithParam("instanceedit", "serverinstance_serverquery_flood_time", "3");
  s.c.ExecuteWithParams("serveredit", {}, {});
  // Names containing a space, '=', '|', a backslash, a line break or a control byte are refused.
  for (const char* bad : {"a b", "a=b", "a|b", "a\\b", "a\nb", "a\x01"})
    EXPECT_THROW(s.c.ExecuteWithParam("serveredit", bad, "1"), std::invalid_argument) << bad;
  // Unequal name and value counts are refused too.
  EXPECT_THROW(s.c.ExecuteWithParams("serveredit", {"a", "b"}, {"1"}), std::invalid_argument);
  // None of the refused calls reached the server. Empty lists send the bare command.
  EXPECT_EQ(s.server.Received(),
            "serveredit virtualserver_name=My\\sServer\\p1 virtualserver_maxclients=32\n\r"
            "instanceedit serverinstance_serverquery_flood_time=3\n\r"
            "serveredit\n\r");
}

TEST(Parameters, ShortGettersReadTheDataLine) {
  Session s;
  s.server.On("x", DataReply("a=1 b=x\\sy c=2.5 d=18446744073709551615"));
  s.c.SendCommand("x", true, true);
  EXPECT_EQ(s.c.GetInt64("a"), 1);
  EXPECT_EQ(s.c.GetString("b"), "x y");
  EXPECT_EQ(s.c.GetFloat("c"), 2.5);
  // The full unsigned 64-bit range parses without overflow.
  EXPECT_EQ(s.c.GetUnsigned("d"), UINT64_MAX);
  s.c.SendCommand("y", true, true);  // the error line alone
  // With only an error line, there is no data line, and each getter returns its own default: -1,
  // "", -1.0 or 0.
  EXPECT_EQ(s.c.LastDataLine(), "");
  EXPECT_EQ(s.c.GetInt64("a"), -1);
  EXPECT_EQ(s.c.GetString("b"), "");
  EXPECT_EQ(s.c.GetFloat("c"), -1.0);
  EXPECT_EQ(s.c.GetUnsigned("d"), 0u);
}

TEST(Parameters, ParsePermListLeavesTheOtherIdColumn) {
  Session s;
  // The third row has no permvalue or permskip, and permnegated is 2.
  s.server.On("a", DataReply("permid=1 permvalue=1 permnegated=0 permskip=0|permid=2 permvalue=-1 permnegated=1 "
                             "permskip=0|permid=3 permnegated=2"));
  TGenericPermListResponse r;
  r.permsid = {"keep"};
  s.c.SendCommand("a", true, true);
  // With false, only the permid column is filled and r.permsid keeps its earlier contents.
  s.c.ParsePermList(false, r);
  EXPECT_EQ(r.permid, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(r.permvalue, (std::vector<std::int64_t>{1, -1, -1}));
  // A permnegated value of 2 reads as false.
  EXPECT_EQ(r.permnegated, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(r.permskip, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(r.permsid, std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace velmoran
