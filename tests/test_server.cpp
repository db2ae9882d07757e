// Server instance and virtual servers against a loopback fake query port: the lines sent,
// the records filled (and left alone), snapshots and their read time-out, the server log.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::FakeReply;
using testing::Session;
using testing::SessionOf;
using namespace std::chrono_literals;

using Texts = std::vector<std::string>;
// The largest 64-bit unsigned value, 18446744073709551615; the unsigned serverinfo fields must
// read exactly this when the reply carries that text.
constexpr std::uint64_t kAllBits = std::numeric_limits<std::uint64_t>::max();
// Reply floats are built from integer parts, which may cost the last bits.
constexpr double kFloatSlack = 1e-12;

// Records what the snapshot and log commands ask of the overridable methods.
class RecordingConnection : public TVelmoranTS3 {
 public:
  using TVelmoranTS3::LogView;
  using TVelmoranTS3::TVelmoranTS3;

  // Records each time-out before passing it on, so a test can check the order of changes; a
  // snapshot call that lifts the limit with SnapshotTimeout 0 leaves {0, 5000} here.
  void SetTimeout(std::int32_t milliseconds) override {
    timeouts.push_back(milliseconds);
    TVelmoranTS3::SetTimeout(milliseconds);
  }
  // The short LogView overload reaches the server through this override, so log_views shows the
  // comparator and time stamp it chose; the log test expects {'\0', -1} from it.
  void LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp, TLogViewResponse& response) override {
    log_views.emplace_back(comparator, timestamp);
    TVelmoranTS3::LogView(limitcount, comparator, timestamp, response);
  }

  // Every value passed to SetTimeout, oldest first; tests clear it before each call they check.
  std::vector<std::int32_t> timeouts;
  // One (comparator, timestamp) pair per call of the four-argument LogView.
  std::vector<std::pair<char, std::int64_t>> log_views;
};

// The bytes that one call puts on the wire.
std::string BytesSentBy(Session& s, const std::function<void(TVelmoranTS3&)>& call) {
  // Received() holds every byte since the session opened, so the call's bytes are whatever follows
  // this offset; this needs the call to have finished writing before it returns.
  const std::size_t before = s.server.Received().size();
  call(s.c);
  return s.server.Received().substr(before);
}

// ---- Lines sent ----

TEST(ServerCommands, LinesSentByteForByte) {
  // One session for every case, so each case is measured by BytesSentBy's offset and not by a
  // fresh connection.
  Session s;
  TServerListResponse list;
  TServerIDGetByPortResponse ids;
  TServerCreateResponse created;
  TServerSnapshotDeployResponse deployed;
  TLogViewResponse log;
  TLogView301Response log301;
  TServerInfoResponse info;
  TServerInfoKickBanResponse kick_ban;
  TServerInfoCommandStopResponse command_stop;
  TServerInfoCommandBlockResponse command_block;
  // Each call paired with the exact line it must send, without the line ending, which the loop
  // adds.
  const struct {
    std::function<void(TVelmoranTS3&)> call;
    std::string line;
  } cases[] = {
      // Property setters: names as passed, values escaped, pairs in order, bare word when empty.
      {[](auto& c) { c.InstanceEdit("serverinstance_serverquery_flood_time", "3"); },
       "instanceedit serverinstance_serverquery_flood_time=3"},
      {[](auto& c) {
         // Names and values pair by index; values are escaped (space to \s, bar to \p, slash to
         // \/), names go out unchanged.
         c.InstanceEdit(Texts{"serverinstance_serverquery_flood_commands", "serverinstance_template_serveradmin_group"},
                        Texts{"a b|c/d", "6"});
       },
       "instanceedit serverinstance_serverquery_flood_commands=a\\sb\\pc\\/d "
       "serverinstance_template_serveradmin_group=6"},
      {[](auto& c) { c.InstanceEdit(Texts{}, Texts{}); }, "instanceedit"},
      {[](auto& c) { c.ServerEdit("virtualserver_name", "Velmoran | EU"); },
       "serveredit virtualserver_name=Velmoran\\s\\p\\sEU"},
      {[](auto& c) {
         // A newline inside a value goes out as the two characters \n, so the command still ends
         // at the real line end.
         c.ServerEdit(Texts{"virtualserver_maxclients", "virtualserver_welcomemessage"}, Texts{"64", "hi\nall"});
       },
       "serveredit virtualserver_maxclients=64 virtualserver_welcomemessage=hi\\nall"},
      {[](auto& c) { c.ServerEdit(Texts{}, Texts{}); }, "serveredit"},
      {[&](auto& c) { c.ServerCreate(Texts{}, Texts{}, created); }, "servercreate"},
      {[&](auto& c) {
         // The brace-list form of the same overload; the pairs keep the order in which they were
         // passed.
         c.ServerCreate({"virtualserver_name", "virtualserver_port"}, {"My Server", "9988"}, created);
       },
       "servercreate virtualserver_name=My\\sServer virtualserver_port=9988"},
      // Option words in their order, nothing between them.
      {[&](auto& c) { c.ServerList(false, false, false, false, list); }, "serverlist"},
      {[&](auto& c) { c.ServerList(true, true, true, true, list); }, "serverlist -uid -all -short -onlyoffline"},
      {[&](auto& c) { c.ServerList(false, true, false, true, list); }, "serverlist -all -onlyoffline"},
      {[&](auto& c) { c.ServerIDGetByPort(65535, ids); }, "serveridgetbyport virtualserver_port=65535"},
      {[](auto& c) { c.ServerDelete(3); }, "serverdelete sid=3"},
      {[](auto& c) { c.ServerStart(-1); }, "serverstart sid=-1"},
      {[](auto& c) { c.ServerStop(2147483647); }, "serverstop sid=2147483647"},
      {[](auto& c) { c.ServerProcessStop(); }, "serverprocessstop"},
      // tcpw only when given, and then last; duration and tcid always, 0 included.
      {[](auto& c) { c.ServerTempPasswordAdd("s3cret pw", "for guests", 3600, 0, ""); },
       "servertemppasswordadd pw=s3cret\\spw desc=for\\sguests duration=3600 tcid=0"},
      {[](auto& c) { c.ServerTempPasswordAdd("pw", "", 0, 5, "chan pw"); },
       "servertemppasswordadd pw=pw desc= duration=0 tcid=5 tcpw=chan\\spw"},
      {[](auto& c) { c.ServerTempPasswordDel("s3cret pw"); }, "servertemppassworddel pw=s3cret\\spw"},
      // The snapshot goes out as it stands, even when empty.
      {[&](auto& c) { c.ServerSnapshotDeploy("", false, deployed); }, "serversnapshotdeploy "},
      {[&](auto& c) { c.ServerSnapshotDeploy("version=2 data=a\\sb|x=1", false, deployed); },
       "serversnapshotdeploy version=2 data=a\\sb|x=1"},
      {[](auto& c) { c.SendTextMessage(3, 4294967296, "hi there|all"); },
       "sendtextmessage targetmode=3 target=4294967296 msg=hi\\sthere\\pall"},
      {[](auto& c) { c.GM(""); }, "gm msg="},
      {[](auto& c) { c.LogAdd(4, "line1\nline2"); }, "logadd loglevel=4 logmsg=line1\\nline2"},
      // The comparator and time stamp go out only for a time stamp of 0 or more.
      {[&](auto& c) { c.LogView(50, log); }, "logview limitcount=50"},
      {[&](auto& c) { c.LogView(50, '<', 0, log); }, "logview limitcount=50 comparator=< timestamp=0"},
      {[&](auto& c) { c.LogView(50, '>', -1, log); }, "logview limitcount=50"},
      {[&](auto& c) { c.LogView(65535, ' ', 1700000000, log); },
       "logview limitcount=65535 comparator=\\s timestamp=1700000000"},
      {[&](auto& c) { c.LogView301(100, true, false, 0, log301); },
       "logview lines=100 reverse=1 instance=0 begin_pos=0"},
      {[&](auto& c) { c.LogView301(255, false, true, 9876543210, log301); },
       "logview lines=255 reverse=0 instance=1 begin_pos=9876543210"},
      {[&](auto& c) { c.ServerInfo(info); }, "serverinfo"},
      {[&](auto& c) { c.ServerInfoKickBan(kick_ban); }, "serverinfo"},
      {[&](auto& c) { c.ServerInfoCommandStop(command_stop); }, "serverinfo"},
      {[&](auto& c) { c.ServerInfoCommandBlock(command_block); }, "serverinfo"},
  };
  // Cases run in table order on the shared session; a case that sends nothing would compare an
  // empty string.
  for (const auto& test : cases) {
    // Names the failing case by its expected line, since the calls themselves carry no label.
    SCOPED_TRACE(test.line);
    // Each command line ends with "\n\r", in that order.
    EXPECT_EQ(BytesSentBy(s, test.call), test.line + "\n\r");
  }
}

