// Custom properties, plugin commands and the desktop client's own commands against a
// loopback fake query port.
#include <gtest/gtest.h>

#include <type_traits>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using Lines = std::vector<std::string>;

using testing::Session;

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

TEST(CustomProperties, SearchRows) {
  Session s;
  s.server.On("customsearch", DataReply("cldbid=5 ident=forum_id value=12|cldbid=9 ident=forum_id value=a\\pb"));
  TCustomSearchResponse r;
  s.c.CustomSearch("forum_id", "%", r);
  EXPECT_EQ(r.cldbid, (std::vector<std::int64_t>{5, 9}));
  EXPECT_EQ(r.ident, (Lines{"forum_id", "forum_id"}));
  EXPECT_EQ(r.value, (Lines{"12", "a|b"}));
}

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
  s.c.CustomInfo(6, r);
  EXPECT_EQ(r.cldbid, -1);
  EXPECT_TRUE(r.ident.empty());
  EXPECT_TRUE(r.value.empty());
}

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
    Session s;
    s.server.On(k.word, DataReply("some=data"));  // read by nobody
    (s.c.*k.method)();
    EXPECT_EQ(s.server.Received(), std::string(k.word) + "\n\r");

    s.server.On(k.word, ErrorReply(256, "command\\snot\\sfound"));
    try {
      (s.c.*k.method)();
      ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, 256);
      EXPECT_EQ(e.Error.command_name, k.word);
    }
  }
}

TEST(ClientQuery, RefusedCommandsLeaveRecordsAsPassed) {
  Session s;
  s.server.Default(ErrorReply(2568, "insufficient\\sclient\\spermissions"));
  TCustomSearchResponse search;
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
  EXPECT_THROW(s.c.PluginCmd("test", "", 1), TTS3Error);
}

// The names of codes.h go where the numbers went, and compare with what replies carry.
TEST(Codes, NamedNumbersGoOutAsTheirNumbers) {
  Session s;
  s.c.SendTextMessage(kTextClient, 5, "hi");
  s.c.SendTextMessage(kTextChannel, 0, "hi");
  s.c.SendTextMessage(kTextServer, 0, "hi");
  s.c.ClientKick(7, kKickFromChannel, "");
  s.c.ClientKick(7, kKickFromServer, "bye");
  EXPECT_EQ(s.server.Lines(), (Lines{"sendtextmessage targetmode=1 target=5 msg=hi",
                                     "sendtextmessage targetmode=2 target=0 msg=hi",
                                     "sendtextmessage targetmode=3 target=0 msg=hi",
                                     "clientkick reasonid=4 clid=7", "clientkick reasonid=5 reasonmsg=bye clid=7"}));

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
  static_assert(std::is_same_v<TPrivilegeKeyListResponse, TPrivelegeKeyListResponse>);
}

}  // namespace
}  // namespace velmoran
