// Channel commands against a loopback fake query port: the lines sent, byte for byte, and
// the records filled from full, partial and refused replies.
#include <gtest/gtest.h>

#include <array>

#include <velmoran/VelmoranTS3A.h>
#include "columns.h"
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::Session;
using testing::SessionOf;
using I64s = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;
using Flags = std::vector<bool>;
using Bytes = std::vector<std::uint8_t>;

// ---- channellist ----

TEST(Channels, ChannelListSendsTheOptionWordsInTheirFixedOrder) {
  // Every call goes to the default bare success line, so only the lines sent are checked here.
  Session s;
  struct Case {
    std::array<bool, 6> on;  // topic flags voice limits icon secondsempty
    const char* line;
  };
  // However the flags are set, the words come out in ChannelList's parameter order: topic, flags,
  // voice, limits, icon, secondsempty.
  const Case cases[] = {
      {{}, "channellist"},
      {{false, false, false, false, false, true}, "channellist -secondsempty"},
      {{false, true, false, true, false, false}, "channellist -flags -limits"},
      {{true, false, true, false, true, false}, "channellist -topic -voice -icon"},
      {{true, true, true, true, true, true}, "channellist -topic -flags -voice -limits -icon -secondsempty"},
  };
  // Received holds every byte, so each expected line carries its LF CR terminator.
  std::string expected;
  for (const Case& k : cases) {
    const auto& o = k.on;
    TChannelListResponse r;
    s.c.ChannelList(o[0], o[1], o[2], o[3], o[4], o[5], r);
    expected += std::string(k.line) + "\n\r";
  }
  EXPECT_EQ(s.server.Received(), expected);
}

TEST(Channels, ChannelListWithoutOptionsFillsOnlyTheFixedColumns) {
  Session s;
  // Three rows split at bars; \s decodes to a space, \p to a bar and \/ to a slash, so
  // "AFK\p\/away" becomes "AFK|/away".
  s.server.On(
      "channellist",
      DataReply("cid=1 pid=0 channel_order=0 channel_name=Default\\sChannel total_clients=2 "
                "channel_needed_subscribe_power=0|"
                "cid=2 pid=1 channel_order=1 channel_name=AFK\\p\\/away total_clients=0 "
                "channel_needed_subscribe_power=10|"
                "cid=3 pid=0 channel_order=1 channel_name=Games total_clients=5 channel_needed_subscribe_power=0"));
  TChannelListResponse r;
  // Option columns are preset to show that ChannelList leaves them alone when their option is off.
  r.channel_topic = {"keep"};
  r.channel_codec = {1, 2};
  r.total_clients_family = {7};
  r.seconds_empty = {7};
  s.c.ChannelList(false, false, false, false, false, false, r);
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
  // Empty option columns stay empty: nothing is added for options not asked for.
  EXPECT_TRUE(r.channel_flag_default.empty());
  EXPECT_TRUE(r.channel_needed_talk_power.empty());
  EXPECT_TRUE(r.channel_icon_id.empty());
  EXPECT_TRUE(r.channel_maxclients.empty());
}

// The option columns of a channel list that hold anything, by name (see FilledColumns).
Texts FilledOptionColumns(const TChannelListResponse& r) {
  // The list follows the option order of the next test's table, so the names come back in the same
  // order as its expected lists.
  return testing::FilledColumns({
      VELMORAN_COLUMN(r, channel_topic),
      VELMORAN_COLUMN(r, channel_flag_default),
      VELMORAN_COLUMN(r, channel_flag_password),
      VELMORAN_COLUMN(r, channel_flag_permanent),
      VELMORAN_COLUMN(r, channel_flag_semi_permanent),
      VELMORAN_COLUMN(r, channel_codec),
      VELMORAN_COLUMN(r, channel_codec_quality),
      VELMORAN_COLUMN(r, channel_needed_talk_power),
      VELMORAN_COLUMN(r, channel_icon_id),
      VELMORAN_COLUMN(r, seconds_empty),
      VELMORAN_COLUMN(r, total_clients_family),
      VELMORAN_COLUMN(r, channel_maxclients),
      VELMORAN_COLUMN(r, channel_maxfamilyclients),
  });
}