// Every call here must throw std::invalid_argument before anything reaches the wire or the
// time-out.
TEST(ServerCommands, UnsafeOrMismatchedInputIsRefusedBeforeAnythingIsSent) {
  // RecordingConnection is needed so the test can see that SetTimeout was never called.
  SessionOf<RecordingConnection> s;
  TServerCreateResponse created;
  // A sentinel that would change if ServerCreate filled the record despite refusing.
  created.sid = 42;
  TServerSnapshotDeployResponse deployed;
  const std::function<void(RecordingConnection&)> calls[] = {
      [](auto& c) {
        // Two names against one value: the lengths must match.
        c.InstanceEdit(Texts{"serverinstance_serverquery_flood_time", "x"}, Texts{"3"});
      },
      [](auto& c) {
        // One name against two values, the mismatch the other way round.
        c.InstanceEdit(Texts{"serverinstance_serverquery_flood_time"}, Texts{"3", "4"});
      },
      [](auto& c) { c.ServerEdit(Texts{"virtualserver_name"}, Texts{}); },
      [&](auto& c) { c.ServerCreate(Texts{}, Texts{"orphan"}, created); },
      // A name that would end its token or the line could smuggle in parameters or commands.
      [](auto& c) { c.ServerEdit("virtualserver_name=x virtualserver_password", "y"); },
      [](auto& c) { c.ServerEdit("virtualserver_name=x", "y"); },
      [](auto& c) { c.ServerEdit("virtualserver_name|client_nickname", "y"); },
      [](auto& c) { c.ServerEdit("virtualserver_name\\s", "y"); },
      [](auto& c) { c.InstanceEdit("serverinstance_x\nserverprocessstop", "1"); },
      [&](auto& c) { c.ServerCreate({"virtualserver_name\t"}, {"x"}, created); },
      [&](auto& c) { c.ServerSnapshotDeploy("version=2\nserverprocessstop", true, deployed); },
      [&](auto& c) { c.ServerSnapshotDeploy("version=2\r", false, deployed); },
  };
  // Calls are traced by index because the lambdas carry no name.
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_THROW(calls[i](s.c), std::invalid_argument);
  }
  // Taken after all calls: not one of them wrote a byte.
  EXPECT_EQ(s.server.Received(), "");
  EXPECT_TRUE(s.c.timeouts.empty());  // the time-out is not touched either
  // The refused ServerCreate calls left the record's sid as set.
  EXPECT_EQ(created.sid, 42);
}

// ---- Instance ----

// The traffic counters that hostinfo, serverinfo and serverrequestconnectioninfo share.
const std::string kFiletransferTraffic =
    "connection_filetransfer_bandwidth_sent=1024 connection_filetransfer_bandwidth_received=2048 "
    "connection_filetransfer_bytes_sent_total=734003200 connection_filetransfer_bytes_received_total=52428800";
// The eight totals that hostinfo, serverinfo and serverrequestconnectioninfo replies all carry,
// joined after kFiletransferTraffic.
const std::string kTrafficTotals =
    "connection_packets_sent_total=1591701 connection_bytes_sent_total=118370247 "
    "connection_packets_received_total=1478011 connection_bytes_received_total=104901343 "
    "connection_bandwidth_sent_last_second_total=8123 connection_bandwidth_sent_last_minute_total=7950 "
    "connection_bandwidth_received_last_second_total=6042 connection_bandwidth_received_last_minute_total=5987";

// Works for any record with these twelve field names; the values are the ones in
// kFiletransferTraffic and kTrafficTotals.
template <class R>
void ExpectTrafficCounters(const R& r) {
  EXPECT_EQ(r.connection_filetransfer_bandwidth_sent, 1024);
  EXPECT_EQ(r.connection_filetransfer_bandwidth_received, 2048);
  EXPECT_EQ(r.connection_filetransfer_bytes_sent_total, 734003200);
  EXPECT_EQ(r.connection_filetransfer_bytes_received_total, 52428800);
  EXPECT_EQ(r.connection_packets_sent_total, 1591701);
  EXPECT_EQ(r.connection_bytes_sent_total, 118370247);
  EXPECT_EQ(r.connection_packets_received_total, 1478011);
  EXPECT_EQ(r.connection_bytes_received_total, 104901343);
  EXPECT_EQ(r.connection_bandwidth_sent_last_second_total, 8123);
  EXPECT_EQ(r.connection_bandwidth_sent_last_minute_total, 7950);
  EXPECT_EQ(r.connection_bandwidth_received_last_second_total, 6042);
  EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, 5987);
}

// A second call on the same record shows that keys the reply lacks are overwritten with -1, not
// kept from the first call.
TEST(ServerCommands, HostInfoFillsEveryFieldAndMarksAbsentKeys) {
  // The session's fake server answers each command with the reply registered for it.
  Session s;
  const std::string full =
      "instance_uptime=864123 host_timestamp_utc=1700000000 virtualservers_running_total=3 "
      "virtualservers_total_maxclients=192 virtualservers_total_clients_online=17 "
      "virtualservers_total_channels_online=54 " +
      kFiletransferTraffic + " " + kTrafficTotals;
  // Six instance keys followed by the twelve traffic counters.
  s.server.On("hostinfo", DataReply(full));
  // The record starts unfilled; every field below comes from the reply.
  THostInfoResponse r;
  // HostInfo sends hostinfo and fills each field from the key of the same name.
  s.c.HostInfo(r);
  EXPECT_EQ(r.instance_uptime, 864123);
  EXPECT_EQ(r.host_timestamp_utc, 1700000000);
  EXPECT_EQ(r.virtualservers_running_total, 3);
  EXPECT_EQ(r.virtualservers_total_maxclients, 192);
  EXPECT_EQ(r.virtualservers_total_clients_online, 17);
  EXPECT_EQ(r.virtualservers_total_channels_online, 54);
  // The twelve traffic counters are shared with serverinfo and serverrequestconnectioninfo.
  ExpectTrafficCounters(r);

  // A later On for the same command replaces the reply the next call gets.
  s.server.On("hostinfo", DataReply("instance_uptime=5 virtualservers_running_total=1"));
  s.c.HostInfo(r);
  EXPECT_EQ(r.instance_uptime, 5);
  // Was 1700000000 after the first call; the key is absent now, so it reads -1.
  EXPECT_EQ(r.host_timestamp_utc, -1);
  EXPECT_EQ(r.virtualservers_running_total, 1);
  // The last traffic counter, also absent in the second reply, is reset the same way.
  EXPECT_EQ(r.connection_bandwidth_received_last_minute_total, -1);
}

