// Server instance and virtual servers: instance settings, the virtual server list and
// lifecycle, "serverinfo" in its four forms, settings, temporary passwords, snapshots,
// text messages and the server log.
#include <array>
#include <exception>
#include <stdexcept>

#include "commands/fields.h"

namespace velmoran {

namespace {

using detail::Column;
using detail::Command;
using detail::Field;

// ---- Single-object records, filled from one list of keys ----
//
// Every key of the single-object replies below, in an order that each record's declaration
// order follows. A record's table is made of the keys it has a member for, so the four forms
// of "serverinfo" (and the traffic counters that three replies share) are listed once.

#define VELMORAN_HOST_KEYS(X)            \
  X(instance_uptime)                     \
  X(host_timestamp_utc)                  \
  X(virtualservers_running_total)        \
  X(virtualservers_total_maxclients)     \
  X(virtualservers_total_clients_online) \
  X(virtualservers_total_channels_online)

#define VELMORAN_INSTANCE_KEYS(X)                 \
  X(serverinstance_database_version)              \
  X(serverinstance_filetransfer_port)             \
  X(serverinstance_max_download_total_bandwidth)  \
  X(serverinstance_max_upload_total_bandwidth)    \
  X(serverinstance_guest_serverquery_group)       \
  X(serverinstance_serverquery_flood_commands)    \
  X(serverinstance_serverquery_flood_time)        \
  X(serverinstance_serverquery_ban_time)          \
  X(serverinstance_template_serveradmin_group)    \
  X(serverinstance_template_serverdefault_group)  \
  X(serverinstance_template_channeladmin_group)   \
  X(serverinstance_template_channeldefault_group) \
  X(serverinstance_permissions_version)           \
  X(serverinstance_pending_connections_per_ip)

// The 102 keys of "serverinfo".
#define VELMORAN_SERVERINFO_KEYS(X)                             \
  X(virtualserver_unique_identifier)                            \
  X(virtualserver_name)                                         \
  X(virtualserver_welcomemessage)                               \
  X(virtualserver_platform)                                     \
  X(virtualserver_version)                                      \
  X(virtualserver_maxclients)                                   \
  X(virtualserver_password)                                     \
  X(virtualserver_clientsonline)                                \
  X(virtualserver_channelsonline)                               \
  X(virtualserver_created)                                      \
  X(virtualserver_uptime)                                       \
  X(virtualserver_codec_encryption_mode)                        \
  X(virtualserver_hostmessage)                                  \
  X(virtualserver_hostmessage_mode)                             \
  X(virtualserver_filebase)                                     \
  X(virtualserver_default_server_group)                         \
  X(virtualserver_default_channel_group)                        \
  X(virtualserver_flag_password)                                \
  X(virtualserver_default_channel_admin_group)                  \
  X(virtualserver_max_download_total_bandwidth)                 \
  X(virtualserver_max_upload_total_bandwidth)                   \
  X(virtualserver_hostbanner_url)                               \
  X(virtualserver_hostbanner_gfx_url)                           \
  X(virtualserver_hostbanner_gfx_interval)                      \
  X(virtualserver_complain_autoban_count)                       \
  X(virtualserver_complain_autoban_time)                        \
  X(virtualserver_complain_remove_time)                         \
  X(virtualserver_min_clients_in_channel_before_forced_silence) \
  X(virtualserver_priority_speaker_dimm_modificator)            \
  X(virtualserver_id)                                           \
  X(virtualserver_antiflood_points_tick_reduce)                 \
  X(virtualserver_antiflood_points_needed_warning)              \
  X(virtualserver_antiflood_points_needed_kick)                 \
  X(virtualserver_antiflood_points_needed_ban)                  \
  X(virtualserver_antiflood_ban_time)                           \
  X(virtualserver_antiflood_points_needed_command_stop)         \
  X(virtualserver_antiflood_points_needed_ip_ban)               \
  X(virtualserver_antiflood_points_needed_command_block)        \
  X(virtualserver_antiflood_points_needed_ip_block)             \
  X(virtualserver_client_connections)                           \
  X(virtualserver_query_client_connections)                     \
  X(virtualserver_hostbutton_tooltip)                           \
  X(virtualserver_hostbutton_url)                               \
  X(virtualserver_hostbutton_gfx_url)                           \
  X(virtualserver_queryclientsonline)                           \
  X(virtualserver_download_quota)                               \
  X(virtualserver_upload_quota)                                 \
  X(virtualserver_month_bytes_downloaded)                       \
  X(virtualserver_month_bytes_uploaded)                         \
  X(virtualserver_total_bytes_downloaded)                       \
  X(virtualserver_total_bytes_uploaded)                         \
  X(virtualserver_port)                                         \
  X(virtualserver_autostart)                                    \
  X(virtualserver_machine_id)                                   \
  X(virtualserver_needed_identity_security_level)               \
  X(virtualserver_log_client)                                   \
  X(virtualserver_log_query)                                    \
  X(virtualserver_log_channel)                                  \
  X(virtualserver_log_permissions)                              \
  X(virtualserver_log_server)                                   \
  X(virtualserver_log_filetransfer)                             \
  X(virtualserver_min_client_version)                           \
  X(virtualserver_name_phonetic)                                \
  X(virtualserver_icon_id)                                      \
  X(virtualserver_reserved_slots)                               \
  X(virtualserver_total_packetloss_speech)                      \
  X(virtualserver_total_packetloss_keepalive)                   \
  X(virtualserver_total_packetloss_control)                     \
  X(virtualserver_total_packetloss_total)                       \
  X(virtualserver_total_ping)                                   \
  X(virtualserver_ip)                                           \
  X(virtualserver_weblist_enabled)                              \
  X(virtualserver_ask_for_privilegekey)                         \
  X(virtualserver_hostbanner_mode)                              \
  X(virtualserver_channel_temp_delete_delay_default)            \
  X(virtualserver_min_android_version)                          \
  X(virtualserver_min_ios_version)                              \
  X(virtualserver_status)                                       \
  X(connection_filetransfer_bandwidth_sent)                     \
  X(connection_filetransfer_bandwidth_received)                 \
  X(connection_filetransfer_bytes_sent_total)                   \
  X(connection_filetransfer_bytes_received_total)               \
  X(connection_packets_sent_speech)                             \
  X(connection_bytes_sent_speech)                               \
  X(connection_packets_received_speech)                         \
  X(connection_bytes_received_speech)                           \
  X(connection_packets_sent_keepalive)                          \
  X(connection_bytes_sent_keepalive)                            \
  X(connection_packets_received_keepalive)                      \
  X(connection_bytes_received_keepalive)                        \
  X(connection_packets_sent_control)                            \
  X(connection_bytes_sent_control)                              \
  X(connection_packets_received_control)                        \
  X(connection_bytes_received_control)                          \
  X(connection_packets_sent_total)                              \
  X(connection_bytes_sent_total)                                \
  X(connection_packets_received_total)                          \
  X(connection_bytes_received_total)                            \
  X(connection_bandwidth_sent_last_second_total)                \
  X(connection_bandwidth_sent_last_minute_total)                \
  X(connection_bandwidth_received_last_second_total)            \
  X(connection_bandwidth_received_last_minute_total)

// "serverrequestconnectioninfo" adds these to the traffic totals of "serverinfo".
#define VELMORAN_CONNECTION_INFO_KEYS(X) \
  X(connection_connected_time)           \
  X(connection_packetloss_total)         \
  X(connection_ping)

#define VELMORAN_SINGLE_RECORD_KEYS(X) \
  VELMORAN_HOST_KEYS(X)                \
  VELMORAN_INSTANCE_KEYS(X)            \
  VELMORAN_SERVERINFO_KEYS(X)          \
  VELMORAN_CONNECTION_INFO_KEYS(X)

template <class R>
consteval std::size_t KeyedFieldCount() {
  std::size_t n = 0;
#define VELMORAN_COUNT_IF_MEMBER(name) \
  if constexpr (requires { &R::name; }) ++n;
  VELMORAN_SINGLE_RECORD_KEYS(VELMORAN_COUNT_IF_MEMBER)
#undef VELMORAN_COUNT_IF_MEMBER
  return n;
}

// The table of R: one entry per key R has a member for (the key is the member's name), in
// list order. The member's type picks the getter.
template <class R>
consteval std::array<Field<R>, KeyedFieldCount<R>()> KeyedFields() {
  std::array<Field<R>, KeyedFieldCount<R>()> fields{};
  std::size_t n = 0;
#define VELMORAN_FIELD_IF_MEMBER(name) \
  if constexpr (requires { &R::name; }) fields[n++] = Field<R>{#name, &R::name};
  VELMORAN_SINGLE_RECORD_KEYS(VELMORAN_FIELD_IF_MEMBER)
#undef VELMORAN_FIELD_IF_MEMBER
  return fields;
}

template <class R>
constexpr auto kKeyedFields = KeyedFields<R>();

// A field left out of the list, or a record member renamed, shows up here.
static_assert(kKeyedFields<THostInfoResponse>.size() == 18);
static_assert(kKeyedFields<TInstanceInfoResponse>.size() == 14);
static_assert(kKeyedFields<TServerInfoResponse>.size() == 102);
static_assert(kKeyedFields<TServerInfoKickBanResponse>.size() == 95);
static_assert(kKeyedFields<TServerInfoCommandStopResponse>.size() == 93);
static_assert(kKeyedFields<TServerInfoCommandBlockResponse>.size() == 93);
static_assert(kKeyedFields<TServerRequestConnectionInfoResponse>.size() == 15);

// Sends a command without parameters and fills R from its reply.
template <class R>
void RunAndFill(TVelmoranTS3& c, const char* word, R& response) {
  const auto reply = Command(c, word).Get();
  detail::FillRecord(reply, response, kKeyedFields<R>);
}

// ---- List records ----

// ServerList: the columns beyond the first three need the long form; the unique identifier
// needs the uid option as well.
constexpr unsigned kLongForm = 1u << 0, kWithUid = 1u << 1;

using SL = TServerListResponse;
constexpr Column<SL> kServerListColumns[] = {
    {"virtualserver_id", &SL::virtualserver_id},
    {"virtualserver_port", &SL::virtualserver_port},
    {"virtualserver_status", &SL::virtualserver_status},
    {"virtualserver_clientsonline", &SL::virtualserver_clientsonline, kLongForm},
    {"virtualserver_queryclientsonline", &SL::virtualserver_queryclientsonline, kLongForm},
    {"virtualserver_maxclients", &SL::virtualserver_maxclients, kLongForm},
    {"virtualserver_uptime", &SL::virtualserver_uptime, kLongForm},
    {"virtualserver_name", &SL::virtualserver_name, kLongForm},
    {"virtualserver_autostart", &SL::virtualserver_autostart, kLongForm},
    {"virtualserver_machine_id", &SL::virtualserver_machine_id, kLongForm},
    {"virtualserver_unique_identifier", &SL::virtualserver_unique_identifier, kWithUid},
};

using TP = TServerTempPasswordListResponse;
constexpr Column<TP> kTempPasswordColumns[] = {
    {"nickname", &TP::nickname}, {"uid", &TP::uid}, {"desc", &TP::desc}, {"pw_clear", &TP::pw_clear},
    {"start", &TP::start},       {"end", &TP::end}, {"tcid", &TP::tcid},
};

using LV = TLogViewResponse;
constexpr Column<LV> kLogViewColumns[] = {
    {"timestamp", &LV::timestamp}, {"level", &LV::level}, {"channel", &LV::channel}, {"msg", &LV::msg}};

using LV301 = TLogView301Response;
constexpr Field<LV301> kLogView301Fields[] = {{"last_pos", &LV301::last_pos}, {"file_size", &LV301::file_size}};
constexpr Column<LV301> kLogView301Columns[] = {{"l", &LV301::l}};

constexpr Column<TBindingListResponse> kBindingListColumns[] = {{"ip", &TBindingListResponse::ip}};
constexpr Column<TServerIDGetByPortResponse> kServerIdColumns[] = {
    {"server_id", &TServerIDGetByPortResponse::server_id}};

using SC = TServerCreateResponse;
constexpr Field<SC> kServerCreateFields[] = {
    {"sid", &SC::sid}, {"virtualserver_port", &SC::virtualserver_port}, {"token", &SC::token}};

using SD = TServerSnapshotDeployResponse;
constexpr Field<SD> kSnapshotDeployFields[] = {{"sid", &SD::sid}, {"virtualserver_port", &SD::virtualserver_port}};

// ---- Snapshots ----

constexpr std::int32_t kDefaultTimeout = 5000;

// A snapshot command may read with its own time-out (SnapshotTimeout, 0: none), which bounds
// each read as SetTimeout's does. Afterwards the read time-out is 5000 ms, as it always was
// after a snapshot command, however the command ended.
template <class F>
void WithSnapshotTimeout(TVelmoranTS3& c, bool use_snapshot_timeout, F run) {
  const auto lock = c.Lock();  // no other thread's command runs with the snapshot's time-out
  if (use_snapshot_timeout) c.SetTimeout(c.SnapshotTimeout);
  try {
    run();
  } catch (...) {
    c.SetTimeout(kDefaultTimeout);
    throw;
  }
  c.SetTimeout(kDefaultTimeout);
}

}  // namespace

// ---- Server instance ----

void TVelmoranTS3::HostInfo(THostInfoResponse& response) { RunAndFill(*this, "hostinfo", response); }

void TVelmoranTS3::InstanceInfo(TInstanceInfoResponse& response) { RunAndFill(*this, "instanceinfo", response); }

void TVelmoranTS3::InstanceEdit(const std::string& name, const std::string& value) {
  ExecuteWithParam("instanceedit", name, value);
}

void TVelmoranTS3::InstanceEdit(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  ExecuteWithParams("instanceedit", names, values);
}

void TVelmoranTS3::BindingList(TBindingListResponse& response) {
  const auto reply = Command(*this, "bindinglist").Get();
  detail::FillRows(reply, response, kBindingListColumns);
}

// ---- Virtual server list and lifecycle ----

void TVelmoranTS3::ServerList(bool uid, bool all, bool short_, bool onlyoffline, TServerListResponse& response) {
  const auto reply = Command(*this, "serverlist")
      .Option("uid", uid)
      .Option("all", all)
      .Option("short", short_)
      .Option("onlyoffline", onlyoffline)
      .Get();
  detail::FillRows(reply, response, kServerListColumns, detail::OptionBits({!short_, !short_ && uid}));
}

void TVelmoranTS3::ServerIDGetByPort(std::uint16_t virtualserver_port, TServerIDGetByPortResponse& response) {
  const auto reply =
      Command(*this, "serveridgetbyport").Param("virtualserver_port", virtualserver_port).Get();
  detail::FillRows(reply, response, kServerIdColumns);
}

void TVelmoranTS3::ServerDelete(std::int32_t sid) { Command(*this, "serverdelete").Param("sid", sid).Run(); }

void TVelmoranTS3::ServerCreate(const std::vector<std::string>& names, const std::vector<std::string>& values,
                                TServerCreateResponse& response) {
  const auto reply = Command(*this, "servercreate").Properties(names, values).Get();
  detail::FillRecord(reply, response, kServerCreateFields);
}

void TVelmoranTS3::ServerStart(std::int32_t sid) { Command(*this, "serverstart").Param("sid", sid).Run(); }

void TVelmoranTS3::ServerStop(std::int32_t sid) { Command(*this, "serverstop").Param("sid", sid).Run(); }

void TVelmoranTS3::ServerProcessStop() { Command(*this, "serverprocessstop").Run(); }

// ---- Virtual server information ----

void TVelmoranTS3::ServerInfo(TServerInfoResponse& response) { RunAndFill(*this, "serverinfo", response); }

void TVelmoranTS3::ServerInfoKickBan(TServerInfoKickBanResponse& response) {
  RunAndFill(*this, "serverinfo", response);
}

void TVelmoranTS3::ServerInfoCommandStop(TServerInfoCommandStopResponse& response) {
  RunAndFill(*this, "serverinfo", response);
}

void TVelmoranTS3::ServerInfoCommandBlock(TServerInfoCommandBlockResponse& response) {
  RunAndFill(*this, "serverinfo", response);
}

// ---- Virtual server settings, temporary passwords, snapshots ----

void TVelmoranTS3::ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response) {
  RunAndFill(*this, "serverrequestconnectioninfo", response);
}

void TVelmoranTS3::ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration,
                                         std::int64_t tcid, const std::string& tcpw) {
  Command command(*this, "servertemppasswordadd");
  command.Param("pw", pw).Param("desc", desc).Param("duration", duration).Param("tcid", tcid);
  if (!tcpw.empty()) command.Param("tcpw", tcpw);
  command.Run();
}

