// Channel commands against a loopback fake query port: the lines sent, byte for byte, and
// the records filled from full, partial and refused replies.
#include <gtest/gtest.h>

#include <array>

#include <velmoran/VelmoranTS3A.h>
#include "fake_query_server.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::FakeQueryServer;
using I64s = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;
using Flags = std::vector<bool>;
using Bytes = std::vector<std::uint8_t>;

class Channels : public ::testing::Test {
 protected:
  FakeQueryServer server;
  TVelmoranTS3 c{"127.0.0.1", server.port(), false};
};

// ---- channellist ----

TEST_F(Channels, ChannelListSendsTheOptionWordsInTheirFixedOrder) {
  struct Case {
    std::array<bool, 6> on;  // topic flags voice limits icon secondsempty
    const char* line;
  };
  const Case cases[] = {
      {{}, "channellist"},
      {{false, false, false, false, false, true}, "channellist -secondsempty"},
      {{false, true, false, true, false, false}, "channellist -flags -limits"},
      {{true, false, true, false, true, false}, "channellist -topic -voice -icon"},
      {{true, true, true, true, true, true}, "channellist -topic -flags -voice -limits -icon -secondsempty"},
  };
  std::string expected;
  for (const Case& k : cases) {
    const auto& o = k.on;
    TChannelListResponse r;
    c.ChannelList(o[0], o[1], o[2], o[3], o[4], o[5], r);
    expected += std::string(k.line) + "\n\r";
  }
  EXPECT_EQ(server.Received(), expected);
}

TEST_F(Channels, ChannelListWithoutOptionsFillsOnlyTheFixedColumns) {
  server.On("channellist",
            DataReply("cid=1 pid=0 channel_order=0 channel_name=Default\\sChannel total_clients=2 "
                      "channel_needed_subscribe_power=0|"
                      "cid=2 pid=1 channel_order=1 channel_name=AFK\\p\\/away total_clients=0 "
                      "channel_needed_subscribe_power=10|"
                      "cid=3 pid=0 channel_order=1 channel_name=Games total_clients=5 channel_needed_subscribe_power=0"));
  TChannelListResponse r;
  r.channel_topic = {"keep"};
  r.channel_codec = {1, 2};
  r.total_clients_family = {7};
  r.seconds_empty = {7};
  c.ChannelList(false, false, false, false, false, false, r);
  EXPECT_EQ(r.cid, (I64s{1, 2, 3}));
  EXPECT_EQ(r.pid, (I64s{0, 1, 0}));
  EXPECT_EQ(r.channel_order, (I64s{0, 1, 1}));
  EXPECT_EQ(r.channel_name, (Texts{"Default Channel", "AFK|/away", "Games"}));
  EXPECT_EQ(r.total_clients, (I64s{2, 0, 5}));
  EXPECT_EQ(r.channel_needed_subscribe_power, (I64s{0, 10, 0}));
  // Not requested: as the caller left them.
  EXPECT_EQ(r.channel_topic, Texts{"keep"});
  EXPECT_EQ(r.channel_codec, (Bytes{1, 2}));
  EXPECT_EQ(r.total_clients_family, I64s{7});
  EXPECT_EQ(r.seconds_empty, I64s{7});
  EXPECT_TRUE(r.channel_flag_default.empty());
  EXPECT_TRUE(r.channel_needed_talk_power.empty());
  EXPECT_TRUE(r.channel_icon_id.empty());
  EXPECT_TRUE(r.channel_maxclients.empty());
}