// The two bandwidth limits carry the same text; which token sits last in the line is the only
// difference, and the test holds both readings.
TEST(ServerCommands, InstanceInfoReadsTheBandwidthLimitsAsSignedIntegers) {
  Session s;
  s.server.On("instanceinfo",
              DataReply("serverinstance_database_version=26 serverinstance_filetransfer_port=30033 "
                        "serverinstance_max_download_total_bandwidth=18446744073709551615 "
                        "serverinstance_guest_serverquery_group=1 serverinstance_serverquery_flood_commands=50 "
                        "serverinstance_serverquery_flood_time=3 serverinstance_serverquery_ban_time=600 "
                        "serverinstance_template_serveradmin_group=3 serverinstance_template_serverdefault_group=5 "
                        "serverinstance_template_channeladmin_group=1 serverinstance_template_channeldefault_group=4 "
                        "serverinstance_permissions_version=19 serverinstance_pending_connections_per_ip=0 "
                        "serverinstance_max_upload_total_bandwidth=18446744073709551615"));
  // A fresh record, so every value below comes from the reply.
  TInstanceInfoResponse r;
  // Fills the record from the one data line of the instanceinfo reply.
  s.c.InstanceInfo(r);
  // Ordinary in-range keys read as their digits.
  EXPECT_EQ(r.serverinstance_database_version, 26);
  EXPECT_EQ(r.serverinstance_filetransfer_port, 30033);
  // Beyond the signed range: what the signed getter gives mid-line and as the last token.
  EXPECT_EQ(r.serverinstance_max_download_total_bandwidth, 0);
  EXPECT_EQ(r.serverinstance_max_upload_total_bandwidth, -3);
  // Keys after the out-of-range value still read normally, so it does not stop the fill.
  EXPECT_EQ(r.serverinstance_guest_serverquery_group, 1);
  EXPECT_EQ(r.serverinstance_serverquery_flood_commands, 50);
  EXPECT_EQ(r.serverinstance_serverquery_flood_time, 3);
  EXPECT_EQ(r.serverinstance_serverquery_ban_time, 600);
  EXPECT_EQ(r.serverinstance_template_serveradmin_group, 3);
  EXPECT_EQ(r.serverinstance_template_serverdefault_group, 5);
  EXPECT_EQ(r.serverinstance_template_channeladmin_group, 1);
  EXPECT_EQ(r.serverinstance_template_channeldefault_group, 4);
  EXPECT_EQ(r.serverinstance_permissions_version, 19);
  // A value of 0 is kept as 0, distinct from the -1 of an absent key.
  EXPECT_EQ(r.serverinstance_pending_connections_per_ip, 0);
}

// ---- Lists ----

// One sentinel entry in every column, to see which columns a call resizes.
TServerListResponse PrefilledServerList() {
  // Every column holds one sentinel ({-7}, {7}, {"kept"}, {true}) so that a column a call leaves
  // alone still reads as passed, while a filled one is resized to the row count.
  TServerListResponse r;
  r.virtualserver_id = {-7};
  r.virtualserver_port = {7};
  r.virtualserver_status = {"kept"};
  r.virtualserver_clientsonline = {-7};
  r.virtualserver_queryclientsonline = {-7};
  r.virtualserver_maxclients = {-7};
  r.virtualserver_uptime = {-7};
  r.virtualserver_name = {"kept"};
  r.virtualserver_autostart = {true};
  r.virtualserver_machine_id = {"kept"};
  r.virtualserver_unique_identifier = {"kept"};
  return r;
}

// The string sentinel of PrefilledServerList, compared against columns the call must not touch.
const std::vector<std::string> kKept = {"kept"};
// The integer sentinel, for the same check on int64 columns.
const std::vector<std::int64_t> kKeptInt = {-7};

// Three rows: two full ones and a third with only id, status and autostart, which shows what each
// column holds for a key its row lacks.
TEST(ServerCommands, ServerListFillsTheColumnsItsOptionsAskFor) {
  // A fresh session whose fake server answers serverlist with the three rows below.
  Session s;
  s.server.On("serverlist",
              DataReply("virtualserver_id=1 virtualserver_port=9987 virtualserver_status=online "
                        "virtualserver_clientsonline=12 virtualserver_queryclientsonline=1 virtualserver_maxclients=64 "
                        "virtualserver_uptime=864123 virtualserver_name=Velmoran\\sEU\\s\\p\\sMain "
                        "virtualserver_autostart=1 virtualserver_machine_id=eu-1 "
                        "virtualserver_unique_identifier=gT8Vw4x\\/2lpXq0zJ9sYbHc1N5kE="
                        "|virtualserver_id=2 virtualserver_port=75536 virtualserver_status=offline "
                        "virtualserver_clientsonline=0 virtualserver_queryclientsonline=0 virtualserver_maxclients=32 "
                        "virtualserver_uptime=0 virtualserver_name=Test virtualserver_autostart=2 "
                        "virtualserver_machine_id= virtualserver_unique_identifier=Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA=="
                        "|virtualserver_id=3 virtualserver_status=virtual virtualserver_autostart=0"));

  // Without uid the identifier column stays as passed although the reply carries it.
  TServerListResponse r = PrefilledServerList();
  // Arguments are uid, all, short_, onlyoffline in the order of the option words, so this asks for
  // -all only.
  s.c.ServerList(false, true, false, false, r);
  // Columns hold one element per row, in reply order.
  EXPECT_EQ(r.virtualserver_id, (std::vector<std::int64_t>{1, 2, 3}));
  // 75536 minus 65536 gives 10000; the third row has no port and reads 65535.
  EXPECT_EQ(r.virtualserver_port, (std::vector<std::uint16_t>{9987, 10000, 65535}));  // low 16 bits
  EXPECT_EQ(r.virtualserver_status, (std::vector<std::string>{"online", "offline", "virtual"}));
  // Absent integer keys read -1, so row three gives -1 in each count column.
  EXPECT_EQ(r.virtualserver_clientsonline, (std::vector<std::int64_t>{12, 0, -1}));
  EXPECT_EQ(r.virtualserver_queryclientsonline, (std::vector<std::int64_t>{1, 0, -1}));
  EXPECT_EQ(r.virtualserver_maxclients, (std::vector<std::int64_t>{64, 32, -1}));
  EXPECT_EQ(r.virtualserver_uptime, (std::vector<std::int64_t>{864123, 0, -1}));
  // \s turns back into a space and \p into a bar.
  EXPECT_EQ(r.virtualserver_name, (std::vector<std::string>{"Velmoran EU | Main", "Test", ""}));
  // Only 1 reads as true: autostart=2 and 0 both give false.
  EXPECT_EQ(r.virtualserver_autostart, (std::vector<bool>{true, false, false}));
  // An empty value and an absent key both read as the empty string.
  EXPECT_EQ(r.virtualserver_machine_id, (std::vector<std::string>{"eu-1", "", ""}));
  EXPECT_EQ(r.virtualserver_unique_identifier, kKept);

  // The record is reset to its sentinels before each call, so no column carries over.
  r = PrefilledServerList();
  // With uid the identifier column is filled; \/ turns back into /, and the third row, lacking it,
  // gives "".
  s.c.ServerList(true, false, false, false, r);
  EXPECT_EQ(r.virtualserver_unique_identifier,
            (std::vector<std::string>{"gT8Vw4x/2lpXq0zJ9sYbHc1N5kE=", "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==", ""}));

  // short_: only the first three columns, even with uid.
  r = PrefilledServerList();
  // short_ wins over uid: only id, port and status are resized, the other eight keep their
  // sentinels.
  s.c.ServerList(true, false, true, false, r);
  EXPECT_EQ(r.virtualserver_id, (std::vector<std::int64_t>{1, 2, 3}));
  // Port and status hold one element per row as well; their values were checked above.
  EXPECT_EQ(r.virtualserver_port.size(), 3u);
  EXPECT_EQ(r.virtualserver_status.size(), 3u);
  EXPECT_EQ(r.virtualserver_clientsonline, kKeptInt);
  EXPECT_EQ(r.virtualserver_queryclientsonline, kKeptInt);
  EXPECT_EQ(r.virtualserver_maxclients, kKeptInt);
  EXPECT_EQ(r.virtualserver_uptime, kKeptInt);
  EXPECT_EQ(r.virtualserver_name, kKept);
  EXPECT_EQ(r.virtualserver_autostart, std::vector<bool>{true});
  EXPECT_EQ(r.virtualserver_machine_id, kKept);
  EXPECT_EQ(r.virtualserver_unique_identifier, kKept);
}

