// Client commands against a loopback fake query port: the lines sent, byte for byte, and
// the records filled from full, partial and malformed replies.
#include <gtest/gtest.h>

#include <array>
#include <functional>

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

// ---- clientlist ----

TEST(Clients, ClientListSendsTheOptionWordsInTheirFixedOrder) {
  Session s;
  // The ten flags follow ClientList's argument order, as the trailing comment lists them.
  struct Case {
    std::array<bool, 10> on;  // uid away voice times groups info icon country ip badges
    const char* line;
  };
  // Whatever mix of flags is set, the option words come out in one fixed order. With no flags at
  // all, the bare command is sent.
  const Case cases[] = {
      {{}, "clientlist"},
      {{true}, "clientlist -uid"},
      {{false, false, true, false, false, false, false, true, false, true}, "clientlist -voice -country -badges"},
      {{false, true, false, true, true, true, true, false, true, false},
       "clientlist -away -times -groups -info -icon -ip"},
      {{true, true, true, true, true, true, true, true, true, true},
       "clientlist -uid -away -voice -times -groups -info -icon -country -ip -badges"},
  };
  // Lines accumulate so that one comparison at the end checks every call and the "\n\r" after
  // each.
  std::string expected;
  for (const Case& k : cases) {
    const auto& o = k.on;
    TClientListResponse r;
    s.c.ClientList(o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], r);
    expected += std::string(k.line) + "\n\r";
  }
  EXPECT_EQ(s.server.Received(), expected);
}

TEST(Clients, ClientListWithUidFillsOnlyTheFixedColumnsAndTheUid) {
  Session s;
  // A uid-only reply carries the five fixed columns plus the unique identifier. "\/" and "\p" must
  // come back as "/" and "|".
  s.server.On("clientlist -uid",
              DataReply("clid=1 cid=1 client_database_id=1 client_nickname=serveradmin client_type=1 "
                        "client_unique_identifier=serveradmin|"
                        "clid=5 cid=2 client_database_id=12 client_nickname=Anna\\sB\\p2 client_type=0 "
                        "client_unique_identifier=P5H2hrN6+gpQI4n\\/dXp3p17vtY0="));
  TClientListResponse r;
  // Unrequested columns are seeded, some with a length that does not match the two reply rows.
  // This shows they are neither filled nor resized.
  r.client_away = {true, true, true};
  r.client_servergroups = {{9}};
  r.client_country = {"XX"};
  s.c.ClientList(true, false, false, false, false, false, false, false, false, false, r);

  EXPECT_EQ(r.clid, (I64s{1, 5}));
  EXPECT_EQ(r.cid, (I64s{1, 2}));
  EXPECT_EQ(r.client_database_id, (I64s{1, 12}));
  EXPECT_EQ(r.client_nickname, (Texts{"serveradmin", "Anna B|2"}));
  // client_type becomes true for 1 and false for 0.
  EXPECT_EQ(r.client_type, (Flags{true, false}));
  EXPECT_EQ(r.client_unique_identifier, (Texts{"serveradmin", "P5H2hrN6+gpQI4n/dXp3p17vtY0="}));
  // Not requested: as the caller left them.
  EXPECT_EQ(r.client_away, (Flags{true, true, true}));
  EXPECT_EQ(r.client_servergroups, std::vector<I64s>{{9}});
  EXPECT_EQ(r.client_country, Texts{"XX"});
  // Columns of other options were never seeded, and they stay empty.
  EXPECT_TRUE(r.client_away_message.empty());
  EXPECT_TRUE(r.client_talk_power.empty());
  EXPECT_TRUE(r.client_badges_overwolf.empty());
}

// The option columns of a client list that hold anything, by name (see FilledColumns).
Texts FilledOptionColumns(const TClientListResponse& r) {
  // The expected lists in the next test are compared in this list's order, so a column added here
  // must take the matching position there.
  return testing::FilledColumns({
      VELMORAN_COLUMN(r, client_unique_identifier),
      VELMORAN_COLUMN(r, client_away),
      VELMORAN_COLUMN(r, client_away_message),
      VELMORAN_COLUMN(r, client_flag_talking),
      VELMORAN_COLUMN(r, client_input_muted),
      VELMORAN_COLUMN(r, client_output_muted),
      VELMORAN_COLUMN(r, client_input_hardware),
      VELMORAN_COLUMN(r, client_output_hardware),
      VELMORAN_COLUMN(r, client_talk_power),
      VELMORAN_COLUMN(r, client_is_talker),
      VELMORAN_COLUMN(r, client_is_priority_speaker),
      VELMORAN_COLUMN(r, client_is_recording),
      VELMORAN_COLUMN(r, client_is_channel_commander),
      VELMORAN_COLUMN(r, client_idle_time),
      VELMORAN_COLUMN(r, client_created),
      VELMORAN_COLUMN(r, client_lastconnected),
      VELMORAN_COLUMN(r, client_servergroups),
      VELMORAN_COLUMN(r, client_channel_group_id),
      VELMORAN_COLUMN(r, client_channel_group_inherited_channel_id),
      VELMORAN_COLUMN(r, client_version),
      VELMORAN_COLUMN(r, client_platform),
      VELMORAN_COLUMN(r, client_icon_id),
      VELMORAN_COLUMN(r, client_country),
      VELMORAN_COLUMN(r, connection_client_ip),
      VELMORAN_COLUMN(r, client_badges_overwolf),
  });
}