void TVelmoranTS3::ServerTempPasswordDel(const std::string& pw) {
  Command(*this, "servertemppassworddel").Param("pw", pw).Run();
}

void TVelmoranTS3::ServerTempPasswordList(TServerTempPasswordListResponse& response) {
  const auto reply = Command(*this, "servertemppasswordlist").Get();
  detail::FillRows(reply, response, kTempPasswordColumns);
}

void TVelmoranTS3::ServerEdit(const std::string& name, const std::string& value) {
  ExecuteWithParam("serveredit", name, value);
}

void TVelmoranTS3::ServerEdit(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  ExecuteWithParams("serveredit", names, values);
}

void TVelmoranTS3::ServerSnapshotCreate(bool use_snapshot_timeout, std::string& snapshot) {
  WithSnapshotTimeout(*this, use_snapshot_timeout, [&] {
    const auto reply = Command(*this, "serversnapshotcreate").Get();
    snapshot = reply.DataLine();  // still escaped: it goes back as it came
  });
}

void TVelmoranTS3::ServerSnapshotDeploy(const std::string& snapshot, bool use_snapshot_timeout,
                                        TServerSnapshotDeployResponse& response) {
  // Sent as it stands, so a line break would end the command and start another.
  if (detail::HasLineBreak(snapshot))
    throw std::invalid_argument("ServerSnapshotDeploy: the snapshot must not contain CR or LF");
  WithSnapshotTimeout(*this, use_snapshot_timeout, [&] {
    const auto reply = Command(*this, "serversnapshotdeploy ").Raw(snapshot).Get();
    detail::FillRecord(reply, response, kSnapshotDeployFields);
  });
}

