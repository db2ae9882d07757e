// Custom properties, plugin commands and the desktop client's own commands against a
// loopback fake query port.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <type_traits>

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/rows.h>
#include "scripted_server.h"
#include "session.h"
#ifdef VELMORAN_TEST_WITH_SIM
#include <velmoran/simulated_server.h>
#endif

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using Lines = std::vector<std::string>;

using testing::Session;

// Nothing is scripted here, so only the lines sent are checked. An empty pattern still goes out as
// a bare "pattern=". Spaces become "\s" in both ident and pattern, and the "%" wildcards pass
// through untouched.
TEST(CustomProperties, CommandLines) {
  Session s;
  TCustomSearchResponse search;
  TCustomInfoResponse info;
  s.c.CustomSearch("forum_id", "", search);
  s.c.CustomSearch("nick name", "%a b%", search);
  s.c.CustomInfo(5, info);
  EXPECT_EQ(s.server.Lines(), (Lines{"customsearch ident=forum_id pattern=",
                                     "customsearch ident=nick\\sname pattern=%a\\sb%", "custominfo cldbid=5"}));
}

// The reply is split into rows at the bars before values are unescaped, so "a\pb" stays inside the
// second row and reaches the record as "a|b". Each row adds one entry to all three columns, which
// keeps them index-aligned.
TEST(CustomProperties, SearchRows) {
  Session s;
  s.server.On("customsearch", DataReply("cldbid=5 ident=forum_id value=12|cldbid=9 ident=forum_id value=a\\pb"));
  TCustomSearchResponse r;
  s.c.CustomSearch("forum_id", "%", r);
  EXPECT_EQ(r.cldbid, (std::vector<std::int64_t>{5, 9}));
  EXPECT_EQ(r.ident, (Lines{"forum_id", "forum_id"}));
  EXPECT_EQ(r.value, (Lines{"12", "a|b"}));
}

// Only the first row carries cldbid, yet the second row still adds its ident and value. The client
// id is therefore taken once from row one, while the lists grow by one entry per row.
TEST(CustomProperties, InfoTakesTheClientFromTheFirstRow) {
  Session s;
  s.server.On("custominfo", DataReply("cldbid=5 ident=forum_id value=12|ident=rank value=two\\swords"));
  TCustomInfoResponse r;
  s.c.CustomInfo(5, r);
  EXPECT_EQ(r.cldbid, 5);
  EXPECT_EQ(r.ident, (Lines{"forum_id", "rank"}));
  EXPECT_EQ(r.value, (Lines{"12", "two words"}));

  // A client without properties.
  s.server.On("custominfo", DataReply(""));
  // The same record is reused, so the empty reply must clear the two entries left by the first
  // call rather than add to them. cldbid falls back to -1 when no row supplies it.
  s.c.CustomInfo(6, r);
  EXPECT_EQ(r.cldbid, -1);
  EXPECT_TRUE(r.ident.empty());
  EXPECT_TRUE(r.value.empty());
}

// With one number, the call sends it as targetmode and leaves target out. With two, as in the
// third call, the first is the target and the second the mode, yet the line still puts targetmode
// before target. Data is escaped as usual (space to "\s", bar to "\p"), and an empty value stays
// as "data=".
TEST(PluginCommands, TargetModeGoesBeforeTarget) {
  Session s;
  s.c.PluginCmd("test", "a b", 1);
  s.c.PluginCmd("test", "", 255);
  s.c.PluginCmd("my plugin", "x|y", 9, 2);
  EXPECT_EQ(s.server.Lines(), (Lines{"plugincmd name=test data=a\\sb targetmode=1",
                                     "plugincmd name=test data= targetmode=255",
                                     "plugincmd name=my\\splugin data=x\\py targetmode=2 target=9"}));
}