// Each option alone resizes exactly its own columns (1 where filled from the one row).
TEST_F(Channels, ChannelListEachOptionFillsItsOwnColumns) {
  server.Default(DataReply("cid=1"));
  const char* expected[] = {
      // topic, 4 flags, codec, quality, talk power, icon, seconds empty, 3 limits
      "1000000000000",  // topic
      "0111100000000",  // flags
      "0000011100000",  // voice
      "0000000000111",  // limits
      "0000000010000",  // icon
      "0000000001000",  // secondsempty
  };
  for (int option = 0; option < 6; ++option) {
    std::array<bool, 6> on{};
    on[option] = true;
    TChannelListResponse r;
    c.ChannelList(on[0], on[1], on[2], on[3], on[4], on[5], r);
    const std::size_t sizes[] = {r.channel_topic.size(), r.channel_flag_default.size(),
                                 r.channel_flag_password.size(), r.channel_flag_permanent.size(),
                                 r.channel_flag_semi_permanent.size(), r.channel_codec.size(),
                                 r.channel_codec_quality.size(), r.channel_needed_talk_power.size(),
                                 r.channel_icon_id.size(), r.seconds_empty.size(), r.total_clients_family.size(),
                                 r.channel_maxclients.size(), r.channel_maxfamilyclients.size()};
    std::string filled;
    for (const std::size_t n : sizes) filled += static_cast<char>('0' + n);
    EXPECT_EQ(filled, expected[option]) << "option " << option;
    EXPECT_EQ(r.cid.size() + r.total_clients.size() + r.channel_needed_subscribe_power.size(), 3u);
  }
}

TEST_F(Channels, ChannelListWithEveryOptionFillsEveryColumn) {
  server.On("channellist",
            DataReply("cid=1 pid=0 channel_order=0 channel_name=Lobby channel_topic=Say\\shi channel_flag_default=1 "
                      "channel_flag_password=0 channel_flag_permanent=1 channel_flag_semi_permanent=0 channel_codec=4 "
                      "channel_codec_quality=6 channel_needed_talk_power=0 channel_icon_id=-1820348226 "
                      "seconds_empty=-1 total_clients_family=3 channel_maxclients=-1 channel_maxfamilyclients=-1 "
                      "total_clients=2 channel_needed_subscribe_power=0|"
                      "cid=4 pid=1 channel_order=1 channel_name=Odd channel_flag_default=2 channel_codec=300 "
                      "channel_codec_quality=10 seconds_empty=3600 channel_maxclients=8 total_clients=0"));
  TChannelListResponse r;
  c.ChannelList(true, true, true, true, true, true, r);
  EXPECT_EQ(r.cid, (I64s{1, 4}));
  EXPECT_EQ(r.channel_topic, (Texts{"Say hi", ""}));
  EXPECT_EQ(r.channel_flag_default, (Flags{true, false}));  // only 1 is true
  EXPECT_EQ(r.channel_flag_password, (Flags{false, false}));
  EXPECT_EQ(r.channel_flag_permanent, (Flags{true, false}));
  EXPECT_EQ(r.channel_flag_semi_permanent, (Flags{false, false}));
  EXPECT_EQ(r.channel_codec, (Bytes{4, 44}));  // the low 8 bits of 300
  EXPECT_EQ(r.channel_codec_quality, (Bytes{6, 10}));
  EXPECT_EQ(r.channel_needed_talk_power, (I64s{0, -1}));
  EXPECT_EQ(r.channel_icon_id, (I64s{-1820348226, -1}));
  EXPECT_EQ(r.seconds_empty, (I64s{-1, 3600}));
  EXPECT_EQ(r.total_clients_family, (I64s{3, -1}));
  EXPECT_EQ(r.channel_maxclients, (I64s{-1, 8}));
  EXPECT_EQ(r.channel_maxfamilyclients, (I64s{-1, -1}));
  EXPECT_EQ(r.total_clients, (I64s{2, 0}));
  EXPECT_EQ(r.channel_needed_subscribe_power, (I64s{0, -1}));
}

TEST_F(Channels, ChannelListRowsOfEmptyAndSparseReplies) {
  TChannelListResponse r;
  r.cid = {1, 2};
  r.channel_codec = {9};
  server.On("channellist -voice", DataReply(""));
  c.ChannelList(false, false, true, false, false, false, r);
  EXPECT_TRUE(r.cid.empty());
  EXPECT_TRUE(r.channel_codec.empty());
  EXPECT_TRUE(r.total_clients.empty());

  server.On("channellist -voice", DataReply("cid=1||cid=3"));
  c.ChannelList(false, false, true, false, false, false, r);
  EXPECT_EQ(r.cid, (I64s{1, -1, 3}));
  EXPECT_EQ(r.channel_codec, (Bytes{255, 255, 255}));  // absent
}