// Each option alone fills exactly its own columns, with the one row of the reply.
TEST(Clients, ClientListEachOptionFillsItsOwnColumns) {
  Session s;
  // Every command gets a one-row reply holding only clid. Each requested column is therefore
  // filled with its default, and a non-empty column shows it was requested.
  s.server.Default(DataReply("clid=1"));
  const struct {
    const char* option;
    Texts columns;
  } options[] = {
      // in the order of ClientList's switches
      {"uid", {"client_unique_identifier"}},
      {"away", {"client_away", "client_away_message"}},
      {"voice",
       {"client_flag_talking", "client_input_muted", "client_output_muted", "client_input_hardware",
        "client_output_hardware", "client_talk_power", "client_is_talker", "client_is_priority_speaker",
        "client_is_recording", "client_is_channel_commander"}},
      {"times", {"client_idle_time", "client_created", "client_lastconnected"}},
      {"groups", {"client_servergroups", "client_channel_group_id", "client_channel_group_inherited_channel_id"}},
      {"info", {"client_version", "client_platform"}},
      {"icon", {"client_icon_id"}},
      {"country", {"client_country"}},
      {"ip", {"connection_client_ip"}},
      {"badges", {"client_badges_overwolf"}},
  };
  // One flag per pass, indexed like the table, on a fresh record. A column filled by the wrong
  // option shows up under that option's name.
  for (std::size_t option = 0; option < std::size(options); ++option) {
    std::array<bool, 10> on{};
    on[option] = true;
    TClientListResponse r;
    s.c.ClientList(on[0], on[1], on[2], on[3], on[4], on[5], on[6], on[7], on[8], on[9], r);
    EXPECT_EQ(FilledOptionColumns(r), options[option].columns) << "option " << options[option].option;
    // Five fixed columns times one row: the fixed columns are filled whichever option is on.
    EXPECT_EQ(r.clid.size() + r.cid.size() + r.client_database_id.size() + r.client_nickname.size() +
                  r.client_type.size(),
              5u);
  }
}

TEST(Clients, ClientListWithEveryOptionFillsEveryColumn) {
  Session s;
  // The second row carries almost nothing, so each option column must be padded for that row with
  // its default: false, -1, an empty string or an empty group list.
  s.server.On("clientlist",
              DataReply("clid=7 cid=3 client_database_id=20 client_nickname=Bob client_type=0 client_away=1 "
                        "client_away_message=brb\\s5 client_flag_talking=1 client_input_muted=0 client_output_muted=1 "
                        "client_input_hardware=1 client_output_hardware=0 client_talk_power=75 client_is_talker=1 "
                        "client_is_priority_speaker=0 client_is_recording=1 client_is_channel_commander=1 "
                        "client_unique_identifier=abc= client_servergroups=6,8 client_channel_group_id=5 "
                        "client_channel_group_inherited_channel_id=3 client_version=3.6.1\\s[Build:\\s1690193193] "
                        "client_platform=Windows client_idle_time=4532 client_created=1600000000 "
                        "client_lastconnected=1700000000 client_icon_id=-123 client_country=DE "
                        "connection_client_ip=203.0.113.5 client_badges=overwolf=1\\sbadges=x|"
                        "clid=8 cid=3 client_database_id=21 client_nickname=Eve client_type=2 client_away=0"));
  TClientListResponse r;
  s.c.ClientList(true, true, true, true, true, true, true, true, true, true, r);

  EXPECT_EQ(r.clid, (I64s{7, 8}));
  EXPECT_EQ(r.client_type, (Flags{false, false}));  // 2 is no query client
  EXPECT_EQ(r.client_away, (Flags{true, false}));
  EXPECT_EQ(r.client_away_message, (Texts{"brb 5", ""}));
  EXPECT_EQ(r.client_flag_talking, (Flags{true, false}));
  EXPECT_EQ(r.client_input_muted, (Flags{false, false}));
  EXPECT_EQ(r.client_output_muted, (Flags{true, false}));
  EXPECT_EQ(r.client_input_hardware, (Flags{true, false}));
  EXPECT_EQ(r.client_output_hardware, (Flags{false, false}));
  // A missing number becomes -1, here the second row's talk power.
  EXPECT_EQ(r.client_talk_power, (I64s{75, -1}));
  EXPECT_EQ(r.client_is_talker, (Flags{true, false}));
  EXPECT_EQ(r.client_is_priority_speaker, (Flags{false, false}));
  EXPECT_EQ(r.client_is_recording, (Flags{true, false}));
  EXPECT_EQ(r.client_is_channel_commander, (Flags{true, false}));
  EXPECT_EQ(r.client_unique_identifier, (Texts{"abc=", ""}));
  // "6,8" splits into two ids. The missing list becomes an empty list, not -1.
  EXPECT_EQ(r.client_servergroups, (std::vector<I64s>{{6, 8}, {}}));
  EXPECT_EQ(r.client_channel_group_id, (I64s{5, -1}));
  EXPECT_EQ(r.client_channel_group_inherited_channel_id, (I64s{3, -1}));
  // Each "\s" inside the version unescapes to a space, including the one after the colon.
  EXPECT_EQ(r.client_version, (Texts{"3.6.1 [Build: 1690193193]", ""}));
  EXPECT_EQ(r.client_platform, (Texts{"Windows", ""}));
  EXPECT_EQ(r.client_idle_time, (I64s{4532, -1}));
  EXPECT_EQ(r.client_created, (I64s{1600000000, -1}));
  EXPECT_EQ(r.client_lastconnected, (I64s{1700000000, -1}));
  // Icon ids are read as signed numbers, so -123 comes through intact.
  EXPECT_EQ(r.client_icon_id, (I64s{-123, -1}));
  EXPECT_EQ(r.client_country, (Texts{"DE", ""}));
  EXPECT_EQ(r.connection_client_ip, (Texts{"203.0.113.5", ""}));
  // The overwolf flag is read from inside client_badges, whose unescaped value holds further pairs
  // after overwolf=1.
  EXPECT_EQ(r.client_badges_overwolf, (Flags{true, false}));
}