TEST(ClientQueryCommands, BareWordsAndTheErrorLine) {
  // A pointer to a no-argument member function, so one loop can drive every bare-word command
  // through the same two checks.
  struct Case {
    void (TVelmoranTS3::*method)();
    const char* word;
  };
  const Case cases[] = {
      {&TVelmoranTS3::DummyConnectFailed, "dummy_connectfailed"},
      {&TVelmoranTS3::DummyConnectionLost, "dummy_connectionlost"},
      {&TVelmoranTS3::DummyNewIP, "dummy_newip"},
      {&TVelmoranTS3::ConnectionInfoAutoUpdate, "connectioninfoautoupdate"},
      {&TVelmoranTS3::SetConnectionInfo, "setconnectioninfo"},
      {&TVelmoranTS3::ClientSiteReport, "clientsitereport"},
      {&TVelmoranTS3::VerifyServerPassword, "verifyserverpassword"},
      {&TVelmoranTS3::VerifyChannelPassword, "verifychannelpassword"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    // A fresh session per case keeps Received down to this case's own output.
    Session s;
    s.server.On(k.word, DataReply("some=data"));  // read by nobody
    (s.c.*k.method)();
    // Each of these commands goes out as its bare word followed by "\n\r", with nothing else. The
    // data reply is accepted and dropped, because the methods return nothing.
    EXPECT_EQ(s.server.Received(), std::string(k.word) + "\n\r");

    // Scripting the same word again replaces the data reply, so the second call meets the error
    // line instead.
    s.server.On(k.word, ErrorReply(256, "command\\snot\\sfound"));
    try {
      (s.c.*k.method)();
      // ADD_FAILURE records the miss and lets the loop go on to the remaining commands.
      ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, 256);
      // The exception names the command it answered: the same bare word that was sent.
      EXPECT_EQ(e.Error.command_name, k.word);
    }
  }
}

TEST(ClientQuery, RefusedCommandsLeaveRecordsAsPassed) {
  Session s;
  // Every command gets the same error line, so each call below raises.
  s.server.Default(ErrorReply(2568, "insufficient\\sclient\\spermissions"));
  TCustomSearchResponse search;
  // The records are seeded with values that a good reply would replace. They must still hold them
  // afterwards, which shows that output is written only once the reply is known to be data.
  search.cldbid = {42};
  EXPECT_THROW(s.c.CustomSearch("forum_id", "", search), TTS3Error);
  EXPECT_EQ(search.cldbid, std::vector<std::int64_t>{42});
  EXPECT_TRUE(search.ident.empty());

  TCustomInfoResponse info;
  info.cldbid = 42;
  info.ident = {"keep"};
  EXPECT_THROW(s.c.CustomInfo(5, info), TTS3Error);
  EXPECT_EQ(info.cldbid, 42);
  EXPECT_EQ(info.ident, Lines{"keep"});
  // PluginCmd fills no record but still raises on the error line.
  EXPECT_THROW(s.c.PluginCmd("test", "", 1), TTS3Error);
}

// The names of codes.h go where the numbers went, and compare with what replies carry.
TEST(Codes, NamedNumbersGoOutAsTheirNumbers) {
  Session s;
  // The text-target names go out as targetmode 1, 2 and 3 (client, channel, server). The target is
  // sent every time, even when it is 0.
  s.c.SendTextMessage(kTextClient, 5, "hi");
  s.c.SendTextMessage(kTextChannel, 0, "hi");
  s.c.SendTextMessage(kTextServer, 0, "hi");
  // The kick-reason names go out as reasonid 4 and 5. An empty message drops reasonmsg; when a
  // message is present, it comes before clid.
  s.c.ClientKick(7, kKickFromChannel, "");
  s.c.ClientKick(7, kKickFromServer, "bye");
  EXPECT_EQ(s.server.Lines(), (Lines{"sendtextmessage targetmode=1 target=5 msg=hi",
                                     "sendtextmessage targetmode=2 target=0 msg=hi",
                                     "sendtextmessage targetmode=3 target=0 msg=hi",
                                     "clientkick reasonid=4 clid=7", "clientkick reasonid=5 reasonmsg=bye clid=7"}));

  // Reply ids are compared straight against the named constants, so 1281 must equal
  // kErrorEmptyResult and 2568 must equal kErrorInsufficientPermissions.
  const struct {
    int id;
    TErrorId named;
  } refusals[] = {{1281, kErrorEmptyResult}, {2568, kErrorInsufficientPermissions}};
  for (const auto& r : refusals) {
    s.server.On("banlist", ErrorReply(r.id, "no"));
    TBanListResponse bans;
    try {
      s.c.BanList(bans);
      ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, r.named);
    }
  }
  // Compile-time check that both spellings name one record type, so code written against either
  // keeps building.
  static_assert(std::is_same_v<TPrivilegeKeyListResponse, TPrivelegeKeyListResponse>);
}