// Each list command fills its columns in reply order, one element per row.
TEST(ServerCommands, ListsGiveOneEntryPerRowInReplyOrder) {
  Session s;
  // "::" holds no character that needs escaping and arrives as sent.
  s.server.On("bindinglist", DataReply("ip=0.0.0.0|ip=::|ip=192.168.1.20"));
  s.server.On("serveridgetbyport", DataReply("server_id=4|server_id=9"));
  s.server.On("servertemppasswordlist",
              DataReply("nickname=Ad\\smin uid=gT8Vw4x\\/2lpXq0zJ9sYbHc1N5kE= desc=for\\sthe\\p\\sguests "
                        "pw_clear=s3cret\\spw start=1700000000 end=1700003600 tcid=5"
                        "|nickname=Bot uid=serveradmin desc= pw_clear=x"));
  // One column; each ip value is taken as text.
  TBindingListResponse bindings;
  s.c.BindingList(bindings);
  EXPECT_EQ(bindings.ip, (std::vector<std::string>{"0.0.0.0", "::", "192.168.1.20"}));

  // Two rows, two ids.
  TServerIDGetByPortResponse ids;
  // The port argument only shapes the line sent; the reply fixed here decides the result.
  s.c.ServerIDGetByPort(9987, ids);
  EXPECT_EQ(ids.server_id, (std::vector<std::int64_t>{4, 9}));

  // Seven columns; the second row carries only four of the keys.
  TServerTempPasswordListResponse pw;
  s.c.ServerTempPasswordList(pw);
  // \s in a nickname turns back into a space.
  EXPECT_EQ(pw.nickname, (std::vector<std::string>{"Ad min", "Bot"}));
  EXPECT_EQ(pw.uid, (std::vector<std::string>{"gT8Vw4x/2lpXq0zJ9sYbHc1N5kE=", "serveradmin"}));
  // \p turns back into a bar inside the text; an empty desc reads "".
  EXPECT_EQ(pw.desc, (std::vector<std::string>{"for the| guests", ""}));
  EXPECT_EQ(pw.pw_clear, (std::vector<std::string>{"s3cret pw", "x"}));
  // The second row has no start, end or tcid, so each of these columns gets -1 there.
  EXPECT_EQ(pw.start, (std::vector<std::int64_t>{1700000000, -1}));
  EXPECT_EQ(pw.end, (std::vector<std::int64_t>{1700003600, -1}));
  EXPECT_EQ(pw.tcid, (std::vector<std::int64_t>{5, -1}));
}

// An accepted empty result has no data line: every column the call fills becomes empty.
TEST(ServerCommands, AcceptedEmptyResultEmptiesTheFilledColumns) {
  // IgnoreEmptyResult makes error 1281 count as a result with no rows instead of throwing.
  Session s;
  s.c.IgnoreEmptyResult = true;
  s.server.Default(ErrorReply(1281, "database\\sempty\\sresult\\sset"));

  // Prefilled, to show which columns the empty result clears.
  TServerListResponse list = PrefilledServerList();
  // short_ fills only id, port and status, so only those three become empty; name keeps its
  // sentinel.
  s.c.ServerList(false, false, true, false, list);
  EXPECT_TRUE(list.virtualserver_id.empty());
  EXPECT_TRUE(list.virtualserver_port.empty());
  EXPECT_TRUE(list.virtualserver_status.empty());
  EXPECT_EQ(list.virtualserver_name, kKept);

  // Two columns prefilled with one element, to see both cleared.
  TServerTempPasswordListResponse pw;
  // One element in nickname that the empty result must remove.
  pw.nickname = {"a"};
  pw.tcid = {1};
  // No exception: the error reply is taken as zero rows.
  s.c.ServerTempPasswordList(pw);
  EXPECT_TRUE(pw.nickname.empty());
  EXPECT_TRUE(pw.tcid.empty());

  // A log record that already holds an old line.
  TLogView301Response log;
  log.l = {"old"};
  // The empty result clears the lines and resets position and size.
  s.c.LogView301(10, false, false, 0, log);
  EXPECT_TRUE(log.l.empty());
  // last_pos and file_size read -1, as absent keys do, because no data line came.
  EXPECT_EQ(log.last_pos, -1);
  EXPECT_EQ(log.file_size, -1);
}

// Error 1033 is thrown as TTS3Error, and each record keeps every field it held before the call.
TEST(ServerCommands, RefusedCommandsLeaveRecordsAsPassed) {
  // A fresh session for the refusal checks.
  Session s;
  // Every command gets this error reply, whatever it sends.
  s.server.Default(ErrorReply(1033, "server\\sis\\snot\\srunning"));

  // List, single record, log and connection records are each prefilled here.
  TServerListResponse list = PrefilledServerList();
  // uid is asked for, yet the identifier column still keeps its sentinel.
  EXPECT_THROW(s.c.ServerList(true, false, false, false, list), TTS3Error);
  EXPECT_EQ(list.virtualserver_id, kKeptInt);
  EXPECT_EQ(list.virtualserver_unique_identifier, kKept);

  // Two fields set beforehand, both checked after the refusal.
  TServerCreateResponse created;
  created.sid = 42;
  created.virtualserver_port = 9988;
  EXPECT_THROW(s.c.ServerCreate({"virtualserver_name"}, {"x"}, created), TTS3Error);
  EXPECT_EQ(created.sid, 42);
  EXPECT_EQ(created.virtualserver_port, 9988);

  // A single record: the error leaves both its number and its text as set.
  TServerInfoResponse info;
  info.virtualserver_id = 42;
  info.virtualserver_name = "kept";
  EXPECT_THROW(s.c.ServerInfo(info), TTS3Error);
  EXPECT_EQ(info.virtualserver_id, 42);
  EXPECT_EQ(info.virtualserver_name, "kept");

  // The log record keeps both its position and its old line.
  TLogView301Response log;
  log.last_pos = 42;
  log.l = {"old"};
  EXPECT_THROW(s.c.LogView301(10, false, false, 0, log), TTS3Error);
  EXPECT_EQ(log.last_pos, 42);
  EXPECT_EQ(log.l, (std::vector<std::string>{"old"}));

  // A float field set beforehand stays at 4.5.
  TServerRequestConnectionInfoResponse conn;
  conn.connection_ping = 4.5;
  EXPECT_THROW(s.c.ServerRequestConnectionInfo(conn), TTS3Error);
  EXPECT_EQ(conn.connection_ping, 4.5);
}

// ---- serverinfo ----