// ---- channelinfo and channelfind ----

TEST_F(Channels, ChannelInfoFillsEveryField) {
  server.On("channelinfo cid=4",
            DataReply("pid=1 channel_name=Games\\s&\\sMore channel_topic=t channel_description=[b]Hi[\\/b]\\nthere "
                      "channel_password=Hash\\/= channel_codec=4 channel_codec_quality=6 channel_maxclients=-1 "
                      "channel_maxfamilyclients=25 channel_order=2 channel_flag_permanent=1 "
                      "channel_flag_semi_permanent=0 channel_flag_default=0 channel_flag_password=1 "
                      "channel_codec_latency_factor=1 channel_codec_is_unencrypted=1 channel_security_salt "
                      "channel_delete_delay=30 channel_unique_identifier=2c5f channel_flag_maxclients_unlimited=1 "
                      "channel_flag_maxfamilyclients_unlimited=0 channel_flag_maxfamilyclients_inherited=1 "
                      "channel_filepath=files\\/virtualserver_1\\/channel_4 channel_needed_talk_power=15 "
                      "channel_forced_silence=0 channel_name_phonetic=games channel_icon_id=-1820348226 "
                      "channel_banner_gfx_url channel_flag_private=1 seconds_empty=120"));
  TChannelInfoResponse r;
  c.ChannelInfo(4, r);
  EXPECT_EQ(server.Received(), "channelinfo cid=4\n\r");
  EXPECT_EQ(r.pid, 1);
  EXPECT_EQ(r.channel_name, "Games & More");
  EXPECT_EQ(r.channel_topic, "t");
  EXPECT_EQ(r.channel_description, "[b]Hi[/b]\nthere");
  EXPECT_EQ(r.channel_password, "Hash/=");
  EXPECT_EQ(r.channel_codec, 4);
  EXPECT_EQ(r.channel_codec_quality, 6);
  EXPECT_EQ(r.channel_maxclients, -1);
  EXPECT_EQ(r.channel_maxfamilyclients, 25);
  EXPECT_EQ(r.channel_order, 2);
  EXPECT_TRUE(r.channel_flag_permanent);
  EXPECT_FALSE(r.channel_flag_semi_permanent);
  EXPECT_FALSE(r.channel_flag_default);
  EXPECT_TRUE(r.channel_flag_password);
  EXPECT_EQ(r.channel_codec_latency_factor, 1);
  EXPECT_TRUE(r.channel_codec_is_unencrypted);
  EXPECT_EQ(r.channel_security_salt, "");
  EXPECT_EQ(r.channel_delete_delay, 30);
  EXPECT_TRUE(r.channel_flag_maxclients_unlimited);
  EXPECT_FALSE(r.channel_flag_maxfamilyclients_unlimited);
  EXPECT_TRUE(r.channel_flag_maxfamilyclients_inherited);
  EXPECT_EQ(r.channel_filepath, "files/virtualserver_1/channel_4");
  EXPECT_EQ(r.channel_needed_talk_power, 15);
  EXPECT_FALSE(r.channel_forced_silence);
  EXPECT_EQ(r.channel_name_phonetic, "games");
  EXPECT_EQ(r.channel_icon_id, -1820348226);
  EXPECT_TRUE(r.channel_flag_private);
  EXPECT_EQ(r.seconds_empty, 120);
}

// Every field is written, so what the reply lacks overwrites the caller's values.
TEST_F(Channels, ChannelInfoPartialAndSeveralRows) {
  server.On("channelinfo cid=1", DataReply("pid=0 channel_name=Lobby channel_codec=300"));
  server.On("channelinfo cid=2", DataReply("pid=0 channel_name=A|pid=1 channel_name=B channel_order=5"));
  TChannelInfoResponse r;
  r.channel_icon_id = 7;
  r.channel_flag_default = true;
  r.channel_topic = "old";
  c.ChannelInfo(1, r);
  EXPECT_EQ(r.channel_name, "Lobby");
  EXPECT_EQ(r.channel_codec, 44);
  EXPECT_EQ(r.channel_codec_quality, 255);
  EXPECT_EQ(r.channel_icon_id, -1);
  EXPECT_FALSE(r.channel_flag_default);
  EXPECT_EQ(r.channel_topic, "");

  c.ChannelInfo(2, r);  // first occurrence; a row's last value runs on through the bar
  EXPECT_EQ(r.pid, 0);
  EXPECT_EQ(r.channel_name, "A|pid=1");
  EXPECT_EQ(r.channel_order, 5);
}