TEST(ClientPort, CommandLines) {
  Session s;
  // CurrentSCHandlerID returns a number read from its reply, so it alone gets a data line. The
  // other calls are checked only for the lines they send.
  s.server.On("currentschandlerid", DataReply("schandlerid=1"));
  TServerConnectionHandlerListResponse handlers;
  TClientWhoAmIResponse me;
  TClientVariableResponse vars;
  s.c.CurrentSCHandlerID();
  s.c.ServerConnectionHandlerList(handlers);
  s.c.UseSCHandler(2);
  s.c.ClientWhoAmI(me);
  // Variable names follow the clid as bare words, in the order given, with no "=" or value.
  s.c.ClientVariable(5, {"client_nickname", "client_input_muted"}, vars);
  s.c.ClientMute(3);
  s.c.ClientUnmute(3);
  // The mute setters become clientupdate lines, with the flag sent as 1 or 0.
  s.c.SetInputMuted(true);
  s.c.SetOutputMuted(false);
  EXPECT_EQ(s.server.Lines(),
            (Lines{"currentschandlerid", "serverconnectionhandlerlist", "use schandlerid=2", "whoami",
                   "clientvariable clid=5 client_nickname client_input_muted", "clientmute clid=3",
                   "clientunmute clid=3", "clientupdate client_input_muted=1", "clientupdate client_output_muted=0"}));
}

// A variable name goes out as a bare word: anything but a plain key could add a value or a
// parameter of its own, so it is refused before a byte is sent.
TEST(ClientPort, VariableNamesArePlainKeys) {
  Session s;
  // Each set fails for one reason: no names at all, an empty name, a name holding "=", a space, a
  // bar, a backslash, a line break, or non-ASCII bytes.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {""},
      {"client_nickname=Mallory"},
      {"client_nickname", "a b"},
      {"a|clid=9"},
      {"a\\s"},
      {"line\nquit"},
      {"client_n\xC3\xA4me"},
  };
  for (const auto& names : refused) {
    TClientVariableResponse vars;
    vars.clid = 42;
    EXPECT_THROW(s.c.ClientVariable(1, names, vars), std::invalid_argument) << ::testing::PrintToString(names);
    // The record keeps its seeded clid, so validation happens before anything is written to it.
    EXPECT_EQ(vars.clid, 42);
  }
  // One session served all eight attempts, so an empty line log shows none of them reached the
  // wire.
  EXPECT_TRUE(s.server.Lines().empty());
}

TEST(ClientPort, VariablesInReplyOrderUnescaped) {
  Session s;
  // A single row: clid first, then each variable as key=value, with client_flag as a bare key that
  // carries no value.
  s.server.On("clientvariable",
              DataReply("clid=7 client_nickname=Bob\\sder\\sBaumeister client_input_muted=1 client_flag x=a\\pb"));
  TClientVariableResponse vars;
  s.c.ClientVariable(7, {"client_nickname", "client_input_muted", "client_flag", "x"}, vars);
  EXPECT_EQ(vars.clid, 7);
  EXPECT_EQ(vars.name, (Lines{"client_nickname", "client_input_muted", "client_flag", "x"}));
  // The bare key yields an empty string, and "\s" and "\p" are unescaped to a space and a bar.
  EXPECT_EQ(vars.value, (Lines{"Bob der Baumeister", "1", "", "a|b"}));
  EXPECT_EQ(vars.Value("client_nickname"), "Bob der Baumeister");
  // Int parses the stored text, and Value gives an empty string for a missing name.
  EXPECT_EQ(vars.Int("client_input_muted"), 1);
  EXPECT_EQ(vars.Int("client_nickname"), -1);  // no number
  EXPECT_EQ(vars.Int("absent"), -1);
  EXPECT_EQ(vars.Value("absent"), "");
}