// A reply as a server sends it: every one of the 102 keys, in the server's order.
const std::string kServerInfoReply =
    "virtualserver_unique_identifier=gT8Vw4x\\/2lpXq0zJ9sYbHc1N5kE= "
    "virtualserver_name=Velmoran\\sCommunity\\s\\p\\sEU "
    "virtualserver_welcomemessage=Welcome\\sto\\s[B]Velmoran[\\/B]!\\nHave\\sfun. "
    "virtualserver_platform=Linux "
    "virtualserver_version=3.13.7\\s[Build:\\s1655727713] "
    "virtualserver_maxclients=64 "
    "virtualserver_password=5Jm8R3Jm5aX\\/k0eXZ1r1Yf1s2QE= "
    "virtualserver_clientsonline=12 "
    "virtualserver_channelsonline=27 "
    "virtualserver_created=1577836800 "
    "virtualserver_uptime=864123 "
    "virtualserver_codec_encryption_mode=2 "
    "virtualserver_hostmessage=Maintenance\\son\\sSunday\\s02:00\\sUTC "
    "virtualserver_hostmessage_mode=1 "
    "virtualserver_filebase=files\\/virtualserver_1 "
    "virtualserver_default_server_group=8 "
    "virtualserver_default_channel_group=9 "
    "virtualserver_flag_password=1 "
    "virtualserver_default_channel_admin_group=5 "
    "virtualserver_max_download_total_bandwidth=18446744073709551615 "
    "virtualserver_max_upload_total_bandwidth=10485760 "
    "virtualserver_hostbanner_url=https:\\/\\/velmoran.example\\/?a=1&b=2 "
    "virtualserver_hostbanner_gfx_url=https:\\/\\/velmoran.example\\/img\\/banner.png "
    "virtualserver_hostbanner_gfx_interval=60 "
    "virtualserver_complain_autoban_count=5 "
    "virtualserver_complain_autoban_time=1200 "
    "virtualserver_complain_remove_time=3600 "
    "virtualserver_min_clients_in_channel_before_forced_silence=100 "
    "virtualserver_priority_speaker_dimm_modificator=-18.0000 "
    "virtualserver_id=1 "
    "virtualserver_antiflood_points_tick_reduce=5 "
    "virtualserver_antiflood_points_needed_warning=80 "
    "virtualserver_antiflood_points_needed_kick=120 "
    "virtualserver_antiflood_points_needed_ban=160 "
    "virtualserver_antiflood_ban_time=300 "
    "virtualserver_antiflood_points_needed_command_stop=140 "
    "virtualserver_antiflood_points_needed_ip_ban=260 "
    "virtualserver_antiflood_points_needed_command_block=150 "
    "virtualserver_antiflood_points_needed_ip_block=250 "
    "virtualserver_client_connections=4711 "
    "virtualserver_query_client_connections=815 "
    "virtualserver_hostbutton_tooltip=Our\\sWebsite "
    "virtualserver_hostbutton_url=https:\\/\\/velmoran.example "
    "virtualserver_hostbutton_gfx_url=https:\\/\\/velmoran.example\\/button.png "
    "virtualserver_queryclientsonline=2 "
    "virtualserver_download_quota=18446744073709551615 "
    "virtualserver_upload_quota=5000 "
    "virtualserver_month_bytes_downloaded=123456789 "
    "virtualserver_month_bytes_uploaded=98765432 "
    "virtualserver_total_bytes_downloaded=9876543210 "
    "virtualserver_total_bytes_uploaded=1234567890 "
    "virtualserver_port=9987 "
    "virtualserver_autostart=1 "
    "virtualserver_machine_id=eu-west-2 "
    "virtualserver_needed_identity_security_level=8 "
    "virtualserver_log_client=1 "
    "virtualserver_log_query=2 "
    "virtualserver_log_channel=3 "
    "virtualserver_log_permissions=4 "
    "virtualserver_log_server=5 "
    "virtualserver_log_filetransfer=6 "
    "virtualserver_min_client_version=1445512488 "
    "virtualserver_name_phonetic=vel\\smo\\sran "
    "virtualserver_icon_id=3182281224 "
    "virtualserver_reserved_slots=2 "
    "virtualserver_total_packetloss_speech=0.0123 "
    "virtualserver_total_packetloss_keepalive=0.0250 "
    "virtualserver_total_packetloss_control=0.0071 "
    "virtualserver_total_packetloss_total=0.0148 "
    "virtualserver_total_ping=23.4567 "
    "virtualserver_ip=0.0.0.0,\\s:: "
    "virtualserver_weblist_enabled=1 "
    "virtualserver_ask_for_privilegekey=1 "
    "virtualserver_hostbanner_mode=2 "
    "virtualserver_channel_temp_delete_delay_default=180 "
    "virtualserver_min_android_version=1407159763 "
    "virtualserver_min_ios_version=1407243271 "
    "virtualserver_status=online " +
    kFiletransferTraffic +
    " connection_packets_sent_speech=1200345 "
    "connection_bytes_sent_speech=98123456 "
    "connection_packets_received_speech=1100234 "
    "connection_bytes_received_speech=87123456 "
    "connection_packets_sent_keepalive=345678 "
    "connection_bytes_sent_keepalive=14567890 "
    "connection_packets_received_keepalive=334567 "
    "connection_bytes_received_keepalive=13456789 "
    "connection_packets_sent_control=45678 "
    "connection_bytes_sent_control=5678901 "
    "connection_packets_received_control=43210 "
    "connection_bytes_received_control=4321098 " +
    kTrafficTotals;