// One row per case of the three columns with parsing of their own.
TEST(Clients, ClientListServerGroupsCountryAndOverwolf) {
  Session s;
  // One row per case. Server groups: several, one, an empty value, absent, and signed and large
  // values. Country: three letters, two, empty, multibyte, absent. Badges: overwolf alone,
  // overwolf with a colon tail, 0, overwolf after another pair, 2, and empty.
  s.server.On("clientlist -groups -country -badges",
              DataReply("clid=1 client_servergroups=6,8,9 client_country=DEU client_badges=overwolf=1|"
                        "clid=2 client_servergroups=6 client_country=US client_badges=overwolf=1:badges=x|"
                        "clid=3 client_servergroups= client_country= client_badges=overwolf=0|"
                        "clid=4 client_country=\xC3\x84\xC3\x96\xC3\x9C client_badges=badges=x\\soverwolf=1|"
                        "clid=5 client_servergroups=-2,2147483647 client_badges=overwolf=2|"
                        "clid=6 client_badges="));
  TClientListResponse r;
  s.c.ClientList(false, false, false, false, true, false, false, true, false, true, r);
  // An empty value and an absent key both give an empty list, and both -2 and 2147483647 are
  // accepted.
  EXPECT_EQ(r.client_servergroups, (std::vector<I64s>{{6, 8, 9}, {6}, {}, {}, {-2, 2147483647}, {}}));
  // Countries longer than two are cut to two, so "DEU" becomes "DE".
  EXPECT_EQ(r.client_country, (Texts{"DE", "US", "", "\xC3\x84\xC3\x96", "", ""}));  // characters, not bytes
  // As the rows show, the flag is true only where overwolf's value is exactly 1 up to a space or
  // the end of the value. The colon tail in row 2 and the 2 in row 5 both give false.
  EXPECT_EQ(r.client_badges_overwolf, (Flags{true, false, false, true, false, false}));
  // The groups option is on, so channel group ids are padded with -1 for all six rows, even though
  // no row carries one.
  EXPECT_EQ(r.client_channel_group_id, (I64s{-1, -1, -1, -1, -1, -1}));
}

TEST(Clients, ClientListMalformedServerGroupListIsAConversionError) {
  Session s;
  // A letter, an empty item, a trailing comma, 4294967296 and a fraction each make the whole call
  // throw TConvertError instead of skipping the item.
  for (const char* groups : {"6,x", "6,,8", "6,", "4294967296", "1.5"}) {
    s.server.On("clientlist -groups", DataReply(std::string("clid=1 client_servergroups=") + groups));
    TClientListResponse r;
    EXPECT_THROW(s.c.ClientList(false, false, false, false, true, false, false, false, false, false, r), TConvertError)
        << groups;
  }
}

TEST(Clients, ClientListRowsOfEmptyAndSparseReplies) {
  Session s;
  TClientListResponse r;
  // Seeded columns of different lengths, to show that an empty reply clears them.
  r.clid = {9, 9};
  r.client_unique_identifier = {"old"};
  s.server.On("clientlist -uid", DataReply(""));
  s.c.ClientList(true, false, false, false, false, false, false, false, false, false, r);
  // An empty data line means zero rows, and the requested columns are cleared to match.
  EXPECT_TRUE(r.clid.empty());
  EXPECT_TRUE(r.client_unique_identifier.empty());

  // Splitting gives "clid=1", "", "clid=3" and a trailing empty piece. The empty piece between two
  // bars becomes a row of defaults, while the trailing one does not, so three rows result.
  s.server.On("clientlist", DataReply("clid=1||clid=3|"));
  s.c.ClientList(false, false, false, false, false, false, false, false, false, false, r);
  EXPECT_EQ(r.clid, (I64s{1, -1, 3}));
  // Nickname is a fixed column, so it gets an empty string for each row even though no row carries
  // it.
  EXPECT_EQ(r.client_nickname, (Texts{"", "", ""}));
}

// ---- clientinfo and clientfind ----

constexpr const char* kClientInfoReply =
    "cid=2 client_idle_time=4532 client_unique_identifier=P5H2hrN6+gpQI4n\\/dXp3p17vtY0= client_nickname=Anna\\sB "
    "client_version=3.6.1\\s[Build:\\s1690193193] client_platform=Windows client_input_muted=1 "
    "client_output_muted=0 client_outputonly_muted=1 client_input_hardware=1 client_output_hardware=1 "
    "client_default_channel client_meta_data=meta\\pdata client_is_recording=1 client_version_sign=Kj2P\\/w== "
    "client_security_hash client_login_name=bot client_database_id=12 client_channel_group_id=8 "
    "client_servergroups=6,10 client_created=1600000000 client_lastconnected=1700000000 "
    "client_totalconnections=42 client_away=1 client_away_message=lunch client_type=0 "
    "client_flag_avatar=0a1b client_talk_power=75 client_talk_request=1 client_talk_request_msg=may\\sI? "
    "client_description=line\\none client_is_talker=1 client_month_bytes_uploaded=100 "
    "client_month_bytes_downloaded=200 client_total_bytes_uploaded=9000000000 "
    "client_total_bytes_downloaded=300 client_is_priority_speaker=1 client_unread_messages=3 "
    "client_nickname_phonetic=ana client_needed_serverquery_view_power=75 client_default_token=tok "
    "client_icon_id=-5 client_is_channel_commander=1 client_country=DEU "
    "client_channel_group_inherited_channel_id=2 client_badges=overwolf=1\\sbadges=c2368518 "
    "client_myteamspeak_id client_base64HashClientUID=kfbaidmcmpgdkpnbadopkfhcmpimimljodmomdmkXYZ "
    "connection_filetransfer_bandwidth_sent=1 connection_filetransfer_bandwidth_received=2 "
    "connection_packets_sent_total=3 connection_bytes_sent_total=4 connection_packets_received_total=5 "
    "connection_bytes_received_total=6 connection_bandwidth_sent_last_second_total=7 "
    "connection_bandwidth_sent_last_minute_total=8 connection_bandwidth_received_last_second_total=9 "
    "connection_bandwidth_received_last_minute_total=10 connection_connected_time=11 "
    "connection_client_ip=203.0.113.5";