#ifdef VELMORAN_TEST_WITH_SIM

// The simulator speaking the desktop client's dialect, and a connection that gave its key.
struct DesktopClient {
  // client_query puts the simulator into the desktop client's dialect, and the password is the key
  // that Auth must present.
  static sim::SimulatedServerOptions Options() {
    sim::SimulatedServerOptions options;
    options.client_query = true;
    options.password = "KEY-1";
    return options;
  }
  // Members are built in declaration order, so server exists before c's initializer asks it for
  // QueryPort, even though c is named first in the initializer list. Swapping the two member
  // declarations would read a port from an unbuilt server.
  DesktopClient() : c("127.0.0.1", server.QueryPort(), false) { c.Auth("KEY-1"); }
  sim::SimulatedServer server{Options()};
  TVelmoranTS3 c;
};

Lines Nicknames(TVelmoranTS3& c) {
  TClientListResponse clients;
  // An empty option set asks for the plain list, and the nickname column is returned in reply
  // order.
  c.ClientList({}, clients);
  return clients.client_nickname;
}

TEST(ClientPortSim, EachHandlerIsAServerOfItsOwn) {
  // The simulator starts with two handlers. Each keeps its own client list, and the connection's
  // own client appears in both.
  DesktopClient d;
  EXPECT_EQ(d.c.CurrentSCHandlerID(), 1);
  TServerConnectionHandlerListResponse handlers;
  d.c.ServerConnectionHandlerList(handlers);
  EXPECT_EQ(handlers.schandlerid, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(RowCount(handlers), 2u);

  TClientWhoAmIResponse first, second;
  d.c.ClientWhoAmI(first);
  EXPECT_EQ(Nicknames(d.c), (Lines{"Alice", "Bob", "Carol", "You"}));
  // The client is added to handler 2 while handler 1 is selected, so it must appear only after the
  // switch.
  d.server.AddClient("Dave", 0, 2);

  d.c.UseSCHandler(2);
  EXPECT_EQ(d.c.CurrentSCHandlerID(), 2);
  d.c.ClientWhoAmI(second);
  EXPECT_EQ(Nicknames(d.c), (Lines{"You", "Zoe", "Dave"}));
  // The connection's own client has a different clid on each handler, so an id read under one
  // handler does not carry over to another.
  EXPECT_NE(first.clid, second.clid);
  TClientVariableResponse me;
  d.c.ClientVariable(second.clid, {"client_nickname", "cid"}, me);
  // cid arrives as text in the variable reply and must match the number whoami gave.
  EXPECT_EQ(me.value, (Lines{"You", std::to_string(second.cid)}));

  // No such handler: refused, and the selection stays.
  try {
    d.c.UseSCHandler(3);
    ADD_FAILURE() << "no TTS3Error";
  } catch (const TTS3Error& e) {
    // The simulator refuses an unknown handler with id 1794. The check after the block shows the
    // failed switch left the selection alone.
    EXPECT_EQ(e.Error.id, 1794);
  }
  EXPECT_EQ(d.c.CurrentSCHandlerID(), 2);
  // Another connection starts where the greeting says.
  TVelmoranTS3 other("127.0.0.1", d.server.QueryPort(), false);
  other.Auth("KEY-1");
  EXPECT_EQ(other.CurrentSCHandlerID(), 1);
}

TEST(ClientPortSim, MutingOthersAndItself) {
  DesktopClient d;
  const std::int64_t bob = d.server.FindClient("Bob");
  TClientWhoAmIResponse me;
  d.c.ClientWhoAmI(me);
  // Asks for one variable, checks that the reply answered for that same client, and returns the
  // value as an integer. Int gives -1 for an absent name, so a 0 here means the flag really was
  // sent as 0.
  const auto var = [&](std::int64_t clid, const std::string& name) {
    TClientVariableResponse vars;
    d.c.ClientVariable(clid, {name}, vars);
    EXPECT_EQ(vars.clid, clid);
    return vars.Int(name);
  };
  // Muting another client sets client_is_muted on that client only; the caller's own entry stays
  // 0.
  d.c.ClientMute(bob);
  EXPECT_EQ(var(bob, "client_is_muted"), 1);
  EXPECT_EQ(var(me.clid, "client_is_muted"), 0);
  d.c.ClientUnmute(bob);
  EXPECT_EQ(var(bob, "client_is_muted"), 0);

  // The input and output flags change only for the connection's own client.
  d.c.SetInputMuted(true);
  d.c.SetOutputMuted(true);
  EXPECT_EQ(var(me.clid, "client_input_muted"), 1);
  EXPECT_EQ(var(me.clid, "client_output_muted"), 1);
  EXPECT_EQ(var(bob, "client_input_muted"), 0);  // only its own
  d.c.SetInputMuted(false);
  EXPECT_EQ(var(me.clid, "client_input_muted"), 0);
}

TEST(ClientPortSim, RefusalsRaiseWithTheirIds) {
  DesktopClient d;
  // Never authenticated, so its first call meets the refusal given before Auth.
  TVelmoranTS3 stranger("127.0.0.1", d.server.QueryPort(), false);
  TClientVariableResponse vars;
  // std::function lets calls of different shapes share one table with their expected ids.
  const struct {
    const char* name;
    std::function<void()> call;
    int id;
  } cases[] = {
      {"before auth", [&] { stranger.CurrentSCHandlerID(); }, 1796},
      {"wrong key", [&] { stranger.Auth("KEY-2"); }, 256},
      {"no such client to mute", [&] { d.c.ClientMute(999); }, 512},
      {"no such client's variables", [&] { d.c.ClientVariable(999, {"client_nickname"}, vars); }, 512},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      k.call();
      ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, k.id);
    }
  }
  // The variable call was refused, so the record still holds its initial clid.
  EXPECT_EQ(vars.clid, 0) << "a refused command leaves the record as it was";
}