// The 91 fields that all four records share, against kServerInfoReply.
template <class R>
void ExpectSharedServerInfoFields(const R& r) {
  // \/ turns back into /, as in every URL and path below.
  EXPECT_EQ(r.virtualserver_unique_identifier, "gT8Vw4x/2lpXq0zJ9sYbHc1N5kE=");
  EXPECT_EQ(r.virtualserver_name, "Velmoran Community | EU");
  EXPECT_EQ(r.virtualserver_welcomemessage, "Welcome to [B]Velmoran[/B]!\nHave fun.");
  EXPECT_EQ(r.virtualserver_platform, "Linux");
  EXPECT_EQ(r.virtualserver_version, "3.13.7 [Build: 1655727713]");
  EXPECT_EQ(r.virtualserver_maxclients, 64);
  EXPECT_EQ(r.virtualserver_password, "5Jk8Y4Gx7yX/y2rJM0r0Cb6i3NN=");
  EXPECT_EQ(r.virtualserver_clientsonline, 12);
  EXPECT_EQ(r.virtualserver_channelsonline, 27);
  EXPECT_EQ(r.virtualserver_created, 1577836800);
  EXPECT_EQ(r.virtualserver_uptime, 864123);
  EXPECT_EQ(r.virtualserver_codec_encryption_mode, 2);
  EXPECT_EQ(r.virtualserver_hostmessage, "Maintenance on Sunday 02:00 UTC");
  EXPECT_EQ(r.virtualserver_hostmessage_mode, 1);
  EXPECT_EQ(r.virtualserver_filebase, "files/virtualserver_1");
  EXPECT_EQ(r.virtualserver_default_server_group, 8);
  EXPECT_EQ(r.virtualserver_default_channel_group, 9);
  EXPECT_EQ(r.virtualserver_flag_password, 1);
  EXPECT_EQ(r.virtualserver_default_channel_admin_group, 5);
  // The full unsigned range survives in this field, which reads kAllBits.
  EXPECT_EQ(r.virtualserver_max_download_total_bandwidth, kAllBits);
  EXPECT_EQ(r.virtualserver_max_upload_total_bandwidth, 10485760u);
  EXPECT_EQ(r.virtualserver_hostbanner_url, "https://velmoran.example/?a=1&b=2");
  EXPECT_EQ(r.virtualserver_hostbanner_gfx_url, "https://velmoran.example/img/banner.png");
  EXPECT_EQ(r.virtualserver_hostbanner_gfx_interval, 60);
  EXPECT_EQ(r.virtualserver_complain_autoban_count, 5);
  EXPECT_EQ(r.virtualserver_complain_autoban_time, 1200);
  EXPECT_EQ(r.virtualserver_complain_remove_time, 3600);
  EXPECT_EQ(r.virtualserver_min_clients_in_channel_before_forced_silence, 100);
  // The text -18.0000 reads as exactly -18.
  EXPECT_DOUBLE_EQ(r.virtualserver_priority_speaker_dimm_modificator, -18.0);
  EXPECT_EQ(r.virtualserver_id, 1);
  EXPECT_EQ(r.virtualserver_antiflood_points_tick_reduce, 5);
  EXPECT_EQ(r.virtualserver_client_connections, 4711);
  EXPECT_EQ(r.virtualserver_query_client_connections, 815);
  EXPECT_EQ(r.virtualserver_hostbutton_tooltip, "Our Website");
  EXPECT_EQ(r.virtualserver_hostbutton_url, "https://velmoran.example");
  EXPECT_EQ(r.virtualserver_hostbutton_gfx_url, "https://velmoran.example/button.png");
  EXPECT_EQ(r.virtualserver_queryclientsonline, 2);
  EXPECT_EQ(r.virtualserver_download_quota, kAllBits);
  EXPECT_EQ(r.virtualserver_upload_quota, 5000u);
  EXPECT_EQ(r.virtualserver_month_bytes_downloaded, 123456789);
  EXPECT_EQ(r.virtualserver_month_bytes_uploaded, 98765432);
  // Above the 32-bit range, so the field must hold 64 bits.
  EXPECT_EQ(r.virtualserver_total_bytes_downloaded, 9876543210);
  EXPECT_EQ(r.virtualserver_total_bytes_uploaded, 1234567890);
  EXPECT_EQ(r.virtualserver_port, 9987);
  EXPECT_TRUE(r.virtualserver_autostart);
  EXPECT_EQ(r.virtualserver_machine_id, "eu-west-2");
  EXPECT_EQ(r.virtualserver_needed_identity_security_level, 8);
  EXPECT_EQ(r.virtualserver_log_client, 1);
  EXPECT_EQ(r.virtualserver_log_query, 2);
  EXPECT_EQ(r.virtualserver_log_channel, 3);
  EXPECT_EQ(r.virtualserver_log_permissions, 4);
  EXPECT_EQ(r.virtualserver_log_server, 5);
  EXPECT_EQ(r.virtualserver_log_filetransfer, 6);
  EXPECT_EQ(r.virtualserver_min_client_version, 1445512488);
  EXPECT_EQ(r.virtualserver_name_phonetic, "vel mo ran");
  // 3182281224 is more than 2147483647, so the id must not pass through a signed 32-bit int.
  EXPECT_EQ(r.virtualserver_icon_id, 3182281224);
  EXPECT_EQ(r.virtualserver_reserved_slots, 2);
  // Compared within kFloatSlack, not with EXPECT_DOUBLE_EQ.
  EXPECT_NEAR(r.virtualserver_total_packetloss_speech, 0.0123, kFloatSlack);
  EXPECT_NEAR(r.virtualserver_total_packetloss_keepalive, 0.025, kFloatSlack);
  EXPECT_NEAR(r.virtualserver_total_packetloss_control, 0.0071, kFloatSlack);
  EXPECT_NEAR(r.virtualserver_total_packetloss_total, 0.0148, kFloatSlack);
  EXPECT_NEAR(r.virtualserver_total_ping, 23.4567, kFloatSlack);
  // The comma is literal; the \s after it is the escaped space.
  EXPECT_EQ(r.virtualserver_ip, "0.0.0.0, ::");
  EXPECT_TRUE(r.virtualserver_weblist_enabled);
  EXPECT_TRUE(r.virtualserver_ask_for_privilegekey);
  EXPECT_EQ(r.virtualserver_hostbanner_mode, 2);
  EXPECT_EQ(r.virtualserver_status, "online");
  // The twelve traffic counters come from the same shared strings as in hostinfo.
  ExpectTrafficCounters(r);
  EXPECT_EQ(r.connection_packets_sent_speech, 1200345);
  EXPECT_EQ(r.connection_bytes_sent_speech, 98123456);
  EXPECT_EQ(r.connection_packets_received_speech, 1100234);
  EXPECT_EQ(r.connection_bytes_received_speech, 87123456);
  EXPECT_EQ(r.connection_packets_sent_keepalive, 345678);
  EXPECT_EQ(r.connection_bytes_sent_keepalive, 14567890);
  EXPECT_EQ(r.connection_packets_received_keepalive, 334567);
  EXPECT_EQ(r.connection_bytes_received_keepalive, 13456789);
  EXPECT_EQ(r.connection_packets_sent_control, 45678);
  EXPECT_EQ(r.connection_bytes_sent_control, 5678901);
  EXPECT_EQ(r.connection_packets_received_control, 43210);
  EXPECT_EQ(r.connection_bytes_received_control, 4321098);
}

// The three antiflood key sets of kServerInfoReply.
template <class R>
void ExpectKickBanKeys(const R& r) {
  // The antiflood keys only the kick-ban record and the full record hold.
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_warning, 80);
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_kick, 120);
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_ban, 160);
  EXPECT_EQ(r.virtualserver_antiflood_ban_time, 300);
}
template <class R>
void ExpectCommandStopKeys(const R& r) {
  // The keys only the command-stop record and the full record hold.
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_command_stop, 140);
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_ip_ban, 260);
}
template <class R>
void ExpectCommandBlockKeys(const R& r) {
  // The keys only the command-block record and the full record hold.
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_command_block, 150);
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_ip_block, 250);
}

// One reply feeds four records: each narrow record gets the 91 shared fields plus its own
// antiflood set, and the full record gets all three sets and three more keys.
TEST(ServerCommands, ServerInfoFillsAllFourRecordsFromAFullReply) {
  Session s;
  s.server.On("serverinfo", DataReply(kServerInfoReply));

  // The full record, holding all three antiflood sets.
  TServerInfoResponse all;
  s.c.ServerInfo(all);
  ExpectSharedServerInfoFields(all);
  ExpectKickBanKeys(all);
  ExpectCommandStopKeys(all);
  ExpectCommandBlockKeys(all);
  // These three keys belong to the full record only.
  EXPECT_EQ(all.virtualserver_channel_temp_delete_delay_default, 180);
  EXPECT_EQ(all.virtualserver_min_android_version, 1407159763);
  EXPECT_EQ(all.virtualserver_min_ios_version, 1407243271);

  // The same serverinfo reply, read into the record with the kick-ban set.
  TServerInfoKickBanResponse kick_ban;
  s.c.ServerInfoKickBan(kick_ban);
  ExpectSharedServerInfoFields(kick_ban);
  ExpectKickBanKeys(kick_ban);

  TServerInfoCommandStopResponse command_stop;
  s.c.ServerInfoCommandStop(command_stop);
  ExpectSharedServerInfoFields(command_stop);
  ExpectCommandStopKeys(command_stop);

  TServerInfoCommandBlockResponse command_block;
  s.c.ServerInfoCommandBlock(command_block);
  ExpectSharedServerInfoFields(command_block);
  ExpectCommandBlockKeys(command_block);
}