// Each option alone fills exactly its own columns, with the one row of the reply.
TEST(Channels, ChannelListEachOptionFillsItsOwnColumns) {
  Session s;
  // Every channellist variant gets one row holding only cid, so each column an option fills gets
  // exactly one entry.
  s.server.Default(DataReply("cid=1"));
  const struct {
    const char* option;
    Texts columns;
  } options[] = {
      // in the order of ChannelList's switches
      {"topic", {"channel_topic"}},
      {"flags",
       {"channel_flag_default", "channel_flag_password", "channel_flag_permanent", "channel_flag_semi_permanent"}},
      {"voice", {"channel_codec", "channel_codec_quality", "channel_needed_talk_power"}},
      {"limits", {"total_clients_family", "channel_maxclients", "channel_maxfamilyclients"}},
      {"icon", {"channel_icon_id"}},
      {"secondsempty", {"seconds_empty"}},
  };
  // Turns on only the option at this index; the table rows follow ChannelList's switches in order.
  for (std::size_t option = 0; option < std::size(options); ++option) {
    std::array<bool, 6> on{};
    on[option] = true;
    TChannelListResponse r;
    s.c.ChannelList(on[0], on[1], on[2], on[3], on[4], on[5], r);
    EXPECT_EQ(FilledOptionColumns(r), options[option].columns) << "option " << options[option].option;
    // The fixed columns cid, total_clients and channel_needed_subscribe_power get one entry each
    // whatever option is on: 1 + 1 + 1 = 3.
    EXPECT_EQ(r.cid.size() + r.total_clients.size() + r.channel_needed_subscribe_power.size(), 3u);
  }
}

TEST(Channels, ChannelListWithEveryOptionFillsEveryColumn) {
  Session s;
  // The second row leaves out many keys, to show what an absent value reads as in each column
  // type.
  s.server.On(
      "channellist",
      DataReply("cid=1 pid=0 channel_order=0 channel_name=Lobby channel_topic=Say\\shi channel_flag_default=1 "
                "channel_flag_password=0 channel_flag_permanent=1 channel_flag_semi_permanent=0 channel_codec=4 "
                "channel_codec_quality=6 channel_needed_talk_power=0 channel_icon_id=-1820348226 "
                "seconds_empty=-1 total_clients_family=3 channel_maxclients=-1 channel_maxfamilyclients=-1 "
                "total_clients=2 channel_needed_subscribe_power=0|"
                "cid=4 pid=1 channel_order=1 channel_name=Odd channel_flag_default=2 channel_codec=300 "
                "channel_codec_quality=10 seconds_empty=3600 channel_maxclients=8 total_clients=0"));
  TChannelListResponse r;
  s.c.ChannelList(true, true, true, true, true, true, r);
  EXPECT_EQ(r.cid, (I64s{1, 4}));
  // An absent text value reads as an empty string.
  EXPECT_EQ(r.channel_topic, (Texts{"Say hi", ""}));
  EXPECT_EQ(r.channel_flag_default, (Flags{true, false}));  // only 1 is true
  EXPECT_EQ(r.channel_flag_password, (Flags{false, false}));
  EXPECT_EQ(r.channel_flag_permanent, (Flags{true, false}));
  EXPECT_EQ(r.channel_flag_semi_permanent, (Flags{false, false}));
  EXPECT_EQ(r.channel_codec, (Bytes{4, 44}));  // the low 8 bits of 300
  EXPECT_EQ(r.channel_codec_quality, (Bytes{6, 10}));
  // Absent from row 2, so it reads -1, as do total_clients_family, channel_maxfamilyclients and
  // channel_needed_subscribe_power there.
  EXPECT_EQ(r.channel_needed_talk_power, (I64s{0, -1}));
  EXPECT_EQ(r.channel_icon_id, (I64s{-1820348226, -1}));
  EXPECT_EQ(r.seconds_empty, (I64s{-1, 3600}));
  EXPECT_EQ(r.total_clients_family, (I64s{3, -1}));
  EXPECT_EQ(r.channel_maxclients, (I64s{-1, 8}));
  EXPECT_EQ(r.channel_maxfamilyclients, (I64s{-1, -1}));
  EXPECT_EQ(r.total_clients, (I64s{2, 0}));
  EXPECT_EQ(r.channel_needed_subscribe_power, (I64s{0, -1}));
}