TEST(Clients, ClientInfoFillsEveryField) {
  Session s;
  // The full reply includes bare keys such as client_default_channel and client_security_hash,
  // escaped slashes, a newline escape, and a byte count past 32 bits.
  s.server.On("clientinfo clid=5", DataReply(kClientInfoReply));
  TClientInfoResponse r;
  s.c.ClientInfo(5, r);
  // ClientInfo sends just the clid.
  EXPECT_EQ(s.server.Received(), "clientinfo clid=5\n\r");
  EXPECT_EQ(r.cid, 2);
  EXPECT_EQ(r.client_idle_time, 4532);
  EXPECT_EQ(r.client_unique_identifier, "P5H2hrN6+gpQI4n/dXp3p17vtY0=");
  EXPECT_EQ(r.client_nickname, "Anna B");
  EXPECT_EQ(r.client_version, "3.6.1 [Build: 1690193193]");
  EXPECT_EQ(r.client_platform, "Windows");
  EXPECT_TRUE(r.client_input_muted);
  EXPECT_FALSE(r.client_output_muted);
  EXPECT_TRUE(r.client_outputonly_muted);
  EXPECT_TRUE(r.client_input_hardware);
  EXPECT_TRUE(r.client_output_hardware);
  EXPECT_EQ(r.client_default_channel, -1);  // a bare key has no value
  EXPECT_EQ(r.client_meta_data, "meta|data");
  EXPECT_TRUE(r.client_is_recording);
  EXPECT_EQ(r.client_version_sign, "Kj2P/w==");
  // A bare text key yields an empty string, the text counterpart of -1.
  EXPECT_EQ(r.client_security_hash, "");
  EXPECT_EQ(r.client_login_name, "bot");
  EXPECT_EQ(r.client_database_id, 12);
  EXPECT_EQ(r.client_channel_group_id, 8);
  EXPECT_EQ(r.client_servergroups, (I64s{6, 10}));
  EXPECT_EQ(r.client_created, 1600000000);
  EXPECT_EQ(r.client_lastconnected, 1700000000);
  EXPECT_EQ(r.client_totalconnections, 42);
  EXPECT_TRUE(r.client_away);
  EXPECT_EQ(r.client_away_message, "lunch");
  EXPECT_FALSE(r.client_type);
  EXPECT_EQ(r.client_flag_avatar, "0a1b");
  EXPECT_EQ(r.client_talk_power, 75);
  EXPECT_TRUE(r.client_talk_request);
  EXPECT_EQ(r.client_talk_request_msg, "may I?");
  // "\n" in the reply becomes a real newline.
  EXPECT_EQ(r.client_description, "line\none");
  EXPECT_TRUE(r.client_is_talker);
  EXPECT_EQ(r.client_month_bytes_uploaded, 100);
  EXPECT_EQ(r.client_month_bytes_downloaded, 200);
  // 9000000000 is kept whole, so this field must stay 64-bit.
  EXPECT_EQ(r.client_total_bytes_uploaded, 9000000000);
  EXPECT_EQ(r.client_total_bytes_downloaded, 300);
  EXPECT_TRUE(r.client_is_priority_speaker);
  EXPECT_EQ(r.client_unread_messages, 3);
  EXPECT_EQ(r.client_nickname_phonetic, "ana");
  EXPECT_EQ(r.client_needed_serverquery_view_power, 75);
  EXPECT_EQ(r.client_default_token, "tok");
  EXPECT_EQ(r.client_icon_id, -5);
  EXPECT_TRUE(r.client_is_channel_commander);
  // Three-letter countries are cut to two here, as in the list.
  EXPECT_EQ(r.client_country, "DE");
  EXPECT_EQ(r.client_channel_group_inherited_channel_id, 2);
  // Read from inside client_badges, whose first pair is overwolf=1.
  EXPECT_TRUE(r.client_badges_overwolf);
  EXPECT_EQ(r.client_base64HashClientUID, "kfbaidmcmpgdkpnbadopkfhcmpimimljodmomdmk");  // first 40
  EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 1);
  EXPECT_EQ(r.connection_filetransfer_bandwidth_received, 2);
  EXPECT_EQ(r.connection_packets_sent_total, 3);
  EXPECT_EQ(r.connection_bytes_sent_total, 4);
  EXPECT_EQ(r.connection_packets_received_total, 5);
  EXPECT_EQ(r.connection_bytes_received_total, 6);
  EXPECT_EQ(r.connection_bandwidth_sent_last_second_total, 7);
  EXPECT_EQ(r.connection_bandwidth_sent_last_minute_total, 8);
  EXPECT_EQ(r.connection_bandwidth_received_last_second_total, 9);
  EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, 10);
  EXPECT_EQ(r.connection_connected_time, 11);
  EXPECT_EQ(r.connection_client_ip, "203.0.113.5");
}

// Every field is written, so what the reply lacks overwrites the caller's values.
TEST(Clients, ClientInfoPartialReply) {
  Session s;
  // Only five keys are present, so every other field is overwritten with its default.
  s.server.On("clientinfo", DataReply("cid=4 client_nickname=x client_country=A client_badges=overwolf=1:badges=x "
                                      "client_base64HashClientUID=short"));
  TClientInfoResponse r;
  // Seeds that a good reply lacking these keys must erase.
  r.client_servergroups = {1, 2};
  r.client_away = true;
  r.client_talk_power = 9;
  r.connection_client_ip = "old";
  s.c.ClientInfo(1, r);
  EXPECT_EQ(r.cid, 4);
  EXPECT_EQ(r.client_nickname, "x");
  // An absent group list becomes empty, an absent flag false, an absent number -1 and an absent
  // text empty.
  EXPECT_TRUE(r.client_servergroups.empty());
  EXPECT_FALSE(r.client_away);
  EXPECT_EQ(r.client_talk_power, -1);
  EXPECT_EQ(r.connection_client_ip, "");
  EXPECT_EQ(r.client_country, "A");
  // The colon-joined badges tail makes the flag false, as in the list.
  EXPECT_FALSE(r.client_badges_overwolf);
  // Hashes shorter than forty characters are kept whole.
  EXPECT_EQ(r.client_base64HashClientUID, "short");
}