TEST_F(Channels, ChannelFindSendsThePatternEvenWhenEmpty) {
  server.On("channelfind pattern=", DataReply("cid=1 channel_name=Lobby|cid=4 channel_name=Games\\s&\\sMore"));
  server.On("channelfind pattern=a\\sb\\pc", DataReply("cid=9 channel_name=a\\sb\\pc"));
  TChannelFindResponse r;
  r.cid = {5, 5, 5};
  c.ChannelFind("", r);
  EXPECT_EQ(r.cid, (I64s{1, 4}));
  EXPECT_EQ(r.channel_name, (Texts{"Lobby", "Games & More"}));
  c.ChannelFind("a b|c", r);
  EXPECT_EQ(r.cid, I64s{9});
  EXPECT_EQ(r.channel_name, Texts{"a b|c"});
  EXPECT_EQ(server.Received(), "channelfind pattern=\n\rchannelfind pattern=a\\sb\\pc\n\r");
}

// ---- channel management ----

TEST_F(Channels, MoveAndDeleteLines) {
  c.ChannelMove(5, 0, 0);
  c.ChannelMove(5, 0, 3);
  c.ChannelMove(5, 0, -1);
  c.ChannelMove(5, 2, INT64_MIN);
  c.ChannelDelete(5, false);
  c.ChannelDelete(-2, true);
  EXPECT_EQ(server.Received(),
            "channelmove cid=5 cpid=0\n\r"
            "channelmove cid=5 cpid=0 order=3\n\r"
            "channelmove cid=5 cpid=0\n\r"
            "channelmove cid=5 cpid=2\n\r"
            "channeldelete cid=5 force=0\n\r"
            "channeldelete cid=-2 force=1\n\r");
}

TEST_F(Channels, ChannelCreateSendsTheNameFirstAndReadsTheNewId) {
  server.Queue(DataReply("cid=12"));
  server.Queue(DataReply("cid=13"));
  server.Queue(testing::OkReply());
  std::int64_t cid = 0;
  c.ChannelCreate("My Channel", Texts{}, Texts{}, cid);
  EXPECT_EQ(cid, 12);
  c.ChannelCreate("A", Texts{"channel_topic", "channel_flag_permanent"}, Texts{"hello world", "1"}, cid);
  EXPECT_EQ(cid, 13);
  c.ChannelCreate("B", Texts{}, Texts{}, cid);
  EXPECT_EQ(cid, -1);  // no id in the reply
  c.ChannelCreate("My Channel");
  c.ChannelCreate("A", "channel_topic", "hello world", 0);
  c.ChannelCreate("A", "channel_topic", "hello world", 77);  // the last argument changes nothing
  EXPECT_EQ(server.Received(),
            "channelcreate channel_name=My\\sChannel\n\r"
            "channelcreate channel_name=A channel_topic=hello\\sworld channel_flag_permanent=1\n\r"
            "channelcreate channel_name=B\n\r"
            "channelcreate channel_name=My\\sChannel\n\r"
            "channelcreate channel_name=A channel_topic=hello\\sworld\n\r"
            "channelcreate channel_name=A channel_topic=hello\\sworld\n\r");
}

TEST_F(Channels, ChannelEditLines) {
  c.ChannelEdit(5, Texts{}, Texts{});
  c.ChannelEdit(5, "channel_topic", "a/b c");
  c.ChannelEdit(5, Texts{"channel_name", "channel_maxclients"}, Texts{"x|y", "-1"});
  EXPECT_EQ(server.Received(),
            "channeledit cid=5\n\r"
            "channeledit cid=5 channel_topic=a\\/b\\sc\n\r"
            "channeledit cid=5 channel_name=x\\py channel_maxclients=-1\n\r");
}