// ---- Text messages and server log ----

void TVelmoranTS3::SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg) {
  Command(*this, "sendtextmessage").Param("targetmode", targetmode).Param("target", target).Param("msg", msg).Run();
}

void TVelmoranTS3::LogView(std::uint16_t limitcount, TLogViewResponse& response) {
  LogView(limitcount, '\0', -1, response);
}

void TVelmoranTS3::LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp,
                           TLogViewResponse& response) {
  Command command(*this, "logview");
  command.Param("limitcount", limitcount);
  if (timestamp >= 0) command.Param("comparator", std::string_view(&comparator, 1)).Param("timestamp", timestamp);
  const auto reply = command.Get();
  detail::FillRows(reply, response, kLogViewColumns);
}

void TVelmoranTS3::LogView301(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos,
                              TLogView301Response& response) {
  const auto reply = Command(*this, "logview")
                         .Param("lines", lines)
                         .Flag("reverse", reverse)
                         .Flag("instance", instance)
                         .Param("begin_pos", begin_pos)
                         .Get();
  // Position and size come from the whole line, before it is cut into rows.
  detail::FillRecord(reply, response, kLogView301Fields);
  detail::FillRows(reply, response, kLogView301Columns);
}

void TVelmoranTS3::LogAdd(std::uint8_t loglevel, const std::string& logmsg) {
  Command(*this, "logadd").Param("loglevel", loglevel).Param("logmsg", logmsg).Run();
}

void TVelmoranTS3::GM(const std::string& msg) { Command(*this, "gm").Param("msg", msg).Run(); }

// Through the virtual Boolean form: an override of it serves this one too.
void TVelmoranTS3::ServerList(const TServerListOptions& options, TServerListResponse& response) {
  ServerList(options.uid, options.all, options.short_, options.onlyoffline, response);
}

}  // namespace velmoran