// Unlike a refused command, a conversion error can leave the record partly written with values
// from the reply.
TEST(Clients, ClientInfoMalformedServerGroupListIsAConversionError) {
  Session s;
  s.server.On("clientinfo", DataReply("cid=4 client_servergroups=6,eight client_created=5"));
  TClientInfoResponse r;
  EXPECT_THROW(s.c.ClientInfo(1, r), TConvertError);
  EXPECT_EQ(r.cid, 4);  // read before the list
}

// A single-record reply is read from the whole data line: with several rows, each key's
// first occurrence counts and a row's last value runs on through the bar.
TEST(Clients, ClientFindReadsTheFirstOccurrenceOfEachKey) {
  Session s;
  // The pattern's space goes out escaped as "\s", so the scripted key must match the escaped form.
  s.server.On("clientfind pattern=an\\sn", DataReply("clid=5 client_nickname=Anna"));
  s.server.On("clientfind pattern=a", DataReply("clid=5 client_nickname=Anna|clid=7 client_nickname=Andy"));
  TClientFindResponse r;
  s.c.ClientFind("an n", r);
  EXPECT_EQ(r.clid, 5);
  EXPECT_EQ(r.client_nickname, "Anna");
  // Reuses the record, and the two-row reply overwrites both fields.
  s.c.ClientFind("a", r);
  EXPECT_EQ(r.clid, 5);
  // The nickname value runs from "Anna" to the next space, swallowing the bar and the second row's
  // clid. The second row's own nickname is then a later occurrence and is ignored.
  EXPECT_EQ(r.client_nickname, "Anna|clid=7");
  // Each find sends only its escaped pattern.
  EXPECT_EQ(s.server.Received(), "clientfind pattern=an\\sn\n\rclientfind pattern=a\n\r");
}

// ---- property setters ----

TEST(Clients, PropertySettersSendNamesAsTheyAreAndValuesEscaped) {
  Session s;
  // Names go out raw. In values, a space is escaped to "\s" and "/" to "\/".
  s.c.ClientEdit(5, "client_description", "a b/c");
  // Names and values are paired by index and joined by spaces, and a bar in a value becomes "\p".
  s.c.ClientEdit(5, Texts{"client_description", "client_is_talker"}, Texts{"x|y", "1"});
  // Empty arrays still send the command with only its id, and -1 goes out unchanged.
  s.c.ClientEdit(-1, Texts{}, Texts{});
  s.c.ClientUpdate("client_nickname", "Bot 1");
  // A newline in a value goes out as "\n", so it cannot end the command line early.
  s.c.ClientUpdate(Texts{"client_away", "client_away_message"}, Texts{"1", "back\nsoon"});
  // With nothing to set, the bare word is sent.
  s.c.ClientUpdate(Texts{}, Texts{});
  s.c.ClientDBEdit(12, "client_description", "vip");
  // The single form and a one-element array form produce identical lines.
  s.c.ClientDBEdit(12, Texts{"client_description"}, Texts{"vip"});
  s.c.ClientDBEdit(12, Texts{}, Texts{});
  EXPECT_EQ(s.server.Received(),
            "clientedit clid=5 client_description=a\\sb\\/c\n\r"
            "clientedit clid=5 client_description=x\\py client_is_talker=1\n\r"
            "clientedit clid=-1\n\r"
            "clientupdate client_nickname=Bot\\s1\n\r"
            "clientupdate client_away=1 client_away_message=back\\nsoon\n\r"
            "clientupdate\n\r"
            "clientdbedit cldbid=12 client_description=vip\n\r"
            "clientdbedit cldbid=12 client_description=vip\n\r"
            "clientdbedit cldbid=12\n\r");
}

TEST(Clients, PropertySettersRejectBadNamesAndUnequalArrays) {
  Session s;
  // Six senders cover the single and array forms of the three setters. The array edit puts a valid
  // name first, so every name must be checked, not just the first.
  const std::vector<std::function<void(const std::string&)>> single = {
      [&](const std::string& n) { s.c.ClientEdit(1, n, "v"); },
      [&](const std::string& n) { s.c.ClientUpdate(n, "v"); },
      [&](const std::string& n) { s.c.ClientDBEdit(1, n, "v"); },
      [&](const std::string& n) {
        s.c.ClientEdit(1, Texts{"client_description", n}, Texts{"v", "v"});
      },
      [&](const std::string& n) { s.c.ClientUpdate(Texts{n}, Texts{"v"}); },
      [&](const std::string& n) { s.c.ClientDBEdit(1, Texts{n}, Texts{"v"}); },
  };
  // Space, "=", bar, backslash, line feed, carriage return, tab and the DEL byte are each refused
  // with invalid_argument rather than escaped.
  for (const auto& send : single)
    for (const char* bad : {"a b", "a=b", "a|b", "a\\b", "a\nclientkick", "a\rb", "a\tb", "a\x7f"})
      EXPECT_THROW(send(bad), std::invalid_argument) << '"' << bad << '"';

  // Arrays of unequal length fail in either order, including an empty array against a one-element
  // one.
  const Texts one{"client_description"}, two{"a", "b"};
  EXPECT_THROW(s.c.ClientEdit(1, one, two), std::invalid_argument);
  EXPECT_THROW(s.c.ClientEdit(1, two, one), std::invalid_argument);
  EXPECT_THROW(s.c.ClientUpdate(one, {}), std::invalid_argument);
  EXPECT_THROW(s.c.ClientDBEdit(1, {}, one), std::invalid_argument);

  // 52 calls were refused above, and Received holding only this line shows none of them sent
  // anything.
  s.c.ClientDBDelete(3);  // the connection is still in step
  EXPECT_EQ(s.server.Received(), "clientdbdelete cldbid=3\n\r");
}