// The short forms of channelcreate go through the full form, so one override covers all.
TEST(ChannelsOverride, ShortCreateFormsCallTheFullForm) {
  struct Recording : TVelmoranTS3 {
    using TVelmoranTS3::TVelmoranTS3;
    using TVelmoranTS3::ChannelCreate;
    std::vector<std::string> calls;
    void ChannelCreate(const std::string& channel_name, const Texts& names, const Texts& values,
                       std::int64_t& cid) override {
      calls.push_back(channel_name + " " + std::to_string(names.size()));
      TVelmoranTS3::ChannelCreate(channel_name, names, values, cid);
    }
  };
  FakeQueryServer server;
  server.Default(DataReply("cid=12"));
  Recording c("127.0.0.1", server.port(), false);
  c.ChannelCreate("A");
  c.ChannelCreate("B", "channel_topic", "t", 5);
  EXPECT_EQ(c.calls, (Texts{"A 0", "B 1"}));
}

TEST_F(Channels, PropertySettersRejectBadNamesAndUnequalArrays) {
  std::int64_t cid = 42;
  for (const std::string bad : {"a b", "a=b", "a|b", "a\\b", "a\n\rchanneldelete", "a\x01"}) {
    EXPECT_THROW(c.ChannelCreate("x", Texts{"channel_topic", bad}, Texts{"1", "2"}, cid), std::invalid_argument);
    EXPECT_THROW(c.ChannelCreate("x", bad, "1", 0), std::invalid_argument);
    EXPECT_THROW(c.ChannelEdit(1, bad, "1"), std::invalid_argument);
    EXPECT_THROW(c.ChannelEdit(1, Texts{bad}, Texts{"1"}), std::invalid_argument);
  }
  EXPECT_THROW(c.ChannelCreate("x", Texts{"channel_topic"}, Texts{}, cid), std::invalid_argument);
  EXPECT_THROW(c.ChannelCreate("x", Texts{}, Texts{"1"}, cid), std::invalid_argument);
  EXPECT_THROW(c.ChannelEdit(1, Texts{"channel_topic", "channel_name"}, Texts{"1"}), std::invalid_argument);
  EXPECT_EQ(cid, 42);

  c.ChannelDelete(3, false);  // the connection is still in step
  EXPECT_EQ(server.Received(), "channeldelete cid=3 force=0\n\r");
}

TEST_F(Channels, RefusedCommandsRaiseAndLeaveEverythingAsPassed) {
  server.Default(ErrorReply(768, "invalid\\schannelID"));
  TChannelListResponse list;
  list.cid = {1};
  TChannelInfoResponse info;
  info.pid = 42;
  info.channel_codec = 3;
  TChannelFindResponse find;
  find.channel_name = {"keep"};
  std::int64_t cid = 42;

  EXPECT_THROW(c.ChannelList(true, true, true, true, true, true, list), TTS3Error);
  EXPECT_THROW(c.ChannelInfo(1, info), TTS3Error);
  EXPECT_THROW(c.ChannelFind("x", find), TTS3Error);
  EXPECT_THROW(c.ChannelCreate("x", Texts{}, Texts{}, cid), TTS3Error);
  EXPECT_THROW(c.ChannelCreate("x"), TTS3Error);
  EXPECT_THROW(c.ChannelCreate("x", "channel_topic", "t", 0), TTS3Error);
  EXPECT_THROW(c.ChannelMove(1, 0, 0), TTS3Error);
  EXPECT_THROW(c.ChannelDelete(1, true), TTS3Error);
  EXPECT_THROW(c.ChannelEdit(1, "channel_topic", "t"), TTS3Error);
  EXPECT_THROW(c.ChannelEdit(1, Texts{"channel_topic"}, Texts{"t"}), TTS3Error);

  EXPECT_EQ(list.cid, I64s{1});
  EXPECT_TRUE(list.channel_topic.empty());
  EXPECT_TRUE(list.total_clients.empty());
  EXPECT_EQ(info.pid, 42);
  EXPECT_EQ(info.channel_codec, 3);
  EXPECT_EQ(find.channel_name, Texts{"keep"});
  EXPECT_TRUE(find.cid.empty());
  EXPECT_EQ(cid, 42);
}

}  // namespace
}  // namespace velmoran