TEST(Channels, ChannelListRowsOfEmptyAndSparseReplies) {
  Session s;
  TChannelListResponse r;
  r.cid = {1, 2};
  r.channel_codec = {9};
  // An empty data line yields no rows: columns are cleared, not kept.
  s.server.On("channellist -voice", DataReply(""));
  s.c.ChannelList(false, false, true, false, false, false, r);
  EXPECT_TRUE(r.cid.empty());
  EXPECT_TRUE(r.channel_codec.empty());
  EXPECT_TRUE(r.total_clients.empty());

  // The double bar makes an empty middle row, whose cid reads -1.
  s.server.On("channellist -voice", DataReply("cid=1||cid=3"));
  s.c.ChannelList(false, false, true, false, false, false, r);
  EXPECT_EQ(r.cid, (I64s{1, -1, 3}));
  EXPECT_EQ(r.channel_codec, (Bytes{255, 255, 255}));  // absent
}

// ---- channelinfo and channelfind ----

TEST(Channels, ChannelInfoFillsEveryField) {
  Session s;
  // Keys without = (channel_security_salt, channel_banner_gfx_url) read as empty; \/ and \n decode
  // to a slash and a line break.
  s.server.On("channelinfo cid=4",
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
  s.c.ChannelInfo(4, r);
  // The command line is exactly "channelinfo cid=4", nothing more.
  EXPECT_EQ(s.server.Received(), "channelinfo cid=4\n\r");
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
TEST(Channels, ChannelInfoPartialAndSeveralRows) {
  Session s;
  // Codec 300 keeps its low 8 bits, 44; absent fields are overwritten with 255 for byte fields, -1
  // for integers, false and empty text, as the presets below show.
  s.server.On("channelinfo cid=1", DataReply("pid=0 channel_name=Lobby channel_codec=300"));
  s.server.On("channelinfo cid=2", DataReply("pid=0 channel_name=A|pid=1 channel_name=B channel_order=5"));
  TChannelInfoResponse r;
  r.channel_icon_id = 7;
  r.channel_flag_default = true;
  r.channel_topic = "old";
  s.c.ChannelInfo(1, r);
  EXPECT_EQ(r.channel_name, "Lobby");
  EXPECT_EQ(r.channel_codec, 44);
  EXPECT_EQ(r.channel_codec_quality, 255);
  EXPECT_EQ(r.channel_icon_id, -1);
  EXPECT_FALSE(r.channel_flag_default);
  EXPECT_EQ(r.channel_topic, "");

  s.c.ChannelInfo(2, r);  // first occurrence; a row's last value runs on through the bar
  EXPECT_EQ(r.pid, 0);
  EXPECT_EQ(r.channel_name, "A|pid=1");
  // channel_order=5 is still found, although it follows the bar.
  EXPECT_EQ(r.channel_order, 5);
}

TEST(Channels, ChannelFindSendsThePatternEvenWhenEmpty) {
  Session s;
  // An empty pattern still sends "pattern=" with nothing after it.
  s.server.On("channelfind pattern=", DataReply("cid=1 channel_name=Lobby|cid=4 channel_name=Games\\s&\\sMore"));
  s.server.On("channelfind pattern=a\\sb\\pc", DataReply("cid=9 channel_name=a\\sb\\pc"));
  TChannelFindResponse r;
  // The three preset ids are replaced, not added to.
  r.cid = {5, 5, 5};
  s.c.ChannelFind("", r);
  EXPECT_EQ(r.cid, (I64s{1, 4}));
  EXPECT_EQ(r.channel_name, (Texts{"Lobby", "Games & More"}));
  // The space and bar in the pattern go out escaped as \s and \p.
  s.c.ChannelFind("a b|c", r);
  EXPECT_EQ(r.cid, I64s{9});
  EXPECT_EQ(r.channel_name, Texts{"a b|c"});
  EXPECT_EQ(s.server.Received(), "channelfind pattern=\n\rchannelfind pattern=a\\sb\\pc\n\r");
}

// ---- channel management ----

TEST(Channels, MoveAndDeleteLines) {
  Session s;
  // Of the orders 0, 3, -1 and INT64_MIN only 3 appears as order=; the others give the bare move
  // line.
  s.c.ChannelMove(5, 0, 0);
  s.c.ChannelMove(5, 0, 3);
  s.c.ChannelMove(5, 0, -1);
  s.c.ChannelMove(5, 2, INT64_MIN);
  // force goes out as 0 or 1, and the negative cid is sent as given.
  s.c.ChannelDelete(5, false);
  s.c.ChannelDelete(-2, true);
  EXPECT_EQ(s.server.Received(),
            "channelmove cid=5 cpid=0\n\r"
            "channelmove cid=5 cpid=0 order=3\n\r"
            "channelmove cid=5 cpid=0\n\r"
            "channelmove cid=5 cpid=2\n\r"
            "channeldelete cid=5 force=0\n\r"
            "channeldelete cid=-2 force=1\n\r");
}

TEST(Channels, ChannelCreateSendsTheNameFirstAndReadsTheNewId) {
  Session s;
  // The three queued replies answer the first three creates in order; the later creates get the
  // default success line.
  s.server.Queue(DataReply("cid=12"));
  s.server.Queue(DataReply("cid=13"));
  s.server.Queue(testing::OkReply());
  std::int64_t cid = 0;
  s.c.ChannelCreate("My Channel", Texts{}, Texts{}, cid);
  EXPECT_EQ(cid, 12);
  s.c.ChannelCreate("A", Texts{"channel_topic", "channel_flag_permanent"}, Texts{"hello world", "1"}, cid);
  EXPECT_EQ(cid, 13);
  s.c.ChannelCreate("B", Texts{}, Texts{}, cid);
  EXPECT_EQ(cid, -1);  // no id in the reply
  // The short forms give no id back to the caller.
  s.c.ChannelCreate("My Channel");
  s.c.ChannelCreate("A", "channel_topic", "hello world", 0);
  s.c.ChannelCreate("A", "channel_topic", "hello world", 77);  // the last argument changes nothing
  EXPECT_EQ(s.server.Received(),
            "channelcreate channel_name=My\\sChannel\n\r"
            "channelcreate channel_name=A channel_topic=hello\\sworld channel_flag_permanent=1\n\r"
            "channelcreate channel_name=B\n\r"
            "channelcreate channel_name=My\\sChannel\n\r"
            "channelcreate channel_name=A channel_topic=hello\\sworld\n\r"
            "channelcreate channel_name=A channel_topic=hello\\sworld\n\r");
}

TEST(Channels, ChannelEditLines) {
  Session s;
  // Empty property lists send just the cid.
  s.c.ChannelEdit(5, Texts{}, Texts{});
  // Values are escaped: a slash becomes \/ and a space \s.
  s.c.ChannelEdit(5, "channel_topic", "a/b c");
  s.c.ChannelEdit(5, Texts{"channel_name", "channel_maxclients"}, Texts{"x|y", "-1"});
  EXPECT_EQ(s.server.Received(),
            "channeledit cid=5\n\r"
            "channeledit cid=5 channel_topic=a\\/b\\sc\n\r"
            "channeledit cid=5 channel_name=x\\py channel_maxclients=-1\n\r");
}

// The short forms of channelcreate go through the full form, so one override covers all.
struct CreateRecording : TVelmoranTS3 {
  using TVelmoranTS3::ChannelCreate;
  using TVelmoranTS3::TVelmoranTS3;
  std::vector<std::string> calls;
  // Logs the name and property count, then forwards, so the command still reaches the server.
  void ChannelCreate(const std::string& channel_name, const Texts& names, const Texts& values,
                     std::int64_t& cid) override {
    calls.push_back(channel_name + " " + std::to_string(names.size()));
    TVelmoranTS3::ChannelCreate(channel_name, names, values, cid);
  }
};

TEST(ChannelsOverride, ShortCreateFormsCallTheFullForm) {
  SessionOf<CreateRecording> s;
  s.server.Default(DataReply("cid=12"));
  s.c.ChannelCreate("A");
  s.c.ChannelCreate("B", "channel_topic", "t", 5);
  // "A 0" and "B 1": the short forms pass zero or one property to the full form.
  EXPECT_EQ(s.c.calls, (Texts{"A 0", "B 1"}));
}

TEST(Channels, PropertySettersRejectBadNamesAndUnequalArrays) {
  Session s;
  std::int64_t cid = 42;
  // Names with a space, =, bar, backslash, line break or control byte are each refused, since any
  // of these could change how the sent line is split.
  for (const std::string bad : {"a b", "a=b", "a|b", "a\\b", "a\n\rchanneldelete", "a\x01"}) {
    EXPECT_THROW(s.c.ChannelCreate("x", Texts{"channel_topic", bad}, Texts{"1", "2"}, cid), std::invalid_argument);
    EXPECT_THROW(s.c.ChannelCreate("x", bad, "1", 0), std::invalid_argument);
    EXPECT_THROW(s.c.ChannelEdit(1, bad, "1"), std::invalid_argument);
    EXPECT_THROW(s.c.ChannelEdit(1, Texts{bad}, Texts{"1"}), std::invalid_argument);
  }
  // Unequal name and value counts are refused as well.
  EXPECT_THROW(s.c.ChannelCreate("x", Texts{"channel_topic"}, Texts{}, cid), std::invalid_argument);
  EXPECT_THROW(s.c.ChannelCreate("x", Texts{}, Texts{"1"}, cid), std::invalid_argument);
  EXPECT_THROW(s.c.ChannelEdit(1, Texts{"channel_topic", "channel_name"}, Texts{"1"}), std::invalid_argument);
  // cid keeps its value: refused calls do not touch the output.
  EXPECT_EQ(cid, 42);

  s.c.ChannelDelete(3, false);  // the connection is still in step
  // Only the delete reached the server: none of the refused calls sent a byte.
  EXPECT_EQ(s.server.Received(), "channeldelete cid=3 force=0\n\r");
}

TEST(Channels, RefusedCommandsRaiseAndLeaveEverythingAsPassed) {
  Session s;
  // Every command is answered with error id 768, so each call must throw TTS3Error.
  s.server.Default(ErrorReply(768, "invalid\\schannelID"));
  TChannelListResponse list;
  list.cid = {1};
  TChannelInfoResponse info;
  info.pid = 42;
  info.channel_codec = 3;
  TChannelFindResponse find;
  find.channel_name = {"keep"};
  std::int64_t cid = 42;

  EXPECT_THROW(s.c.ChannelList(true, true, true, true, true, true, list), TTS3Error);
  EXPECT_THROW(s.c.ChannelInfo(1, info), TTS3Error);
  EXPECT_THROW(s.c.ChannelFind("x", find), TTS3Error);
  EXPECT_THROW(s.c.ChannelCreate("x", Texts{}, Texts{}, cid), TTS3Error);
  EXPECT_THROW(s.c.ChannelCreate("x"), TTS3Error);
  EXPECT_THROW(s.c.ChannelCreate("x", "channel_topic", "t", 0), TTS3Error);
  EXPECT_THROW(s.c.ChannelMove(1, 0, 0), TTS3Error);
  EXPECT_THROW(s.c.ChannelDelete(1, true), TTS3Error);
  EXPECT_THROW(s.c.ChannelEdit(1, "channel_topic", "t"), TTS3Error);
  EXPECT_THROW(s.c.ChannelEdit(1, Texts{"channel_topic"}, Texts{"t"}), TTS3Error);

  // Refused calls leave outputs as passed: preset values survive and columns that were empty stay
  // empty.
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