// ---- move, kick, poke, query login ----

TEST(Clients, MoveKickAndPokeLines) {
  Session s;
  // Ids follow cid as "clid=N" items joined by bars. An empty list still sends the command, ending
  // with a space after cid.
  s.c.ClientMove(I64s{4, 7}, 2, "");
  // The channel password comes between cid and the ids and is escaped like any value.
  s.c.ClientMove(4, 2, "pw x|y");
  s.c.ClientMove(I64s{}, 2, "");
  // reasonmsg comes before the ids. With an empty message it is left out, and 255 passes through
  // as given.
  s.c.ClientKick(I64s{1, 2, 3}, 5, "bye");
  s.c.ClientKick(9, 255, "");
  s.c.ClientKick(I64s{}, 4, "");
  // The poke message goes before clid.
  s.c.ClientPoke(3, "wake up");
  EXPECT_EQ(s.server.Received(),
            "clientmove cid=2 clid=4|clid=7\n\r"
            "clientmove cid=2 cpw=pw\\sx\\py clid=4\n\r"
            "clientmove cid=2 \n\r"
            "clientkick reasonid=5 reasonmsg=bye clid=1|clid=2|clid=3\n\r"
            "clientkick reasonid=255 clid=9\n\r"
            "clientkick reasonid=4 \n\r"
            "clientpoke msg=wake\\sup clid=3\n\r");
}

// The single forms go through the array forms, so one override covers both.
struct ArrayFormRecording : TVelmoranTS3 {
  using TVelmoranTS3::ClientDBEdit;
  using TVelmoranTS3::ClientKick;
  using TVelmoranTS3::ClientMove;
  using TVelmoranTS3::TVelmoranTS3;
  // Logs each array-form call with the size of its list, so the test can see which overload ran.
  std::vector<std::string> calls;
  // The using declarations keep the base single-id overloads visible, since declaring this
  // override would otherwise hide them by name. It records first, then delegates so the line is
  // still sent.
  void ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw) override {
    calls.push_back("move " + std::to_string(clids.size()));
    TVelmoranTS3::ClientMove(clids, cid, cpw);
  }
  void ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid, const std::string& msg) override {
    calls.push_back("kick " + std::to_string(clids.size()));
    TVelmoranTS3::ClientKick(clids, reasonid, msg);
  }
  void ClientDBEdit(std::int64_t cldbid, const Texts& names, const Texts& values) override {
    calls.push_back("dbedit " + std::to_string(names.size()));
    TVelmoranTS3::ClientDBEdit(cldbid, names, values);
  }
};

// SessionOf builds the recording subclass. Each single form must reach the override with a
// one-element list, and all three lines still go out.
TEST(ClientsOverride, SingleFormsCallTheArrayForms) {
  SessionOf<ArrayFormRecording> s;
  s.c.ClientMove(1, 2, "");
  s.c.ClientKick(1, 5, "");
  s.c.ClientDBEdit(1, "client_description", "x");
  EXPECT_EQ(s.c.calls, (Texts{"move 1", "kick 1", "dbedit 1"}));
  EXPECT_EQ(s.server.Lines().size(), 3u);
}

TEST(Clients, ClientSetServerQueryLoginReturnsThePassword) {
  Session s;
  // Queued replies are answered in turn: data for the first call, a plain OK for the second.
  s.server.Queue(DataReply("client_login_password=+r\\/TQqvR"));
  s.server.Queue(testing::OkReply());
  std::string password = "old";
  s.c.ClientSetServerQueryLogin("my bot", password);
  // "\/" comes back as "/".
  EXPECT_EQ(password, "+r/TQqvR");
  s.c.ClientSetServerQueryLogin("bot", password);
  // A reply with no data line still overwrites the caller's string, leaving it empty.
  EXPECT_EQ(password, "");  // no data line
  // The login name is escaped, and no password is sent.
  EXPECT_EQ(s.server.Received(),
            "clientsetserverquerylogin client_login_name=my\\sbot\n\r"
            "clientsetserverquerylogin client_login_name=bot\n\r");
}

// ---- client database ----

TEST(Clients, ClientDBListReadsCountThenRows) {
  Session s;
  // With -count, the first row also carries count before its cldbid. The third row holds only
  // cldbid.
  s.server.On("clientdblist start=0 duration=25 -count",
              DataReply("count=3 cldbid=1 client_unique_identifier=serveradmin client_nickname=ServerAdmin "
                        "client_created=1500000000 client_lastconnected=1600000000 client_totalconnections=0 "
                        "client_description client_lastip|"
                        "cldbid=2 client_unique_identifier=P5H2hrN6+gpQI4n\\/dXp3p17vtY0= client_nickname=Anna\\sB "
                        "client_created=1500000001 client_lastconnected=1700000000 client_totalconnections=42 "
                        "client_description=vip\\sguest client_lastip=203.0.113.5|cldbid=3"));
  s.server.On("clientdblist start=25 duration=25", DataReply("cldbid=26 client_nickname=Zed"));
  TClientDBListResponse r;
  // Five seeded entries must be replaced by three.
  r.cldbid = {9, 9, 9, 9, 9};
  // start and duration go out as given, with -count appended when the flag is set.
  s.c.ClientDBList(0, 25, true, r);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.cldbid, (I64s{1, 2, 3}));
  EXPECT_EQ(r.client_unique_identifier, (Texts{"serveradmin", "P5H2hrN6+gpQI4n/dXp3p17vtY0=", ""}));
  EXPECT_EQ(r.client_nickname, (Texts{"ServerAdmin", "Anna B", ""}));
  EXPECT_EQ(r.client_created, (I64s{1500000000, 1500000001, -1}));
  EXPECT_EQ(r.client_lastconnected, (I64s{1600000000, 1700000000, -1}));
  EXPECT_EQ(r.client_totalconnections, (I64s{0, 42, -1}));
  // Bare keys in the first row give empty strings, and the third row gets defaults throughout.
  EXPECT_EQ(r.client_description, (Texts{"", "vip guest", ""}));
  EXPECT_EQ(r.client_lastip, (Texts{"", "203.0.113.5", ""}));

  s.c.ClientDBList(25, 25, false, r);
  // Without -count no count arrives, so count resets to -1.
  EXPECT_EQ(r.count, -1);
  EXPECT_EQ(r.cldbid, I64s{26});
  EXPECT_EQ(r.client_nickname, Texts{"Zed"});
  // Columns shrink to the single new row and are padded where that row lacks a key.
  EXPECT_EQ(r.client_lastip, Texts{""});
  EXPECT_EQ(s.server.Received(),
            "clientdblist start=0 duration=25 -count\n\r"
            "clientdblist start=25 duration=25\n\r");
}