// Removes one key and changes one value, then shows that a missing key and a value of 0 read
// differently.
TEST(ServerCommands, ServerInfoStoresTheAbsentKeyValues) {
  Session s;
  // The full reply without one antiflood key, with port 0.
  std::string reply = kServerInfoReply;
  const std::string warning = "virtualserver_antiflood_points_needed_warning=80 ";
  // The trailing space is removed together with the key, so the remaining tokens stay one space
  // apart.
  reply.erase(reply.find(warning), warning.size());
  const std::string port = "virtualserver_port=9987";
  // 0 is a real port here; an absent port reads 65535 instead.
  reply.replace(reply.find(port), port.size(), "virtualserver_port=0");
  s.server.On("serverinfo", DataReply(reply));
  TServerInfoResponse r;
  s.c.ServerInfo(r);
  // The removed key reads -1 while its neighbour still reads from the reply.
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_warning, -1);
  EXPECT_EQ(r.virtualserver_antiflood_points_needed_kick, 120);
  EXPECT_EQ(r.virtualserver_port, 0);

  // A sparse reply: every type's value for a missing key; only 1 is true; a flag stays a number.
  s.server.On("serverinfo", DataReply("virtualserver_flag_password=2 virtualserver_autostart=2 "
                                      "virtualserver_upload_quota=-5 virtualserver_status=none"));
  // A record with two fields set beforehand.
  TServerInfoResponse sparse;
  // Preset, to show that an absent unsigned key overwrites it with 0 rather than keeping 7.
  sparse.virtualserver_max_download_total_bandwidth = 7;
  // Preset to true, to show that an absent flag overwrites it with false.
  sparse.virtualserver_weblist_enabled = true;
  s.c.ServerInfo(sparse);
  // flag_password is a number field, so 2 stays 2, while autostart=2 reads false.
  EXPECT_EQ(sparse.virtualserver_flag_password, 2);
  EXPECT_FALSE(sparse.virtualserver_autostart);
  EXPECT_EQ(sparse.virtualserver_upload_quota, 0u);  // not all digits
  // Any status text is taken as it stands.
  EXPECT_EQ(sparse.virtualserver_status, "none");
  EXPECT_EQ(sparse.virtualserver_max_download_total_bandwidth, 0u);
  EXPECT_FALSE(sparse.virtualserver_weblist_enabled);
  // The port has no key in this reply, so it reads 65535.
  EXPECT_EQ(sparse.virtualserver_port, 65535);
  // Absent signed keys read -1.
  EXPECT_EQ(sparse.virtualserver_id, -1);
  EXPECT_EQ(sparse.virtualserver_name, "");
  // Absent floats read -1.0.
  EXPECT_DOUBLE_EQ(sparse.virtualserver_total_ping, -1.0);
  EXPECT_EQ(sparse.connection_bandwidth_received_last_minute_total, -1);
}

// The fill stops at the malformed float: keys before it are set, keys after it keep their old
// values.
TEST(ServerCommands, MalformedFloatStopsTheFillWhereItStands) {
  Session s;
  // The literal splits one key name across two lines; they join into the single key
  // min_clients_in_channel_before_forced_silence.
  s.server.On("serverinfo", DataReply("virtualserver_name=Velmoran virtualserver_min_clients_in_channel_before_forced_"
                                      "silence=100 virtualserver_priority_speaker_dimm_modificator=1.2.3 "
                                      "virtualserver_id=5"));
  TServerInfoResponse r;
  // Preset so the test can tell that id, which comes after the float, was never reached.
  r.virtualserver_id = 42;
  // "1.2.3" is not a float, and TConvertError leaves ServerInfo.
  EXPECT_THROW(s.c.ServerInfo(r), TConvertError);
  // The keys read before the bad float stay filled.
  EXPECT_EQ(r.virtualserver_name, "Velmoran");
  EXPECT_EQ(r.virtualserver_min_clients_in_channel_before_forced_silence, 100);
  EXPECT_EQ(r.virtualserver_id, 42);  // after the float: not reached
}

// ---- Settings and utilities ----

TEST(ServerCommands, ServerCreateAndConnectionInfoFillTheirRecords) {
  // One session for both commands; serverrequestconnectioninfo is answered twice.
  Session s;
  // The reply carries the new server's id, port and token.
  s.server.On("servercreate",
              DataReply("sid=7 virtualserver_port=9988 token=eKnFZQ9EK7G7Mhtu\\/B6+N2B1PNZZ6OZL3ycDp2OW"));
  TServerCreateResponse created;
  // One name, one value; the reply fills all three fields.
  s.c.ServerCreate({"virtualserver_name"}, {"Velmoran Two"}, created);
  EXPECT_EQ(created.sid, 7);
  EXPECT_EQ(created.virtualserver_port, 9988);
  // \/ in the token turns back into /.
  EXPECT_EQ(created.token, "eKnFZQ9EK7G7Mhtu/B6+N2B1PNZZ6OZL3ycDp2OW");

  // The shared traffic strings followed by three connection keys.
  s.server.On("serverrequestconnectioninfo", DataReply(kFiletransferTraffic + " " + kTrafficTotals +
                                                       " connection_connected_time=864123000 "
                                                       "connection_packetloss_total=0.0148 connection_ping=12.3450"));
  // A fresh record, filled once from the full reply and then from a sparse one.
  TServerRequestConnectionInfoResponse r;
  // Fills the twelve counters and the three connection keys.
  s.c.ServerRequestConnectionInfo(r);
  ExpectTrafficCounters(r);
  EXPECT_EQ(r.connection_connected_time, 864123000);
  EXPECT_NEAR(r.connection_packetloss_total, 0.0148, kFloatSlack);
  EXPECT_NEAR(r.connection_ping, 12.345, kFloatSlack);

  // A second, sparse reply on the same record.
  s.server.On("serverrequestconnectioninfo", DataReply("connection_connected_time=1"));
  s.c.ServerRequestConnectionInfo(r);
  // Counters that were filled by the first call are reset to -1 now that their keys are absent.
  EXPECT_EQ(r.connection_packets_sent_total, -1);
  // An absent float reads -1.0.
  EXPECT_DOUBLE_EQ(r.connection_ping, -1.0);
}

// ---- Snapshots ----

// Escapes, row bars and an "=" inside values: all must travel back untouched.
const std::string kSnapshot =
    "version=2 salt=Zm9vYmFy data=channel_name=Lobby\\schannel_topic=a\\sb\\p\\/c|"
    "cid=2 channel_name=AFK\\s\\\\\\\\x end_virtualserver";

// ServerSnapshotCreate stores the data line without unescaping it, and ServerSnapshotDeploy sends
// that text verbatim after the command word.
TEST(ServerCommands, SnapshotComesBackAsItWasReceived) {
  Session s;
  // The snapshot reply with its escapes, bars and inner "=".
  s.server.On("serversnapshotcreate", DataReply(kSnapshot));
  // Deploy's reply fills sid and port.
  s.server.On("serversnapshotdeploy", DataReply("sid=2 virtualserver_port=9988"));
  std::string snapshot;
  // The false leaves the connection's time-out alone.
  s.c.ServerSnapshotCreate(false, snapshot);
  EXPECT_EQ(snapshot, kSnapshot);

  TServerSnapshotDeployResponse deployed;
  // No escaping on the way out: the snapshot text follows "serversnapshotdeploy " byte for byte.
  EXPECT_EQ(BytesSentBy(s, [&](auto& c) { c.ServerSnapshotDeploy(snapshot, false, deployed); }),
            "serversnapshotdeploy " + kSnapshot + "\n\r");
  // sid and port come from deploy's own reply, not from the snapshot.
  EXPECT_EQ(deployed.sid, 2);
  EXPECT_EQ(deployed.virtualserver_port, 9988);
}