TEST(ClientPortSim, ARegisteredConnectionHearsWhoTalks) {
  DesktopClient d;
  const std::int64_t alice = d.server.FindClient("Alice");
  // This change happens before registering, so it must not show up among the events collected
  // below.
  d.server.SetTalking(alice, true);  // before registering: not heard
  // Registration is for handler 1 only, so the talk change on handler 2 is not delivered either.
  d.c.ClientNotifyRegister(1, "talkstatuschange");
  d.server.SetTalking(alice, false);
  d.server.SetTalking(d.server.FindClient("Zoe", 2), true, 2);  // another handler
  d.server.SetTalking(d.server.FindClient("Bob"), true);
  std::vector<TTalkStatusChangeEvent> heard;
  // One notification may hold several rows, so rows are gathered across notifications until two
  // are heard. Each wait is capped at 30 seconds, and ASSERT ends the test if a wait comes back
  // empty.
  while (heard.size() < 2) {
    const std::optional<TNotification> n = d.c.WaitForEvent(std::chrono::seconds(30));
    ASSERT_TRUE(n) << "no event";
    for (const TTalkStatusChangeEvent& e : EventRows<TTalkStatusChangeEvent>(*n)) heard.push_back(e);
  }
  // The first event heard is the switch to not talking made after registering, not the earlier
  // start.
  EXPECT_EQ(heard[0].clid, alice);
  EXPECT_EQ(heard[0].status, 0);
  EXPECT_EQ(heard[0].schandlerid, 1);
  EXPECT_EQ(heard[1].clid, d.server.FindClient("Bob"));
  EXPECT_EQ(heard[1].status, 1);
}

#endif

}  // namespace
}  // namespace velmoran