TEST(Clients, ClientDBInfoFillsEveryFieldAndKeepsTheWholeHash) {
  Session s;
  s.server.On(
      "clientdbinfo cldbid=2",
      DataReply(
          "client_unique_identifier=P5H2hrN6+gpQI4n\\/dXp3p17vtY0= client_nickname=Anna\\sB "
          "client_database_id=2 client_created=1500000001 client_lastconnected=1700000000 "
          "client_totalconnections=42 client_flag_avatar client_description=vip "
          "client_month_bytes_uploaded=1 client_month_bytes_downloaded=2 client_total_bytes_uploaded=3 "
          "client_total_bytes_downloaded=4 client_base64HashClientUID=kfbaidmcmpgdkpnbadopkfhcmpimimljodmomdmkXYZ "
          "client_lastip=203.0.113.5"));
  TClientDBInfoResponse r;
  // Seeded, and the reply lacks it, so it must reset to -1.
  r.client_icon_id = 77;
  s.c.ClientDBInfo(2, r);
  EXPECT_EQ(r.client_unique_identifier, "P5H2hrN6+gpQI4n/dXp3p17vtY0=");
  EXPECT_EQ(r.client_nickname, "Anna B");
  EXPECT_EQ(r.client_database_id, 2);
  EXPECT_EQ(r.client_created, 1500000001);
  EXPECT_EQ(r.client_lastconnected, 1700000000);
  EXPECT_EQ(r.client_totalconnections, 42);
  EXPECT_EQ(r.client_description, "vip");
  EXPECT_EQ(r.client_month_bytes_uploaded, 1);
  EXPECT_EQ(r.client_month_bytes_downloaded, 2);
  EXPECT_EQ(r.client_total_bytes_uploaded, 3);
  EXPECT_EQ(r.client_total_bytes_downloaded, 4);
  EXPECT_EQ(r.client_icon_id, -1);  // absent
  // Unlike ClientInfo, the full hash is kept here, past forty characters.
  EXPECT_EQ(r.client_base64HashClientUID, "kfbaidmcmpgdkpnbadopkfhcmpimimljodmomdmkXYZ");
  EXPECT_EQ(r.client_lastip, "203.0.113.5");
}

TEST(Clients, ClientDBFindAndClientGetIDsFillRows) {
  Session s;
  // The uid flag appends -uid, and the "/" in the pattern is escaped to "\/".
  s.server.On("clientdbfind pattern=P5H2hrN6+gpQI4n\\/dXp3p17vtY0= -uid", DataReply("cldbid=2"));
  // The trailing bar adds no row, so two ids come back.
  s.server.On("clientdbfind pattern=an\\sn", DataReply("cldbid=2|cldbid=7|"));
  s.server.On("clientgetids cluid=P5H2hrN6+gpQI4n\\/dXp3p17vtY0=",
              DataReply("cluid=P5H2hrN6+gpQI4n\\/dXp3p17vtY0= clid=5 name=Anna\\sB cldbid=2|"
                        "cluid=P5H2hrN6+gpQI4n\\/dXp3p17vtY0= clid=9 name=Anna\\s(2)"));
  TClientDBFindResponse found;
  s.c.ClientDBFind("P5H2hrN6+gpQI4n/dXp3p17vtY0=", true, found);
  EXPECT_EQ(found.cldbid, I64s{2});
  // Reusing the record, the second lookup replaces the single id with two.
  s.c.ClientDBFind("an n", false, found);
  EXPECT_EQ(found.cldbid, (I64s{2, 7}));

  TClientGetIDsResponse ids;
  s.c.ClientGetIDs("P5H2hrN6+gpQI4n/dXp3p17vtY0=", ids);
  EXPECT_EQ(ids.cluid, (Texts{"P5H2hrN6+gpQI4n/dXp3p17vtY0=", "P5H2hrN6+gpQI4n/dXp3p17vtY0="}));
  // The second row lacks cldbid and gets -1.
  EXPECT_EQ(ids.cldbid, (I64s{2, -1}));
  EXPECT_EQ(ids.name, (Texts{"Anna B", "Anna (2)"}));
}

TEST(Clients, IdAndNameLookups) {
  Session s;
  // The uid is escaped in the command and unescaped in the record.
  s.server.On("clientgetdbidfromuid cluid=abc\\/=", DataReply("cluid=abc\\/= cldbid=2"));
  s.server.On("clientgetnamefromuid cluid=abc\\/=", DataReply("cluid=abc\\/= cldbid=2 name=Anna\\sB"));
  s.server.On("clientgetnamefromdbid cldbid=2", DataReply("cluid=abc\\/= cldbid=2 name=Anna\\sB"));
  TClientGetDBIDFromUIDResponse dbid;
  s.c.ClientGetDBIDFromUID("abc/=", dbid);
  EXPECT_EQ(dbid.cluid, "abc/=");
  EXPECT_EQ(dbid.cldbid, 2);
  TClientGetNameFromUIDResponse by_uid;
  s.c.ClientGetNameFromUID("abc/=", by_uid);
  EXPECT_EQ(by_uid.cluid, "abc/=");
  EXPECT_EQ(by_uid.cldbid, 2);
  EXPECT_EQ(by_uid.name, "Anna B");
  TClientGetNameFromDBIDResponse by_dbid;
  s.c.ClientGetNameFromDBID(2, by_dbid);
  EXPECT_EQ(by_dbid.cluid, "abc/=");
  EXPECT_EQ(by_dbid.cldbid, 2);
  EXPECT_EQ(by_dbid.name, "Anna B");
}