// With use_snapshot_timeout, SnapshotTimeout is set first and 5000 after; without it only the 5000
// is set, so every call ends with a SetTimeout.
TEST(ServerCommands, SnapshotsLiftTheTimeoutOnRequestAndAlwaysRestoreIt) {
  // RecordingConnection logs each SetTimeout, which the cases compare.
  SessionOf<RecordingConnection> s;
  s.server.On("serversnapshotcreate", DataReply(kSnapshot));
  s.server.On("serversnapshotdeploy", DataReply("sid=2 virtualserver_port=9988"));
  // Each case sets a SnapshotTimeout and use flag and lists the exact SetTimeout values expected.
  const struct {
    bool use_snapshot_timeout;
    std::int32_t snapshot_timeout;
    std::vector<std::int32_t> calls;
  } cases[] = {
      {true, 0, {0, 5000}},
      {false, 0, {5000}},
      {true, 1234, {1234, 5000}},
      {false, 1234, {5000}},
  };
  // The same session runs all four cases, create then deploy in each.
  for (const auto& test : cases) {
    // Set before each case, since cases differ in this value.
    s.c.SnapshotTimeout = test.snapshot_timeout;
    std::string snapshot;
    // Cleared so only this call's SetTimeout values are compared.
    s.c.timeouts.clear();
    // create with this case's flag and timeout.
    s.c.ServerSnapshotCreate(test.use_snapshot_timeout, snapshot);
    // Create and deploy must call SetTimeout the same way.
    EXPECT_EQ(s.c.timeouts, test.calls);

    // The deploy step, checked against the same expected values.
    TServerSnapshotDeployResponse deployed;
    // Cleared again so the deploy step is checked alone.
    s.c.timeouts.clear();
    // Deploys the snapshot just created, with the same flag.
    s.c.ServerSnapshotDeploy(snapshot, test.use_snapshot_timeout, deployed);
    // Deploy must produce the same SetTimeout sequence as create.
    EXPECT_EQ(s.c.timeouts, test.calls);
  }
}

// The reply is held back 400 ms against a 100 ms time-out; it still arrives because
// SnapshotTimeout 0 lifts the limit during the call.
TEST(ServerCommands, SnapshotWithoutLimitOutwaitsTheCallersTimeout) {
  // A plain session; no recording is needed here.
  Session s;
  // The full snapshot reply, delayed below.
  FakeReply slow = DataReply(kSnapshot);
  // Longer than the 100 ms set below, so a normal call would time out.
  slow.pause = 400ms;
  s.server.On("serversnapshotcreate", slow);
  // The caller's own limit, which the snapshot call must outwait.
  s.c.SetTimeout(100);
  std::string snapshot;
  s.c.ServerSnapshotCreate(true, snapshot);  // SnapshotTimeout 0: no limit
  // The whole snapshot arrived despite the delay.
  EXPECT_EQ(snapshot, kSnapshot);
}

// When the server answers with an error, the time-out is still set back, and the output stays as
// passed.
TEST(ServerCommands, SnapshotTimeoutIsRestoredAfterAnError) {
  // Recording, so the restore after the error can be checked.
  SessionOf<RecordingConnection> s;
  // Every command receives this error.
  s.server.Default(ErrorReply(1024, "invalid\\sserverID"));
  // "kept" shows create did not touch the string on error.
  std::string snapshot = "kept";
  EXPECT_THROW(s.c.ServerSnapshotCreate(true, snapshot), TTS3Error);
  EXPECT_EQ(snapshot, "kept");
  // Lifted to 0 and set back to 5000 even though the call threw.
  EXPECT_EQ(s.c.timeouts, (std::vector<std::int32_t>{0, 5000}));

  // A preset sid to check the deploy error leaves it.
  TServerSnapshotDeployResponse deployed;
  // Sentinel for the deploy record.
  deployed.sid = 42;
  s.c.timeouts.clear();
  // Without the snapshot time-out, only the restoring 5000 is set.
  EXPECT_THROW(s.c.ServerSnapshotDeploy(kSnapshot, false, deployed), TTS3Error);
  EXPECT_EQ(deployed.sid, 42);
  // Only the restoring SetTimeout runs when the flag is false.
  EXPECT_EQ(s.c.timeouts, (std::vector<std::int32_t>{5000}));
}

// Testing::Silent makes the server never answer, so the 200 ms SnapshotTimeout expires and the
// call throws TTimeoutError; the limit is still set back to 5000.
TEST(ServerCommands, SnapshotTimeoutIsRestoredAfterATimeout) {
  SessionOf<RecordingConnection> s;
  // No reply to any command.
  s.server.Default(testing::Silent());
  s.c.SnapshotTimeout = 200;
  std::string snapshot = "kept";
  // Throws after 200 ms without changing the output string.
  EXPECT_THROW(s.c.ServerSnapshotCreate(true, snapshot), TTimeoutError);
  EXPECT_EQ(snapshot, "kept");
  // The lifted 200 and the restored 5000, in that order.
  EXPECT_EQ(s.c.timeouts, (std::vector<std::int32_t>{200, 5000}));
}

// ---- Server log ----

TEST(ServerCommands, LogViewReadsRowsAndTheShortFormFillsInNoTimestamp) {
  // Recording, to see what the short LogView passes on.
  SessionOf<RecordingConnection> s;
  // The third row has only a channel.
  s.server.On("logview", DataReply("timestamp=1700000000 level=4 channel=VirtualServer "
                                   "msg=client\\sconnected\\s'Al\\pce'(id:5)"
                                   "|timestamp=1700000100 level=300 channel=Query msg=x"
                                   "|channel=ServerLibPriv"));
  // Three rows fill four columns.
  TLogViewResponse r;
  // The short overload has no comparator or time stamp argument.
  s.c.LogView(3, r);
  // It forwards '\0' and -1, and a time stamp below 0 leaves both words out of the line.
  EXPECT_EQ(s.c.log_views, (std::vector<std::pair<char, std::int64_t>>{{'\0', -1}}));
  // The third row's missing timestamp reads -1.
  EXPECT_EQ(r.timestamp, (std::vector<std::int64_t>{1700000000, 1700000100, -1}));
  // 300 minus 256 gives 44; the missing level reads 255.
  EXPECT_EQ(r.level, (std::vector<std::uint8_t>{4, 44, 255}));  // low 8 bits
  EXPECT_EQ(r.channel, (std::vector<std::string>{"VirtualServer", "Query", "ServerLibPriv"}));
  // \p turns back into a bar; the missing msg reads "".
  EXPECT_EQ(r.msg, (std::vector<std::string>{"client connected 'Al|ce'(id:5)", "x", ""}));
}

// last_pos and file_size are looked up in the whole data line, across the bars, while l gives one
// entry per row.
TEST(ServerCommands, LogView301TakesPositionAndSizeFromTheWholeLine) {
  // A plain session.
  Session s;
  s.server.On(
      "logview",
      DataReply(
          "last_pos=0 file_size=20480 "
          "l=2024-01-01\\s12:00:00.123456\\pINFO\\s\\s\\s\\s\\pVirtualServer\\s\\p\\s\\s1\\pclient\\sconnected"
          "|l=2024-01-01\\s12:00:05.000000\\pINFO\\s\\s\\s\\s\\pQuery\\s\\s\\s\\s\\s\\s\\s\\s\\p\\s\\s1\\pquery"));
  // A fresh record for the first reply.
  TLogView301Response r;
  s.c.LogView301(2, true, false, 0, r);
  // A position of 0 is kept, not read as absent.
  EXPECT_EQ(r.last_pos, 0);
  EXPECT_EQ(r.file_size, 20480);
  // Each l keeps its internal bars and spaces once \p and \s are turned back.
  EXPECT_EQ(r.l, (std::vector<std::string>{
                     "2024-01-01 12:00:00.123456|INFO    |VirtualServer |  1|client connected",
                     "2024-01-01 12:00:05.000000|INFO    |Query        |  1|query",
                 }));

  // Position and size are looked up in the whole line, not only in the first row.
  s.server.On("logview", DataReply("l=first|l=second last_pos=512 file_size=2048"));
  // The same record is filled again from the second reply.
  s.c.LogView301(2, false, true, 0, r);
  // Found in the second row, though the first row lacks them.
  EXPECT_EQ(r.last_pos, 512);
  EXPECT_EQ(r.file_size, 2048);
  // The l column still gets only one element per row.
  EXPECT_EQ(r.l, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace velmoran