TEST(Clients, SingleRecordsFromADataLineWithSeveralRows) {
  Session s;
  // As with ClientFind, these single records read each key's first occurrence across the whole
  // data line.
  s.server.On("clientgetnamefromdbid", DataReply("cluid=a cldbid=2 name=Anna|cluid=b cldbid=3 name=Bob"));
  s.server.On("clientdbinfo", DataReply("client_nickname=Anna client_lastip=1.2.3.4|client_nickname=Bob "
                                        "client_database_id=3 client_lastip=5.6.7.8"));
  TClientGetNameFromDBIDResponse names;
  s.c.ClientGetNameFromDBID(2, names);
  EXPECT_EQ(names.cluid, "a");
  EXPECT_EQ(names.cldbid, 2);
  // The name runs through the bar into the next row's first pair, up to the next space.
  EXPECT_EQ(names.name, "Anna|cluid=b");
  TClientDBInfoResponse info;
  s.c.ClientDBInfo(2, info);
  EXPECT_EQ(info.client_nickname, "Anna");
  EXPECT_EQ(info.client_database_id, 3);  // only the second row has one
  // The address likewise runs on past the bar until the next space.
  EXPECT_EQ(info.client_lastip, "1.2.3.4|client_nickname=Bob");
}

// ---- refused commands ----

TEST(Clients, RefusedCommandsRaiseAndLeaveEverythingAsPassed) {
  Session s;
  // Every command gets the same error line.
  s.server.Default(ErrorReply(512, "invalid\\sclientID"));
  // Each record is seeded so that a write of any kind would show.
  TClientListResponse list;
  list.clid = {1};
  TClientInfoResponse info;
  info.cid = 42;
  info.client_servergroups = {6};
  TClientFindResponse find;
  find.clid = 42;
  TClientDBListResponse dblist;
  dblist.count = 42;
  dblist.cldbid = {1};
  TClientDBInfoResponse dbinfo;
  dbinfo.client_nickname = "keep";
  TClientDBFindResponse dbfind;
  dbfind.cldbid = {1};
  TClientGetIDsResponse ids;
  ids.name = {"keep"};
  TClientGetDBIDFromUIDResponse dbid;
  dbid.cldbid = 42;
  TClientGetNameFromUIDResponse by_uid;
  by_uid.name = "keep";
  TClientGetNameFromDBIDResponse by_dbid;
  by_dbid.name = "keep";
  std::string password = "keep";

  EXPECT_THROW(s.c.ClientList(true, true, true, true, true, true, true, true, true, true, list), TTS3Error);
  EXPECT_THROW(s.c.ClientInfo(1, info), TTS3Error);
  EXPECT_THROW(s.c.ClientFind("x", find), TTS3Error);
  EXPECT_THROW(s.c.ClientDBList(0, 1, true, dblist), TTS3Error);
  EXPECT_THROW(s.c.ClientDBInfo(1, dbinfo), TTS3Error);
  EXPECT_THROW(s.c.ClientDBFind("x", false, dbfind), TTS3Error);
  EXPECT_THROW(s.c.ClientGetIDs("x", ids), TTS3Error);
  EXPECT_THROW(s.c.ClientGetDBIDFromUID("x", dbid), TTS3Error);
  EXPECT_THROW(s.c.ClientGetNameFromUID("x", by_uid), TTS3Error);
  EXPECT_THROW(s.c.ClientGetNameFromDBID(1, by_dbid), TTS3Error);
  EXPECT_THROW(s.c.ClientSetServerQueryLogin("x", password), TTS3Error);
  // Commands that fill no record raise the same way.
  EXPECT_THROW(s.c.ClientMove(1, 2, ""), TTS3Error);
  EXPECT_THROW(s.c.ClientKick(1, 5, ""), TTS3Error);
  EXPECT_THROW(s.c.ClientPoke(1, "x"), TTS3Error);
  EXPECT_THROW(s.c.ClientEdit(1, "client_description", "x"), TTS3Error);
  EXPECT_THROW(s.c.ClientUpdate("client_nickname", "x"), TTS3Error);
  EXPECT_THROW(s.c.ClientDBEdit(1, "client_description", "x"), TTS3Error);
  EXPECT_THROW(s.c.ClientDBDelete(1), TTS3Error);

  // Nothing changed, including columns that a good reply would have filled or cleared.
  EXPECT_EQ(list.clid, I64s{1});
  // Requested by the call above, but never resized.
  EXPECT_TRUE(list.client_away.empty());
  EXPECT_EQ(info.cid, 42);
  EXPECT_EQ(info.client_servergroups, I64s{6});
  EXPECT_EQ(find.clid, 42);
  EXPECT_EQ(dblist.count, 42);
  EXPECT_EQ(dblist.cldbid, I64s{1});
  EXPECT_TRUE(dblist.client_nickname.empty());
  EXPECT_EQ(dbinfo.client_nickname, "keep");
  EXPECT_EQ(dbfind.cldbid, I64s{1});
  EXPECT_EQ(ids.name, Texts{"keep"});
  EXPECT_TRUE(ids.cluid.empty());
  EXPECT_EQ(dbid.cldbid, 42);
  EXPECT_EQ(by_uid.name, "keep");
  EXPECT_EQ(by_dbid.name, "keep");
  // The password string is untouched as well.
  EXPECT_EQ(password, "keep");
}

}  // namespace
}  // namespace velmoran
