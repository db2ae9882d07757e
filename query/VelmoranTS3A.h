// Velmoran: a client for the text query port of TS3 servers and of the TS3 desktop client.
//
// One TVelmoranTS3 object holds one TCP connection. Every command method sends one command
// line, reads the reply up to its error line, raises TTS3Error for an error reply and fills
// the caller's response record. Records are plain structs owned by the caller; methods never
// clear them, and an array that a call does not request keeps what it held.
//
//   velmoran::TVelmoranTS3 ts3("127.0.0.1", 10011, false);
//   ts3.Login("serveradmin", password);
//   ts3.Use(1, false);
//   velmoran::TWhoAmIResponse me;
//   ts3.WhoAmI(me);
//
// Text is UTF-8 throughout. Reading a key the reply lacks never raises: integers read -1,
// texts empty, Booleans false, floats -1.0 (see protocol.h for the exact rules).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "export.h"
#include "protocol.h"

namespace velmoran {

namespace detail {
// Declares a blocking client for the TS3 text query protocol: plain record types that receive
// parsed replies, three exception types, and TVelmoranTS3, which owns one socket connection and an
// optional traffic log. List replies land in column vectors, one element per reply row, while
// single-object replies fill scalar fields. The core group (SendCommand, the Get* readers over the
// stored reply, CheckError, CheckFtInitError, ParsePermList) is public and declared virtual, so
// the command methods can be extended or overridden from the same pieces. A mutex, a condition
// variable and a busy flag sit beside public settings that are plain fields. TcpClient, LogFile
// and Access are only forward-declared, so this header exposes none of their definitions.
class TcpClient;
// Owned through log_, which is tied to the constructor's log_traffic flag; like TcpClient it stays
// an incomplete type here.
class LogFile;
// Declared a friend of TVelmoranTS3, so it is the one outside type that reaches the private
// constructor taking an already connected TcpClient, and the other private members.
struct Access;
}  // namespace detail

// ---- Errors ----

// The error line that closes every reply.
struct TError {
  // CheckError raises for an id above 0, so the default 0 of a fresh TError reads as success; with
  // IgnoreEmptyResult set, id 1281 is also let through, so two ids pass a completed check.
  std::int64_t id = 0;
  std::string msg;
  std::string command_name;        // first word of the command that failed
  // A TError that CheckError has not filled holds 0 here rather than the -1 that marks a line
  // naming no permission, so test this field only after a check has run.
  std::int64_t failed_permid = 0;  // -1 when the line names no permission
  // The parenthesised tail after "#<id>" has the same shape as the text BuiltinPermissionName
  // returns, which starts with a space and then a bracketed name.
  std::string failed_permission;   // "#<id> (<name>)" when the permission could be named
};

// The in-band status of a file-transfer initiation reply.
struct TFtInitError {
  // CheckFtInitError raises for 0 or more, so the default 0 is on the raising side; a reply with
  // no status key reads -1 and passes. For example, status=2 raises, while a reply with no status
  // at all does not.
  std::int64_t status = 0;
  std::string msg;
  std::int64_t size = 0;
};

// The server refused a command. Error holds the parsed error line.
class VELMORAN_API TTS3Error : public std::runtime_error {
 public:
  // explicit keeps a TError from turning into an exception through implicit conversion; write
  // throw TTS3Error(error) by name.
  explicit TTS3Error(const TError& error);
  // A public member held by value, so a handler catching by reference can read e.Error.id,
  // Error.command_name and the permission fields even after the connection object has moved on to
  // other commands.
  TError Error;
};

// No complete reply arrived within the read time-out, or the connection is lost or closed.
class VELMORAN_API TTimeoutError : public std::runtime_error {
 public:
  // Takes no arguments and carries no fields, so a handler cannot tell a slow server from a
  // dropped or closed link. Afterwards the connection is closed, and the constructor is the only
  // member here described as connecting, so recovery means a new object.
  TTimeoutError();
};

// A file-transfer initiation reply carried a status of 0 or more.
class VELMORAN_API TTS3FtInitError : public std::runtime_error {
 public:
  // explicit for the same reason as TTS3Error's constructor; what it keeps is the status record of
  // the initiation reply, not an error line.
  explicit TTS3FtInitError(const TFtInitError& error);
  // A separate type from TTS3Error, so a handler for one does not catch the other, though a catch
  // of std::runtime_error catches all three exception types in this header.
  TFtInitError Error;
};

// " (<name>?)" for the permissions the library knows by id (1-13, 4353-4359, 4616-4621), else "".
VELMORAN_API std::string BuiltinPermissionName(std::int64_t permid);

// ---- Login and connection ----

struct TVersionResponse {
  std::string version;
  std::int64_t build = 0;
  std::string platform;
};

// WhoAmI's record: the values the server reports for this connection's own session, such as which
// virtual server Use or UseByPort left selected.
struct TWhoAmIResponse {
  std::string virtualserver_status;
  std::string virtualserver_unique_identifier;
  // std::uint16_t holds 0 to 65535 and matches UseByPort's parameter type, while virtualserver_id
  // matches Use's std::int64_t sid.
  std::uint16_t virtualserver_port = 0;
  std::int64_t virtualserver_id = 0;
  std::int64_t client_id = 0;
  std::int64_t client_channel_id = 0;
  std::string client_nickname;
  std::int64_t client_database_id = 0;
  std::string client_login_name;
  std::string client_unique_identifier;
  std::int64_t client_origin_server_id = 0;
};

// ---- Server instance ----

struct THostInfoResponse {
  // Every counter here is signed 64-bit, so the -1 a missing key reads as stays distinguishable
  // from real counts and times, which are 0 or more.
  std::int64_t instance_uptime = 0;
  std::int64_t host_timestamp_utc = 0;
  std::int64_t virtualservers_running_total = 0;
  std::int64_t virtualservers_total_maxclients = 0;
  std::int64_t virtualservers_total_clients_online = 0;
  std::int64_t virtualservers_total_channels_online = 0;
  std::int64_t connection_filetransfer_bandwidth_sent = 0;
  std::int64_t connection_filetransfer_bandwidth_received = 0;
  std::int64_t connection_filetransfer_bytes_sent_total = 0;
  std::int64_t connection_filetransfer_bytes_received_total = 0;
  std::int64_t connection_packets_sent_total = 0;
  std::int64_t connection_bytes_sent_total = 0;
  std::int64_t connection_packets_received_total = 0;
  std::int64_t connection_bytes_received_total = 0;
  std::int64_t connection_bandwidth_sent_last_second_total = 0;
  std::int64_t connection_bandwidth_sent_last_minute_total = 0;
  std::int64_t connection_bandwidth_received_last_second_total = 0;
  std::int64_t connection_bandwidth_received_last_minute_total = 0;
};

struct TInstanceInfoResponse {
  std::int64_t serverinstance_database_version = 0;
  // Kept as std::int64_t, while the other ports in this header are std::uint16_t. Narrowing to
  // uint16_t wraps modulo 65536, so 70000 would become 4464; check the range before handing the
  // value on.
  std::int64_t serverinstance_filetransfer_port = 0;
  std::int64_t serverinstance_max_download_total_bandwidth = 0;
  std::int64_t serverinstance_max_upload_total_bandwidth = 0;
  std::int64_t serverinstance_guest_serverquery_group = 0;
  std::int64_t serverinstance_serverquery_flood_commands = 0;
  std::int64_t serverinstance_serverquery_flood_time = 0;
  std::int64_t serverinstance_serverquery_ban_time = 0;
  std::int64_t serverinstance_template_serveradmin_group = 0;
  std::int64_t serverinstance_template_serverdefault_group = 0;
  std::int64_t serverinstance_template_channeladmin_group = 0;
  std::int64_t serverinstance_template_channeldefault_group = 0;
  std::int64_t serverinstance_permissions_version = 0;
  std::int64_t serverinstance_pending_connections_per_ip = 0;
};

struct TBindingListResponse {
  // One string per binding row of the reply; its size is the number of rows the call delivered.
  std::vector<std::string> ip;
};

// ---- Virtual server list and lifecycle ----

struct TServerListResponse {
  // Columns filled by the same call line up by index, so virtualserver_id[i],
  // virtualserver_port[i] and virtualserver_status[i] describe one server. These three are the
  // only columns a short_ call still fills.
  std::vector<std::int64_t> virtualserver_id;
  std::vector<std::uint16_t> virtualserver_port;
  std::vector<std::string> virtualserver_status;
  // the rest only without short_
  std::vector<std::int64_t> virtualserver_clientsonline;
  std::vector<std::int64_t> virtualserver_queryclientsonline;
  std::vector<std::int64_t> virtualserver_maxclients;
  std::vector<std::int64_t> virtualserver_uptime;
  std::vector<std::string> virtualserver_name;
  // std::vector<bool> is the packed specialization: non-const element access returns a proxy, not
  // bool&, so auto& binding or taking an element's address does not compile; copy the element into
  // a bool instead.
  std::vector<bool> virtualserver_autostart;
  std::vector<std::string> virtualserver_machine_id;
  // So ServerList(true, false, true, false, r) still leaves this column as it was, because short_
  // drops it whatever uid says.
  std::vector<std::string> virtualserver_unique_identifier;  // also needs uid
};

struct TServerIDGetByPortResponse {
  // A vector even though one port is asked for; check its size before reading element 0.
  std::vector<std::int64_t> server_id;
};

struct TServerCreateResponse {
  // std::int64_t here, while ServerStart, ServerStop and ServerDelete take std::int32_t; an id
  // above 2147483647 does not fit those parameters.
  std::int64_t sid = 0;
  std::uint16_t virtualserver_port = 0;
  std::string token;
};

// ---- Virtual server information ----

// Every key of "serverinfo", whichever antiflood set the server reports.
struct TServerInfoResponse {
  std::string virtualserver_unique_identifier;
  std::string virtualserver_name;
  std::string virtualserver_welcomemessage;
  std::string virtualserver_platform;
  std::string virtualserver_version;
  std::int64_t virtualserver_maxclients = 0;
  std::string virtualserver_password;
  std::int64_t virtualserver_clientsonline = 0;
  std::int64_t virtualserver_channelsonline = 0;
  std::int64_t virtualserver_created = 0;
  std::int64_t virtualserver_uptime = 0;
  std::int64_t virtualserver_codec_encryption_mode = 0;
  std::string virtualserver_hostmessage;
  std::int64_t virtualserver_hostmessage_mode = 0;
  std::string virtualserver_filebase;
  std::int64_t virtualserver_default_server_group = 0;
  std::int64_t virtualserver_default_channel_group = 0;
  std::int64_t virtualserver_flag_password = 0;
  std::int64_t virtualserver_default_channel_admin_group = 0;
  // This limit and the quotas below are std::uint64_t, while the byte counters are std::int64_t.
  // Comparing the two converts the signed side to unsigned, so a -1 counter becomes
  // 18446744073709551615 before the comparison.
  std::uint64_t virtualserver_max_download_total_bandwidth = 0;
  std::uint64_t virtualserver_max_upload_total_bandwidth = 0;
  std::string virtualserver_hostbanner_url;
  std::string virtualserver_hostbanner_gfx_url;
  std::int64_t virtualserver_hostbanner_gfx_interval = 0;
  std::int64_t virtualserver_complain_autoban_count = 0;
  std::int64_t virtualserver_complain_autoban_time = 0;
  std::int64_t virtualserver_complain_remove_time = 0;
  std::int64_t virtualserver_min_clients_in_channel_before_forced_silence = 0;
  double virtualserver_priority_speaker_dimm_modificator = 0.0;
  std::int64_t virtualserver_id = 0;
  // All nine antiflood keys live in this record. Each variant keeps tick_reduce plus its own set:
  // KickBan has warning, kick, ban and ban_time; CommandStop has command_stop and ip_ban;
  // CommandBlock has command_block and ip_block. Keys of the sets a server does not report read -1
  // here.
  std::int64_t virtualserver_antiflood_points_tick_reduce = 0;
  std::int64_t virtualserver_antiflood_points_needed_warning = 0;
  std::int64_t virtualserver_antiflood_points_needed_kick = 0;
  std::int64_t virtualserver_antiflood_points_needed_ban = 0;
  std::int64_t virtualserver_antiflood_ban_time = 0;
  std::int64_t virtualserver_antiflood_points_needed_command_stop = 0;
  std::int64_t virtualserver_antiflood_points_needed_ip_ban = 0;
  std::int64_t virtualserver_antiflood_points_needed_command_block = 0;
  std::int64_t virtualserver_antiflood_points_needed_ip_block = 0;
  std::int64_t virtualserver_client_connections = 0;
  std::int64_t virtualserver_query_client_connections = 0;
  std::string virtualserver_hostbutton_tooltip;
  std::string virtualserver_hostbutton_url;
  std::string virtualserver_hostbutton_gfx_url;
  std::int64_t virtualserver_queryclientsonline = 0;
  std::uint64_t virtualserver_download_quota = 0;
  std::uint64_t virtualserver_upload_quota = 0;
  std::int64_t virtualserver_month_bytes_downloaded = 0;
  std::int64_t virtualserver_month_bytes_uploaded = 0;
  std::int64_t virtualserver_total_bytes_downloaded = 0;
  std::int64_t virtualserver_total_bytes_uploaded = 0;
  std::uint16_t virtualserver_port = 0;
  bool virtualserver_autostart = false;
  std::string virtualserver_machine_id;
  std::int64_t virtualserver_needed_identity_security_level = 0;
  std::int64_t virtualserver_log_client = 0;
  std::int64_t virtualserver_log_query = 0;
  std::int64_t virtualserver_log_channel = 0;
  std::int64_t virtualserver_log_permissions = 0;
  std::int64_t virtualserver_log_server = 0;
  std::int64_t virtualserver_log_filetransfer = 0;
  std::int64_t virtualserver_min_client_version = 0;
  std::string virtualserver_name_phonetic;
  std::int64_t virtualserver_icon_id = 0;
  std::int64_t virtualserver_reserved_slots = 0;
  double virtualserver_total_packetloss_speech = 0.0;
  double virtualserver_total_packetloss_keepalive = 0.0;
  double virtualserver_total_packetloss_control = 0.0;
  double virtualserver_total_packetloss_total = 0.0;
  double virtualserver_total_ping = 0.0;
  std::string virtualserver_ip;
  bool virtualserver_weblist_enabled = false;
  bool virtualserver_ask_for_privilegekey = false;
  std::int64_t virtualserver_hostbanner_mode = 0;
  // This key and the two minimum-version keys after it exist only in this record; none of the
  // three antiflood variants declares them.
  std::int64_t virtualserver_channel_temp_delete_delay_default = 0;
  std::int64_t virtualserver_min_android_version = 0;
  std::int64_t virtualserver_min_ios_version = 0;
  std::string virtualserver_status;
  std::int64_t connection_filetransfer_bandwidth_sent = 0;
  std::int64_t connection_filetransfer_bandwidth_received = 0;
  std::int64_t connection_filetransfer_bytes_sent_total = 0;
  std::int64_t connection_filetransfer_bytes_received_total = 0;
  std::int64_t connection_packets_sent_speech = 0;
  std::int64_t connection_bytes_sent_speech = 0;
  std::int64_t connection_packets_received_speech = 0;
  std::int64_t connection_bytes_received_speech = 0;
  std::int64_t connection_packets_sent_keepalive = 0;
  std::int64_t connection_bytes_sent_keepalive = 0;
  std::int64_t connection_packets_received_keepalive = 0;
  std::int64_t connection_bytes_received_keepalive = 0;
  std::int64_t connection_packets_sent_control = 0;
  std::int64_t connection_bytes_sent_control = 0;
  std::int64_t connection_packets_received_control = 0;
  std::int64_t connection_bytes_received_control = 0;
  std::int64_t connection_packets_sent_total = 0;
  std::int64_t connection_bytes_sent_total = 0;
  std::int64_t connection_packets_received_total = 0;
  std::int64_t connection_bytes_received_total = 0;
  std::int64_t connection_bandwidth_sent_last_second_total = 0;
  std::int64_t connection_bandwidth_sent_last_minute_total = 0;
  std::int64_t connection_bandwidth_received_last_second_total = 0;
  std::int64_t connection_bandwidth_received_last_minute_total = 0;
};

// "serverinfo" of a server with the kick/ban antiflood keys.
struct TServerInfoKickBanResponse {
  std::string virtualserver_unique_identifier;
  std::string virtualserver_name;
  std::string virtualserver_welcomemessage;
  std::string virtualserver_platform;
  std::string virtualserver_version;
  std::int64_t virtualserver_maxclients = 0;
  std::string virtualserver_password;
  std::int64_t virtualserver_clientsonline = 0;
  std::int64_t virtualserver_channelsonline = 0;
  std::int64_t virtualserver_created = 0;
  std::int64_t virtualserver_uptime = 0;
  std::int64_t virtualserver_codec_encryption_mode = 0;
  std::string virtualserver_hostmessage;
  std::int64_t virtualserver_hostmessage_mode = 0;
  std::string virtualserver_filebase;
  std::int64_t virtualserver_default_server_group = 0;
  std::int64_t virtualserver_default_channel_group = 0;
  std::int64_t virtualserver_flag_password = 0;
  std::int64_t virtualserver_default_channel_admin_group = 0;
  std::uint64_t virtualserver_max_download_total_bandwidth = 0;
  std::uint64_t virtualserver_max_upload_total_bandwidth = 0;
  std::string virtualserver_hostbanner_url;
  std::string virtualserver_hostbanner_gfx_url;
  std::int64_t virtualserver_hostbanner_gfx_interval = 0;
  std::int64_t virtualserver_complain_autoban_count = 0;
  std::int64_t virtualserver_complain_autoban_time = 0;
  std::int64_t virtualserver_complain_remove_time = 0;
  std::int64_t virtualserver_min_clients_in_channel_before_forced_silence = 0;
  double virtualserver_priority_speaker_dimm_modificator = 0.0;
  std::int64_t virtualserver_id = 0;
  std::int64_t virtualserver_antiflood_points_tick_reduce = 0;
  // Only the warning, kick, ban and ban_time antiflood keys besides tick_reduce; on a server that
  // reports another set, these four read -1.
  std::int64_t virtualserver_antiflood_points_needed_warning = 0;
  std::int64_t virtualserver_antiflood_points_needed_kick = 0;
  std::int64_t virtualserver_antiflood_points_needed_ban = 0;
  std::int64_t virtualserver_antiflood_ban_time = 0;
  std::int64_t virtualserver_client_connections = 0;
  std::int64_t virtualserver_query_client_connections = 0;
  std::string virtualserver_hostbutton_tooltip;
  std::string virtualserver_hostbutton_url;
  std::string virtualserver_hostbutton_gfx_url;
  std::int64_t virtualserver_queryclientsonline = 0;
  std::uint64_t virtualserver_download_quota = 0;
  std::uint64_t virtualserver_upload_quota = 0;
  std::int64_t virtualserver_month_bytes_downloaded = 0;
  std::int64_t virtualserver_month_bytes_uploaded = 0;
  std::int64_t virtualserver_total_bytes_downloaded = 0;
  std::int64_t virtualserver_total_bytes_uploaded = 0;
  std::uint16_t virtualserver_port = 0;
  bool virtualserver_autostart = false;
  std::string virtualserver_machine_id;
  std::int64_t virtualserver_needed_identity_security_level = 0;
  std::int64_t virtualserver_log_client = 0;
  std::int64_t virtualserver_log_query = 0;
  std::int64_t virtualserver_log_channel = 0;
  std::int64_t virtualserver_log_permissions = 0;
  std::int64_t virtualserver_log_server = 0;
  std::int64_t virtualserver_log_filetransfer = 0;
  std::int64_t virtualserver_min_client_version = 0;
  std::string virtualserver_name_phonetic;
  std::int64_t virtualserver_icon_id = 0;
  std::int64_t virtualserver_reserved_slots = 0;
  double virtualserver_total_packetloss_speech = 0.0;
  double virtualserver_total_packetloss_keepalive = 0.0;
  double virtualserver_total_packetloss_control = 0.0;
  double virtualserver_total_packetloss_total = 0.0;
  double virtualserver_total_ping = 0.0;
  std::string virtualserver_ip;
  bool virtualserver_weblist_enabled = false;
  bool virtualserver_ask_for_privilegekey = false;
  // The virtualserver_ keys end at hostbanner_mode here: channel_temp_delete_delay_default and the
  // two minimum-version keys of TServerInfoResponse have no field in this record.
  std::int64_t virtualserver_hostbanner_mode = 0;
  std::string virtualserver_status;
  std::int64_t connection_filetransfer_bandwidth_sent = 0;
  std::int64_t connection_filetransfer_bandwidth_received = 0;
  std::int64_t connection_filetransfer_bytes_sent_total = 0;
  std::int64_t connection_filetransfer_bytes_received_total = 0;
  std::int64_t connection_packets_sent_speech = 0;
  std::int64_t connection_bytes_sent_speech = 0;
  std::int64_t connection_packets_received_speech = 0;
  std::int64_t connection_bytes_received_speech = 0;
  std::int64_t connection_packets_sent_keepalive = 0;
  std::int64_t connection_bytes_sent_keepalive = 0;
  std::int64_t connection_packets_received_keepalive = 0;
  std::int64_t connection_bytes_received_keepalive = 0;
  std::int64_t connection_packets_sent_control = 0;
  std::int64_t connection_bytes_sent_control = 0;
  std::int64_t connection_packets_received_control = 0;
  std::int64_t connection_bytes_received_control = 0;
  std::int64_t connection_packets_sent_total = 0;
  std::int64_t connection_bytes_sent_total = 0;
  std::int64_t connection_packets_received_total = 0;
  std::int64_t connection_bytes_received_total = 0;
  std::int64_t connection_bandwidth_sent_last_second_total = 0;
  std::int64_t connection_bandwidth_sent_last_minute_total = 0;
  std::int64_t connection_bandwidth_received_last_second_total = 0;
  std::int64_t connection_bandwidth_received_last_minute_total = 0;
};

// "serverinfo" of a server with the command-stop/IP-ban antiflood keys.
struct TServerInfoCommandStopResponse {
  std::string virtualserver_unique_identifier;
  std::string virtualserver_name;
  std::string virtualserver_welcomemessage;
  std::string virtualserver_platform;
  std::string virtualserver_version;
  std::int64_t virtualserver_maxclients = 0;
  std::string virtualserver_password;
  std::int64_t virtualserver_clientsonline = 0;
  std::int64_t virtualserver_channelsonline = 0;
  std::int64_t virtualserver_created = 0;
  std::int64_t virtualserver_uptime = 0;
  std::int64_t virtualserver_codec_encryption_mode = 0;
  std::string virtualserver_hostmessage;
  std::int64_t virtualserver_hostmessage_mode = 0;
  std::string virtualserver_filebase;
  std::int64_t virtualserver_default_server_group = 0;
  std::int64_t virtualserver_default_channel_group = 0;
  std::int64_t virtualserver_flag_password = 0;
  std::int64_t virtualserver_default_channel_admin_group = 0;
  std::uint64_t virtualserver_max_download_total_bandwidth = 0;
  std::uint64_t virtualserver_max_upload_total_bandwidth = 0;
  std::string virtualserver_hostbanner_url;
  std::string virtualserver_hostbanner_gfx_url;
  std::int64_t virtualserver_hostbanner_gfx_interval = 0;
  std::int64_t virtualserver_complain_autoban_count = 0;
  std::int64_t virtualserver_complain_autoban_time = 0;
  std::int64_t virtualserver_complain_remove_time = 0;
  std::int64_t virtualserver_min_clients_in_channel_before_forced_silence = 0;
  double virtualserver_priority_speaker_dimm_modificator = 0.0;
  std::int64_t virtualserver_id = 0;
  std::int64_t virtualserver_antiflood_points_tick_reduce = 0;
  // command_stop and ip_ban follow tick_reduce directly; this record has no fields for the
  // kick/ban or block keys.
  std::int64_t virtualserver_antiflood_points_needed_command_stop = 0;
  std::int64_t virtualserver_antiflood_points_needed_ip_ban = 0;
  std::int64_t virtualserver_client_connections = 0;
  std::int64_t virtualserver_query_client_connections = 0;
  std::string virtualserver_hostbutton_tooltip;
  std::string virtualserver_hostbutton_url;
  std::string virtualserver_hostbutton_gfx_url;
  std::int64_t virtualserver_queryclientsonline = 0;
  std::uint64_t virtualserver_download_quota = 0;
  std::uint64_t virtualserver_upload_quota = 0;
  std::int64_t virtualserver_month_bytes_downloaded = 0;
  std::int64_t virtualserver_month_bytes_uploaded = 0;
  std::int64_t virtualserver_total_bytes_downloaded = 0;
  std::int64_t virtualserver_total_bytes_uploaded = 0;
  std::uint16_t virtualserver_port = 0;
  bool virtualserver_autostart = false;
  std::string virtualserver_machine_id;
  std::int64_t virtualserver_needed_identity_security_level = 0;
  std::int64_t virtualserver_log_client = 0;
  std::int64_t virtualserver_log_query = 0;
  std::int64_t virtualserver_log_channel = 0;
  std::int64_t virtualserver_log_permissions = 0;
  std::int64_t virtualserver_log_server = 0;
  std::int64_t virtualserver_log_filetransfer = 0;
  std::int64_t virtualserver_min_client_version = 0;
  std::string virtualserver_name_phonetic;
  std::int64_t virtualserver_icon_id = 0;
  std::int64_t virtualserver_reserved_slots = 0;
  double virtualserver_total_packetloss_speech = 0.0;
  double virtualserver_total_packetloss_keepalive = 0.0;
  double virtualserver_total_packetloss_control = 0.0;
  double virtualserver_total_packetloss_total = 0.0;
  double virtualserver_total_ping = 0.0;
  std::string virtualserver_ip;
  bool virtualserver_weblist_enabled = false;
  bool virtualserver_ask_for_privilegekey = false;
  std::int64_t virtualserver_hostbanner_mode = 0;
  std::string virtualserver_status;
  std::int64_t connection_filetransfer_bandwidth_sent = 0;
  std::int64_t connection_filetransfer_bandwidth_received = 0;
  std::int64_t connection_filetransfer_bytes_sent_total = 0;
  std::int64_t connection_filetransfer_bytes_received_total = 0;
  std::int64_t connection_packets_sent_speech = 0;
  std::int64_t connection_bytes_sent_speech = 0;
  std::int64_t connection_packets_received_speech = 0;
  std::int64_t connection_bytes_received_speech = 0;
  std::int64_t connection_packets_sent_keepalive = 0;
  std::int64_t connection_bytes_sent_keepalive = 0;
  std::int64_t connection_packets_received_keepalive = 0;
  std::int64_t connection_bytes_received_keepalive = 0;
  std::int64_t connection_packets_sent_control = 0;
  std::int64_t connection_bytes_sent_control = 0;
  std::int64_t connection_packets_received_control = 0;
  std::int64_t connection_bytes_received_control = 0;
  std::int64_t connection_packets_sent_total = 0;
  std::int64_t connection_bytes_sent_total = 0;
  std::int64_t connection_packets_received_total = 0;
  std::int64_t connection_bytes_received_total = 0;
  std::int64_t connection_bandwidth_sent_last_second_total = 0;
  std::int64_t connection_bandwidth_sent_last_minute_total = 0;
  std::int64_t connection_bandwidth_received_last_second_total = 0;
  std::int64_t connection_bandwidth_received_last_minute_total = 0;
};

// "serverinfo" of a server with the command-block/IP-block antiflood keys.
struct TServerInfoCommandBlockResponse {
  std::string virtualserver_unique_identifier;
  std::string virtualserver_name;
  std::string virtualserver_welcomemessage;
  std::string virtualserver_platform;
  std::string virtualserver_version;
  std::int64_t virtualserver_maxclients = 0;
  std::string virtualserver_password;
  std::int64_t virtualserver_clientsonline = 0;
  std::int64_t virtualserver_channelsonline = 0;
  std::int64_t virtualserver_created = 0;
  std::int64_t virtualserver_uptime = 0;
  std::int64_t virtualserver_codec_encryption_mode = 0;
  std::string virtualserver_hostmessage;
  std::int64_t virtualserver_hostmessage_mode = 0;
  std::string virtualserver_filebase;
  std::int64_t virtualserver_default_server_group = 0;
  std::int64_t virtualserver_default_channel_group = 0;
  std::int64_t virtualserver_flag_password = 0;
  std::int64_t virtualserver_default_channel_admin_group = 0;
  std::uint64_t virtualserver_max_download_total_bandwidth = 0;
  std::uint64_t virtualserver_max_upload_total_bandwidth = 0;
  std::string virtualserver_hostbanner_url;
  std::string virtualserver_hostbanner_gfx_url;
  std::int64_t virtualserver_hostbanner_gfx_interval = 0;
  std::int64_t virtualserver_complain_autoban_count = 0;
  std::int64_t virtualserver_complain_autoban_time = 0;
  std::int64_t virtualserver_complain_remove_time = 0;
  std::int64_t virtualserver_min_clients_in_channel_before_forced_silence = 0;
  double virtualserver_priority_speaker_dimm_modificator = 0.0;
  std::int64_t virtualserver_id = 0;
  std::int64_t virtualserver_antiflood_points_tick_reduce = 0;
  // command_block and ip_block follow tick_reduce directly; this record has no fields for the
  // kick/ban or command-stop keys.
  std::int64_t virtualserver_antiflood_points_needed_command_block = 0;
  std::int64_t virtualserver_antiflood_points_needed_ip_block = 0;
  std::int64_t virtualserver_client_connections = 0;
  std::int64_t virtualserver_query_client_connections = 0;
  std::string virtualserver_hostbutton_tooltip;
  std::string virtualserver_hostbutton_url;
  std::string virtualserver_hostbutton_gfx_url;
  std::int64_t virtualserver_queryclientsonline = 0;
  std::uint64_t virtualserver_download_quota = 0;
  std::uint64_t virtualserver_upload_quota = 0;
  std::int64_t virtualserver_month_bytes_downloaded = 0;
  std::int64_t virtualserver_month_bytes_uploaded = 0;
  std::int64_t virtualserver_total_bytes_downloaded = 0;
  std::int64_t virtualserver_total_bytes_uploaded = 0;
  std::uint16_t virtualserver_port = 0;
  bool virtualserver_autostart = false;
  std::string virtualserver_machine_id;
  std::int64_t virtualserver_needed_identity_security_level = 0;
  std::int64_t virtualserver_log_client = 0;
  std::int64_t virtualserver_log_query = 0;
  std::int64_t virtualserver_log_channel = 0;
  std::int64_t virtualserver_log_permissions = 0;
  std::int64_t virtualserver_log_server = 0;
  std::int64_t virtualserver_log_filetransfer = 0;
  std::int64_t virtualserver_min_client_version = 0;
  std::string virtualserver_name_phonetic;
  std::int64_t virtualserver_icon_id = 0;
  std::int64_t virtualserver_reserved_slots = 0;
  double virtualserver_total_packetloss_speech = 0.0;
  double virtualserver_total_packetloss_keepalive = 0.0;
  double virtualserver_total_packetloss_control = 0.0;
  double virtualserver_total_packetloss_total = 0.0;
  double virtualserver_total_ping = 0.0;
  std::string virtualserver_ip;
  bool virtualserver_weblist_enabled = false;
  bool virtualserver_ask_for_privilegekey = false;
  std::int64_t virtualserver_hostbanner_mode = 0;
  std::string virtualserver_status;
  std::int64_t connection_filetransfer_bandwidth_sent = 0;
  std::int64_t connection_filetransfer_bandwidth_received = 0;
  std::int64_t connection_filetransfer_bytes_sent_total = 0;
  std::int64_t connection_filetransfer_bytes_received_total = 0;
  std::int64_t connection_packets_sent_speech = 0;
  std::int64_t connection_bytes_sent_speech = 0;
  std::int64_t connection_packets_received_speech = 0;
  std::int64_t connection_bytes_received_speech = 0;
  std::int64_t connection_packets_sent_keepalive = 0;
  std::int64_t connection_bytes_sent_keepalive = 0;
  std::int64_t connection_packets_received_keepalive = 0;
  std::int64_t connection_bytes_received_keepalive = 0;
  std::int64_t connection_packets_sent_control = 0;
  std::int64_t connection_bytes_sent_control = 0;
  std::int64_t connection_packets_received_control = 0;
  std::int64_t connection_bytes_received_control = 0;
  std::int64_t connection_packets_sent_total = 0;
  std::int64_t connection_bytes_sent_total = 0;
  std::int64_t connection_packets_received_total = 0;
  std::int64_t connection_bytes_received_total = 0;
  std::int64_t connection_bandwidth_sent_last_second_total = 0;
  std::int64_t connection_bandwidth_sent_last_minute_total = 0;
  std::int64_t connection_bandwidth_received_last_second_total = 0;
  std::int64_t connection_bandwidth_received_last_minute_total = 0;
};

// ---- Virtual server settings, temporary passwords, snapshots ----

struct TServerRequestConnectionInfoResponse {
  std::int64_t connection_filetransfer_bandwidth_sent = 0;
  std::int64_t connection_filetransfer_bandwidth_received = 0;
  std::int64_t connection_filetransfer_bytes_sent_total = 0;
  std::int64_t connection_filetransfer_bytes_received_total = 0;
  std::int64_t connection_packets_sent_total = 0;
  std::int64_t connection_bytes_sent_total = 0;
  std::int64_t connection_packets_received_total = 0;
  std::int64_t connection_bytes_received_total = 0;
  std::int64_t connection_bandwidth_sent_last_second_total = 0;
  std::int64_t connection_bandwidth_sent_last_minute_total = 0;
  std::int64_t connection_bandwidth_received_last_second_total = 0;
  std::int64_t connection_bandwidth_received_last_minute_total = 0;
  std::int64_t connection_connected_time = 0;
  double connection_packetloss_total = 0.0;
  double connection_ping = 0.0;
};

// Seven columns from one ServerTempPasswordList call, where index i across them describes one
// temporary password.
struct TServerTempPasswordListResponse {
  std::vector<std::string> nickname;
  std::vector<std::string> uid;
  std::vector<std::string> desc;
  std::vector<std::string> pw_clear;
  std::vector<std::int64_t> start;
  std::vector<std::int64_t> end;
  std::vector<std::int64_t> tcid;
};

// The same sid and port pair as TServerCreateResponse, but with no token field.
struct TServerSnapshotDeployResponse {
  std::int64_t sid = 0;
  std::uint16_t virtualserver_port = 0;
};

// ---- Text messages and server log ----

struct TLogViewResponse {
  std::vector<std::int64_t> timestamp;
  // std::uint8_t is a character type on common platforms, so streaming level with operator<<
  // prints a character; cast it to int to print the number.
  std::vector<std::uint8_t> level;
  std::vector<std::string> channel;
  std::vector<std::string> msg;
};

// Unlike TLogViewResponse it keeps each line unsplit in l, plus two scalars taken from the first
// row; later rows' values for those two keys are not kept.
struct TLogView301Response {
  std::int64_t last_pos = 0;   // first row's value
  std::int64_t file_size = 0;  // first row's value
  std::vector<std::string> l;  // one raw log line per row
};

// ---- Clients ----

// One entry per client. The first five columns are always filled; the others only when
// their option is requested (named after each field).
struct TClientListResponse {
  // Together with client_type these are the five always-filled columns, so clid.size() is the row
  // count. Optional columns that a call did not request keep what earlier calls left, so their
  // sizes can differ; check the size before indexing them.
  std::vector<std::int64_t> clid;
  std::vector<std::int64_t> cid;
  std::vector<std::int64_t> client_database_id;
  std::vector<std::string> client_nickname;
  std::vector<bool> client_type;                                        // true for a query client
  std::vector<bool> client_away;                                        // away
  std::vector<std::string> client_away_message;                         // away
  std::vector<bool> client_flag_talking;                                // voice
  std::vector<bool> client_input_muted;                                 // voice
  std::vector<bool> client_output_muted;                                // voice
  std::vector<bool> client_input_hardware;                              // voice
  std::vector<bool> client_output_hardware;                             // voice
  std::vector<std::int64_t> client_talk_power;                          // voice
  std::vector<bool> client_is_talker;                                   // voice
  std::vector<bool> client_is_priority_speaker;                         // voice
  std::vector<bool> client_is_recording;                                // voice
  std::vector<bool> client_is_channel_commander;                        // voice
  std::vector<std::string> client_unique_identifier;                    // uid
  // One inner vector per client, holding that row's server group ids; inner lengths vary from row
  // to row.
  std::vector<std::vector<std::int64_t>> client_servergroups;           // groups
  std::vector<std::int64_t> client_channel_group_id;                    // groups
  std::vector<std::int64_t> client_channel_group_inherited_channel_id;  // groups
  std::vector<std::string> client_version;                              // info
  std::vector<std::string> client_platform;                             // info
  std::vector<std::int64_t> client_idle_time;                           // times
  std::vector<std::int64_t> client_created;                             // times
  std::vector<std::int64_t> client_lastconnected;                       // times
  std::vector<std::int64_t> client_icon_id;                             // icon
  std::vector<std::string> client_country;                              // country; at most 2 characters
  std::vector<std::string> connection_client_ip;                        // ip
  std::vector<bool> client_badges_overwolf;                             // badges: "overwolf=1" inside client_badges
};

// ClientInfo's record for one client. Unlike ClientList it takes no option flags, and
// client_servergroups is its only vector.
struct TClientInfoResponse {
  std::int64_t cid = 0;
  std::int64_t client_idle_time = 0;
  std::string client_unique_identifier;
  std::string client_nickname;
  std::string client_version;
  std::string client_platform;
  bool client_input_muted = false;
  bool client_output_muted = false;
  bool client_outputonly_muted = false;
  bool client_input_hardware = false;
  bool client_output_hardware = false;
  std::int64_t client_default_channel = 0;
  std::string client_meta_data;
  bool client_is_recording = false;
  std::string client_version_sign;
  std::string client_security_hash;
  std::string client_login_name;
  std::int64_t client_database_id = 0;
  std::int64_t client_channel_group_id = 0;
  std::vector<std::int64_t> client_servergroups;
  std::int64_t client_created = 0;
  std::int64_t client_lastconnected = 0;
  std::int64_t client_totalconnections = 0;
  bool client_away = false;
  std::string client_away_message;
  bool client_type = false;
  std::string client_flag_avatar;
  std::int64_t client_talk_power = 0;
  bool client_talk_request = false;
  std::string client_talk_request_msg;
  std::string client_description;
  bool client_is_talker = false;
  std::int64_t client_month_bytes_uploaded = 0;
  std::int64_t client_month_bytes_downloaded = 0;
  std::int64_t client_total_bytes_uploaded = 0;
  std::int64_t client_total_bytes_downloaded = 0;
  bool client_is_priority_speaker = false;
  std::int64_t client_unread_messages = 0;
  std::string client_nickname_phonetic;
  std::int64_t client_needed_serverquery_view_power = 0;
  std::string client_default_token;
  std::int64_t client_icon_id = 0;
  bool client_is_channel_commander = false;
  std::string client_country;  // at most 2 characters
  std::int64_t client_channel_group_inherited_channel_id = 0;
  bool client_badges_overwolf = false;     // "overwolf" inside client_badges
  std::string client_base64HashClientUID;  // at most 40 characters
  std::int64_t connection_filetransfer_bandwidth_sent = 0;
  std::int64_t connection_filetransfer_bandwidth_received = 0;
  std::int64_t connection_packets_sent_total = 0;
  std::int64_t connection_bytes_sent_total = 0;
  std::int64_t connection_packets_received_total = 0;
  std::int64_t connection_bytes_received_total = 0;
  std::int64_t connection_bandwidth_sent_last_second_total = 0;
  std::int64_t connection_bandwidth_sent_last_minute_total = 0;
  std::int64_t connection_bandwidth_received_last_second_total = 0;
  std::int64_t connection_bandwidth_received_last_minute_total = 0;
  std::int64_t connection_connected_time = 0;
  std::string connection_client_ip;
};

// First match only.
struct TClientFindResponse {
  std::int64_t clid = 0;
  std::string client_nickname;
};

// ---- Client database ----

struct TClientDBListResponse {
  std::int64_t count = 0;  // -1 when the reply has none (no with_count)
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> client_unique_identifier;
  std::vector<std::string> client_nickname;
  std::vector<std::int64_t> client_created;
  std::vector<std::int64_t> client_lastconnected;
  std::vector<std::int64_t> client_totalconnections;
  std::vector<std::string> client_description;
  std::vector<std::string> client_lastip;
};

// ClientDBInfo's record for one stored client, with client_lastip, whereas ClientInfo's record
// carries connection_client_ip instead.
struct TClientDBInfoResponse {
  std::string client_unique_identifier;
  std::string client_nickname;
  std::int64_t client_database_id = 0;
  std::int64_t client_created = 0;
  std::int64_t client_lastconnected = 0;
  std::int64_t client_totalconnections = 0;
  std::string client_description;
  std::int64_t client_month_bytes_uploaded = 0;
  std::int64_t client_month_bytes_downloaded = 0;
  std::int64_t client_total_bytes_uploaded = 0;
  std::int64_t client_total_bytes_downloaded = 0;
  std::int64_t client_icon_id = 0;
  std::string client_base64HashClientUID;  // whole, not cut as in TClientInfoResponse
  std::string client_lastip;
};

struct TClientDBFindResponse {
  std::vector<std::int64_t> cldbid;
};

struct TClientGetIDsResponse {
  // These are vectors although ClientGetIDs takes a single cluid, so the record can hold several
  // rows for that one identifier.
  std::vector<std::string> cluid;
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> name;
};

struct TClientGetDBIDFromUIDResponse {
  // Unlike TClientGetIDsResponse, this lookup and the two name lookups below each return one
  // scalar record.
  std::string cluid;
  std::int64_t cldbid = 0;
};

// Has the same three fields as TClientGetNameFromDBIDResponse; only the key the lookup starts from
// differs.
struct TClientGetNameFromUIDResponse {
  std::string cluid;
  std::int64_t cldbid = 0;
  std::string name;
};

struct TClientGetNameFromDBIDResponse {
  std::string cluid;
  std::int64_t cldbid = 0;
  std::string name;
};

// ---- Channels ----

struct TChannelListResponse {
  // cid, pid, channel_order and channel_name carry no option note. Each marked column fills only
  // when ChannelList's flag of that name is set; for example, ChannelList(false, true, false,
  // false, false, false, r) fills the four flag columns and leaves channel_topic as it was.
  std::vector<std::int64_t> cid;
  std::vector<std::int64_t> pid;
  std::vector<std::int64_t> channel_order;
  std::vector<std::string> channel_name;
  std::vector<std::string> channel_topic;               // with topic
  std::vector<bool> channel_flag_default;               // with flags
  std::vector<bool> channel_flag_password;              // with flags
  std::vector<bool> channel_flag_permanent;             // with flags
  std::vector<bool> channel_flag_semi_permanent;        // with flags
  // Codec values are std::uint8_t, which streams as a character; cast them to int for output.
  std::vector<std::uint8_t> channel_codec;              // with voice
  std::vector<std::uint8_t> channel_codec_quality;      // with voice
  std::vector<std::int64_t> channel_needed_talk_power;  // with voice
  std::vector<std::int64_t> channel_icon_id;            // with icon
  std::vector<std::int64_t> seconds_empty;              // with secondsempty
  std::vector<std::int64_t> total_clients_family;       // with limits
  std::vector<std::int64_t> channel_maxclients;         // with limits
  std::vector<std::int64_t> channel_maxfamilyclients;   // with limits
  std::vector<std::int64_t> total_clients;
  std::vector<std::int64_t> channel_needed_subscribe_power;
};

struct TChannelFindResponse {
  std::vector<std::int64_t> cid;
  std::vector<std::string> channel_name;
};

// Holds pid but no cid, so keep the cid you passed to ChannelInfo alongside the record.
struct TChannelInfoResponse {
  std::int64_t pid = 0;
  std::string channel_name;
  std::string channel_topic;
  std::string channel_description;
  std::string channel_password;
  std::uint8_t channel_codec = 0;
  std::uint8_t channel_codec_quality = 0;
  std::int64_t channel_maxclients = 0;
  std::int64_t channel_maxfamilyclients = 0;
  std::int64_t channel_order = 0;
  bool channel_flag_permanent = false;
  bool channel_flag_semi_permanent = false;
  bool channel_flag_default = false;
  bool channel_flag_password = false;
  // std::uint8_t like the codec fields, so it also prints as a character unless cast.
  std::uint8_t channel_codec_latency_factor = 0;
  bool channel_codec_is_unencrypted = false;
  std::string channel_security_salt;
  std::int64_t channel_delete_delay = 0;
  bool channel_flag_maxclients_unlimited = false;
  bool channel_flag_maxfamilyclients_unlimited = false;
  bool channel_flag_maxfamilyclients_inherited = false;
  std::string channel_filepath;
  std::int64_t channel_needed_talk_power = 0;
  bool channel_forced_silence = false;
  std::string channel_name_phonetic;
  std::int64_t channel_icon_id = 0;
  bool channel_flag_private = false;
  std::int64_t seconds_empty = 0;
};

// ---- Server groups ----

struct TServerGroupListResponse {
  // sgid[i] and name[i] describe one group; sgid is the id that ServerGroupDel, ServerGroupRename
  // and the ServerGroup*Perm methods take.
  std::vector<std::int64_t> sgid;
  std::vector<std::string> name;
  // Shares std::uint8_t with the type parameter of ServerGroupAdd and ServerGroupCopy, and streams
  // as a character.
  std::vector<std::uint8_t> type;
  std::vector<std::int64_t> iconid;
  // A packed std::vector<bool>, so elements come back as proxies rather than bool&.
  std::vector<bool> savedb;
  std::vector<std::int64_t> sortid;
  std::vector<std::int64_t> namemode;
  std::vector<std::int64_t> n_modifyp;
  std::vector<std::int64_t> n_member_addp;
  std::vector<std::int64_t> n_member_removep;
};

struct TServerGroupClientListResponse {
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> client_nickname;           // only with with_names
  std::vector<std::string> client_unique_identifier;  // only with with_names
};

struct TServerGroupsByClientIDResponse {
  std::vector<std::string> name;
  std::vector<std::int64_t> sgid;
  std::vector<std::int64_t> cldbid;
};

// ---- Channel groups ----

struct TChannelGroupListResponse {
  // cgid is the id that ChannelGroupDel, ChannelGroupRename and the ChannelGroup*Perm methods
  // take; the columns mirror TServerGroupListResponse.
  std::vector<std::int64_t> cgid;
  std::vector<std::string> name;
  std::vector<std::uint8_t> type;
  std::vector<std::int64_t> iconid;
  std::vector<bool> savedb;
  std::vector<std::int64_t> sortid;
  std::vector<std::int64_t> namemode;
  std::vector<std::int64_t> n_modifyp;
  std::vector<std::int64_t> n_member_addp;
  std::vector<std::int64_t> n_member_removep;
};

struct TChannelGroupClientListResponse {
  // Each row gives the cid, cldbid and cgid of one assignment; SetClientChannelGroup takes the
  // same three ids in the order cgid, cid, cldbid.
  std::vector<std::int64_t> cid;
  std::vector<std::int64_t> cldbid;
  std::vector<std::int64_t> cgid;
};

// ---- Permissions ----

// The reply of every permission-list command. A parse fills permid or permsid (whichever
// the request used) and the three value columns; the other id column is left untouched.
struct TGenericPermListResponse {
  // Only by-id calls fill this column. After a BySID call on the same record it still holds the
  // earlier reply's ids, so use a fresh record, or clear both id columns, when switching between
  // the two forms.
  std::vector<std::int64_t> permid;
  std::vector<std::string> permsid;
  // The three value columns fill on every parse, so their sizes follow the latest reply, while the
  // unused id column keeps its old size.
  std::vector<std::int64_t> permvalue;
  std::vector<bool> permnegated;
  std::vector<bool> permskip;
};

// The record for PermGet and PermGetBySID, which declares both id forms of the permission next to
// its value.
struct TPermGetResponse {
  std::string permsid;
  std::int64_t permid = 0;
  std::int64_t permvalue = 0;
};

// ---- Permission catalogue ----

struct TPermissionListResponse {
  std::vector<std::int64_t> group_id_end;  // leading group rows; a length of its own
  // permid, permname and permdesc line up per permission; group_id_end does not, so index it only
  // within its own size.
  std::vector<std::int64_t> permid;
  std::vector<std::string> permname;
  std::vector<std::string> permdesc;
};

struct TPermIDGetByNameResponse {
  // permsid[i] and permid[i] pair up per name looked up; the one-name PermIDGetByName overload
  // fills the same vectors.
  std::vector<std::string> permsid;
  std::vector<std::int64_t> permid;
};

// Columns as the server sends them, not interpreted.
struct TPermOverviewResponse {
  std::vector<std::int64_t> t;
  std::vector<std::int64_t> id1;
  std::vector<std::int64_t> id2;
  std::vector<std::int64_t> p;
  std::vector<std::int64_t> v;
  std::vector<bool> n;
  std::vector<bool> s;
};

// Columns as the server sends them, not interpreted.
struct TPermFindResponse {
  std::vector<std::int64_t> t;
  std::vector<std::int64_t> id1;
  std::vector<std::int64_t> id2;
  std::vector<std::int64_t> p;
};

// ---- Privilege keys ----

// "Privelege" (sic): the spelling is part of the API.
struct TPrivelegeKeyListResponse {
  // The record for both PrivilegeKeyList and PrivilegeKeyListAlias, which take this same type.
  std::vector<std::string> token;
  std::vector<bool> token_type;  // true for key type 1
  std::vector<std::int64_t> token_id1;
  std::vector<std::int64_t> token_id2;
  std::vector<std::int64_t> token_created;
  std::vector<std::string> token_description;
};

struct TPrivilegeKeyAddResponse {
  // The new key's text; pass it unchanged to PrivilegeKeyUse or PrivilegeKeyDelete.
  std::string token;
};

// ---- Offline messages ----

struct TMessageListResponse {
  // msgid is what MessageGet, MessageDel and MessageUpdateFlag take, all as std::int64_t.
  std::vector<std::int64_t> msgid;
  std::vector<std::string> cluid;
  std::vector<std::string> subject;
  std::vector<std::int64_t> timestamp;
  // A packed std::vector<bool>, so copy elements into bool rather than binding references.
  std::vector<bool> flag_read;
};

struct TMessageGetResponse {
  std::int64_t msgid = 0;  // as the reply gives it
  std::string cluid;
  std::string subject;
  std::string message;
  std::int64_t timestamp = 0;
};

// ---- Complaints and bans ----

struct TComplainListResponse {
  std::vector<std::int64_t> tcldbid;  // client complained about
  std::vector<std::string> tname;
  std::vector<std::int64_t> fcldbid;  // client who complained
  std::vector<std::string> fname;
  std::vector<std::string> message;
  std::vector<std::int64_t> timestamp;
};

struct TBanListResponse {
  // banid is the id BanDel takes; created and duration stay as raw integers.
  std::vector<std::int64_t> banid;
  std::vector<std::string> ip;
  std::vector<std::string> name;
  std::vector<std::string> uid;
  std::vector<std::int64_t> created;
  std::vector<std::int64_t> duration;
  std::vector<std::string> invokername;
  std::vector<std::int64_t> invokercldbid;
  std::vector<std::string> invokeruid;
  std::vector<std::string> reason;
  std::vector<std::int64_t> enforcements;
};

// BanClient can report two ban ids; check each against -1 before passing it to BanDel.
struct TBanClientResponse {
  std::int64_t banid1 = 0;  // banid of one data line; -1 if none
  std::int64_t banid2 = 0;  // banid of another data line; -1 if none
};

// ---- File transfer initiation ----

struct TFtInitUploadResponse {
  // std::int64_t here, while FtInitUpload and FtInitDownload take a std::uint16_t clientftfid, so
  // ids you supplied stay within 0 to 65535.
  std::int64_t clientftfid = 0;
  std::int64_t serverftfid = 0;  // for FtStop
  std::string ftkey;
  std::uint16_t port = 0;
  std::string ip;
  std::int64_t seekpos = 0;
};

// Mirrors TFtInitUploadResponse, with size in place of seekpos.
struct TFtInitDownloadResponse {
  std::int64_t clientftfid = 0;
  std::int64_t serverftfid = 0;  // for FtStop
  std::string ftkey;
  std::uint16_t port = 0;
  std::string ip;
  std::int64_t size = 0;
};

// ---- Files and running transfers ----

struct TFtListResponse {
  std::vector<std::int64_t> clid;
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> path;
  std::vector<std::string> name;
  std::vector<std::int64_t> size;
  std::vector<std::int64_t> sizedone;
  // serverftfid values from these rows are what FtStop takes to end a running transfer.
  std::vector<std::int64_t> clientftfid;
  std::vector<std::int64_t> serverftfid;
  std::vector<bool> sender;
  // std::uint8_t, so cast it to int before printing.
  std::vector<std::uint8_t> status;
  std::vector<double> current_speed;
  std::vector<double> average_speed;
  std::vector<std::int64_t> runtime;
};

struct TFtGetFileListResponse {
  std::int64_t cid = 0;  // first row's value
  std::string path;      // first row's value
  std::vector<std::string> name;
  std::vector<std::int64_t> size;
  std::vector<std::int64_t> datetime;
  // A packed std::vector<bool>, with one flag per listed entry.
  std::vector<bool> type;
  std::vector<std::int64_t> incompletesize;
};

struct TFtGetFileInfoResponse {
  // With the several-channel FtGetFileInfo overloads, cid[i] tells which channel row i came from.
  std::vector<std::int64_t> cid;
  std::vector<std::string> name;
  std::vector<std::int64_t> size;
  std::vector<std::int64_t> datetime;
};

// ---- Custom properties ----

struct TCustomSearchResponse {
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> ident;
  std::vector<std::string> value;
};

struct TCustomInfoResponse {
  std::int64_t cldbid = 0;  // first row's value
  std::vector<std::string> ident;
  std::vector<std::string> value;
};

// ---- The connection ----

class VELMORAN_API TVelmoranTS3 {
 public:
  // Connects before it returns (5 s connect time-out); a host starting with "[" is a
  // bracketed IPv6 address. With log_traffic, VelmoranTS3.log is created beside the running
  // program first. Raises TSocketError or TLogFileError.
  TVelmoranTS3(std::string host, std::uint16_t port, bool log_traffic);
  // Virtual, so a subclass object can be deleted through a base pointer. It has to be defined
  // where TcpClient and LogFile are complete types, because destroying client_ and log_ deletes
  // them.
  virtual ~TVelmoranTS3();
  // Copying is deleted. A user-declared copy constructor suppresses the implicit move, and the
  // mutex, condition variable and atomic members cannot move either, so hold the object through
  // std::unique_ptr to hand it around.
  TVelmoranTS3(const TVelmoranTS3&) = delete;
  TVelmoranTS3& operator=(const TVelmoranTS3&) = delete;

  // Settings; change them only between commands.
  std::int32_t SnapshotTimeout = 0;                   // ms read time-out for snapshot commands that ask for it; 0: none
  // Asking the server is a further exchange on this connection while a failure is being handled;
  // set this false to keep a failed command to one exchange, giving up server-supplied names in
  // failed_permission.
  bool ResolvePermissionNames = true;                 // let CheckError ask the server for a missing permission's name
  // With this set, an empty result passes, and a list record stays as it was before the call,
  // because records are never cleared. An empty list then looks just like columns left over from
  // an earlier call, so use a fresh record.
  bool IgnoreEmptyResult = false;                     // accept error id 1281 (empty result) as success
  // Spacing is counted between the starts of command lines: for example, 200 allows at most five
  // lines per second however fast replies come back, and 0 sends at once. As a std::int32_t in
  // milliseconds, the largest spacing is 2147483647 ms, just under 25 days.
  std::int32_t MinCommandInterval = 0;                // ms between the starts of two command lines
  // 256 << 20 is 268435456 bytes, that is 256 MiB. A reply larger than that, such as a big
  // snapshot, needs a higher limit or 0, and going over the limit costs the connection, not just
  // the command.
  std::size_t MaxReplySize = std::size_t{256} << 20;  // bytes; a longer reply fails and closes; 0: no limit

  // ---- Core ----
  // Closes the socket and the log; the object stays valid, and later commands fail at once.
  virtual void FreeConnection();
  // The reply's second-to-last line (the last is the error line); empty with fewer than two.
  virtual std::string LastDataLine() const;
  // Writes one line and, when asked, reads its reply. The command must not hold CR or LF
  // (std::invalid_argument). On a closed connection a waiting command raises TTimeoutError
  // and one that does not wait does nothing. A time-out or failed write closes the connection.
  virtual void SendCommand(const std::string& command, bool wait_for_reply, bool append_terminator);
  // Reverses Escape for text read from a reply. It is const and nothing here is mutable, so it
  // only transforms the view it is given and changes no member.
  virtual std::string Unescape(std::string_view text) const;
  virtual std::string DecodeUTF8(std::string_view raw) const;
  // Builds the parameter text that ExecuteWithParam appends to its command; being virtual, an
  // override changes the format for every call that goes through it.
  virtual std::string FormatParam(std::string_view name, std::string_view value) const;
  // The From readers parse the line they are given. The bare readers take no line and read the
  // reply the object has stored, so they mean something only after a waiting SendCommand and
  // before the next command replaces that reply.
  virtual std::string GetStringFrom(std::string_view key, std::string_view line) const;
  virtual std::string GetString(std::string_view key) const;
  // Returns std::int64_t, so values above 9223372036854775807 do not fit; that range is what the
  // Unsigned readers cover.
  virtual std::int64_t GetInt64From(std::string_view key, std::string_view line) const;
  virtual std::int64_t GetInt64(std::string_view key) const;
  // Reads into std::uint64_t, the type of the quota and total-bandwidth fields, whose range
  // reaches 18446744073709551615.
  virtual std::uint64_t GetUnsignedFrom(std::string_view key, std::string_view line) const;
  virtual std::uint64_t GetUnsigned(std::string_view key) const;
  // Returns double, the type of the packet-loss, ping, speed and priority-speaker fields.
  virtual double GetFloatFrom(std::string_view key, std::string_view line) const;
  virtual double GetFloat(std::string_view key) const;
  // Fills `error` from the last reply's error line and raises TTS3Error for an id above 0.
  virtual void CheckError(TError& error);
  // Fills `error` from the data line and raises TTS3FtInitError when it carries a status >= 0.
  virtual void CheckFtInitError(TFtInitError& error);
  // Read time-out per wait for data; 0 or less: no limit.
  virtual void SetTimeout(std::int32_t milliseconds);
  // Fills `response` from the last reply (see TGenericPermListResponse).
  virtual void ParsePermList(bool by_permsid, TGenericPermListResponse& response);
  // command + FormatParam(name, value): send, wait, check. Property names must be plain
  // words (no blank, control character, "=", "|" or "\"): std::invalid_argument otherwise.
  virtual void ExecuteWithParam(const std::string& command, const std::string& name, const std::string& value);
  // As above for each pair; names and values must have the same length.
  virtual void ExecuteWithParams(const std::string& command, const std::vector<std::string>& names,
                                 const std::vector<std::string>& values);
  // Sends the bare line terminator and waits for nothing.
  virtual void SendKeepAlive();
  // Applied to values before they go into a command line. ServerSnapshotDeploy sends its text
  // without it, which matches ServerSnapshotCreate handing back its data line still escaped.
  virtual std::string Escape(std::string_view text) const;

  // ---- Login and connection ----
  virtual void Auth(const std::string& apikey);  // desktop client's query port
  // Asks the server to close the connection; never raises. Later commands fail at once.
  virtual void Quit();
  // ClientSetServerQueryLogin returns a password through its non-const std::string& parameter, and
  // that password can be passed here.
  virtual void Login(const std::string& client_login_name, const std::string& client_login_password);
  virtual void Logout();
  // Reads the record before checking the reply, so a failure may leave defaults in it.
  virtual void Version(TVersionResponse& response);

  // ---- Server instance ----
  virtual void HostInfo(THostInfoResponse& response);
  virtual void InstanceInfo(TInstanceInfoResponse& response);
  // One property per call; the vector overload below sends several properties in one command line.
  virtual void InstanceEdit(const std::string& name, const std::string& value);
  // Each name pairs with the value at the same index.
  virtual void InstanceEdit(const std::vector<std::string>& names, const std::vector<std::string>& values);
  virtual void BindingList(TBindingListResponse& response);

  // ---- Login and connection ----
  virtual void Use(std::int64_t sid, bool with_virtual);
  // Selects the virtual server by port instead of by Use's id; the port field in WhoAmI's record
  // has the same std::uint16_t type.
  virtual void UseByPort(std::uint16_t port, bool with_virtual);

  // ---- Virtual server list and lifecycle ----
  virtual void ServerList(bool uid, bool all, bool short_, bool onlyoffline, TServerListResponse& response);
  virtual void ServerIDGetByPort(std::uint16_t virtualserver_port, TServerIDGetByPortResponse& response);
  // Takes std::int32_t, so check that an int64 sid taken from a record lies in range before
  // passing it.
  virtual void ServerDelete(std::int32_t sid);
  // The new server's sid, port and token come back through response; names and values pair by
  // index.
  virtual void ServerCreate(const std::vector<std::string>& names, const std::vector<std::string>& values,
                            TServerCreateResponse& response);
  virtual void ServerStart(std::int32_t sid);
  virtual void ServerStop(std::int32_t sid);
  virtual void ServerProcessStop();

  // ---- Virtual server information ----
  virtual void ServerInfo(TServerInfoResponse& response);
  // Each of these three variants reads "serverinfo" into a record that holds one antiflood set;
  // pick the one that matches the server, or use ServerInfo, whose record holds all three sets.
  virtual void ServerInfoKickBan(TServerInfoKickBanResponse& response);
  virtual void ServerInfoCommandStop(TServerInfoCommandStopResponse& response);
  virtual void ServerInfoCommandBlock(TServerInfoCommandBlockResponse& response);

  // ---- Virtual server settings and temporary passwords ----
  virtual void ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response);
  // an empty tcpw is left out
  virtual void ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration,
                                     std::int64_t tcid, const std::string& tcpw);
  virtual void ServerTempPasswordDel(const std::string& pw);
  virtual void ServerTempPasswordList(TServerTempPasswordListResponse& response);
  virtual void ServerEdit(const std::string& name, const std::string& value);
  virtual void ServerEdit(const std::vector<std::string>& names, const std::vector<std::string>& values);

  // ---- Server groups ----
  virtual void ServerGroupList(TServerGroupListResponse& response);
  // The new group's id comes back through the sgid reference, not through a record; type is
  // std::uint8_t, like the type column of TServerGroupListResponse.
  virtual void ServerGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& sgid);
  virtual void ServerGroupDel(std::int64_t sgid, bool force);
  // The resulting group id comes back through the sgid reference.
  virtual void ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name, std::uint8_t type,
                               std::int64_t& sgid);
  virtual void ServerGroupRename(std::int64_t sgid, const std::string& name);

  // ---- Server group permissions ----
  // Every permission family has four forms: arrays by numeric id, arrays by string id (BySID),
  // and one permission of each. Value arrays must be as long as the id array
  // (std::invalid_argument). Pass an empty batch as std::vector<std::int64_t>{}: a bare {}
  // selects the one-permission form with id 0.
  virtual void ServerGroupPermList(std::int64_t sgid, bool by_permsid, TGenericPermListResponse& response);
  // Index i forms one entry from permid[i], permvalue[i], permnegated[i] and permskip[i]; the
  // vector<bool> parameters accept braced lists such as {true, false}.
  virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid,
                                  const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated,
                                  const std::vector<bool>& permskip);
  // The same batch shape with string ids; ids of the two kinds cannot be mixed in one call.
  virtual void ServerGroupAddPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid,
                                       const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated,
                                       const std::vector<bool>& permskip);
  virtual void ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                  bool permskip);
  virtual void ServerGroupAddPermBySID(std::int64_t sgid, const std::string& permsid, std::int64_t permvalue,
                                       bool permnegated, bool permskip);
  virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid);
  virtual void ServerGroupDelPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid);
  virtual void ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid);
  virtual void ServerGroupDelPermBySID(std::int64_t sgid, const std::string& permsid);

  // ---- Server groups ----
  virtual void ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid);
  virtual void ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid);
  // cldbid fills whether or not with_names is set; the two name columns fill only when it is.
  virtual void ServerGroupClientList(std::int64_t sgid, bool with_names, TServerGroupClientListResponse& response);
  // Each row pairs a group's name and sgid with the cldbid asked for.
  virtual void ServerGroupsByClientID(std::int64_t cldbid, TServerGroupsByClientIDResponse& response);

  // ---- Server group type permissions (auto-permissions) ----
  virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid,
                                      const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated,
                                      const std::vector<bool>& permskip);
  // sgtype is a std::uint8_t group type, not an sgid, so these methods address every group of that
  // type rather than one group.
  virtual void ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid,
                                           const std::vector<std::int64_t>& permvalue,
                                           const std::vector<bool>& permnegated, const std::vector<bool>& permskip);
  virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid, std::int64_t permvalue,
                                      bool permnegated, bool permskip);
  virtual void ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::string& permsid, std::int64_t permvalue,
                                           bool permnegated, bool permskip);
  virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid);
  virtual void ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid);
  virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid);
  virtual void ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::string& permsid);

  // ---- Snapshots ----
  // snapshot: the data line as received, still escaped
  virtual void ServerSnapshotCreate(bool use_snapshot_timeout, std::string& snapshot);
  // sends snapshot as it stands, unescaped
  virtual void ServerSnapshotDeploy(const std::string& snapshot, bool use_snapshot_timeout,
                                    TServerSnapshotDeployResponse& response);

  // ---- Text messages and server log ----
  virtual void SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg);
  // sends limitcount only
  virtual void LogView(std::uint16_t limitcount, TLogViewResponse& response);
  // a negative timestamp leaves comparator and timestamp out
  virtual void LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp, TLogViewResponse& response);
  // the log as raw lines, with position and size
  virtual void LogView301(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos,
                          TLogView301Response& response);
  // loglevel is std::uint8_t, so pass a number: a character literal such as '3' converts to its
  // character code, 51, not to 3.
  virtual void LogAdd(std::uint8_t loglevel, const std::string& logmsg);
  virtual void GM(const std::string& msg);

  // ---- Channels ----
  virtual void ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon, bool secondsempty,
                           TChannelListResponse& response);
  virtual void ChannelInfo(std::int64_t cid, TChannelInfoResponse& response);
  virtual void ChannelFind(const std::string& pattern, TChannelFindResponse& response);
  // an order of 0 or less is left out
  virtual void ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order);
  // The full form: the new channel's id is written to the cid reference, and names and values pair
  // by index.
  virtual void ChannelCreate(const std::string& channel_name, const std::vector<std::string>& names,
                             const std::vector<std::string>& values, std::int64_t& cid);
  // name only; the new id is dropped
  virtual void ChannelCreate(const std::string& channel_name);
  // one property; cid is not used and the new id is dropped
  virtual void ChannelCreate(const std::string& channel_name, const std::string& name, const std::string& value,
                             std::int32_t cid);
  virtual void ChannelDelete(std::int64_t cid, bool force);
  virtual void ChannelEdit(std::int64_t cid, const std::string& name, const std::string& value);
  virtual void ChannelEdit(std::int64_t cid, const std::vector<std::string>& names,
                           const std::vector<std::string>& values);

  // ---- Channel groups ----
  virtual void ChannelGroupList(TChannelGroupListResponse& response);
  virtual void ChannelGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& cgid);
  virtual void ChannelGroupDel(std::int64_t cgid, bool force);
  virtual void ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name, std::uint8_t type,
                                std::int64_t& cgid);
  virtual void ChannelGroupRename(std::int64_t cgid, const std::string& name);
  // Channel group permissions carry only a value, with no negated or skip arrays as in the
  // server-group form, so only permvalue has to match permid in length.
  virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid,
                                   const std::vector<std::int64_t>& permvalue);
  virtual void ChannelGroupAddPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid,
                                        const std::vector<std::int64_t>& permvalue);
  virtual void ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid, std::int64_t permvalue);
  virtual void ChannelGroupAddPermBySID(std::int64_t cgid, const std::string& permsid, std::int64_t permvalue);
  // Fills permid or permsid as by_permsid chooses, like every PermList method here.
  virtual void ChannelGroupPermList(std::int64_t cgid, bool by_permsid, TGenericPermListResponse& response);
  virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid);
  virtual void ChannelGroupDelPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid);
  virtual void ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid);
  virtual void ChannelGroupDelPermBySID(std::int64_t cgid, const std::string& permsid);
  // a negative filter is left out
  virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                      TChannelGroupClientListResponse& response);
  // no filter
  virtual void ChannelGroupClientList(TChannelGroupClientListResponse& response);
  // without the cldbid filter
  virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cgid, TChannelGroupClientListResponse& response);
  // cldbid filter only
  virtual void ChannelGroupClientList(std::int64_t cldbid, TChannelGroupClientListResponse& response);
  // Argument order is cgid, cid, cldbid, while TChannelGroupClientListResponse lists its columns
  // as cid, cldbid, cgid.
  virtual void SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid);

  // ---- Channel permissions ----
  virtual void ChannelPermList(std::int64_t cid, bool by_permsid, TGenericPermListResponse& response);
  // The same value-only shape as the channel group permission methods.
  virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permid,
                              const std::vector<std::int64_t>& permvalue);
  virtual void ChannelAddPermBySID(std::int64_t cid, const std::vector<std::string>& permsid,
                                   const std::vector<std::int64_t>& permvalue);
  virtual void ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue);
  virtual void ChannelAddPermBySID(std::int64_t cid, const std::string& permsid, std::int64_t permvalue);
  virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permid);
  virtual void ChannelDelPermBySID(std::int64_t cid, const std::vector<std::string>& permsid);
  virtual void ChannelDelPerm(std::int64_t cid, std::int64_t permid);
  virtual void ChannelDelPermBySID(std::int64_t cid, const std::string& permsid);

  // ---- Clients ----
  virtual void ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon, bool country,
                          bool ip, bool badges, TClientListResponse& response);
  virtual void ClientInfo(std::int64_t clid, TClientInfoResponse& response);
  virtual void ClientFind(const std::string& pattern, TClientFindResponse& response);
  virtual void ClientEdit(std::int64_t clid, const std::string& name, const std::string& value);
  virtual void ClientEdit(std::int64_t clid, const std::vector<std::string>& names,
                          const std::vector<std::string>& values);

  // ---- Client database ----
  virtual void ClientDBList(std::int64_t start, std::int64_t duration, bool with_count,
                            TClientDBListResponse& response);
  virtual void ClientDBInfo(std::int64_t cldbid, TClientDBInfoResponse& response);
  // uid: pattern is a unique identifier
  virtual void ClientDBFind(const std::string& pattern, bool uid, TClientDBFindResponse& response);
  virtual void ClientDBEdit(std::int64_t cldbid, const std::string& name, const std::string& value);
  virtual void ClientDBEdit(std::int64_t cldbid, const std::vector<std::string>& names,
                            const std::vector<std::string>& values);
  virtual void ClientDBDelete(std::int64_t cldbid);
  virtual void ClientGetIDs(const std::string& cluid, TClientGetIDsResponse& response);
  virtual void ClientGetDBIDFromUID(const std::string& cluid, TClientGetDBIDFromUIDResponse& response);
  virtual void ClientGetNameFromUID(const std::string& cluid, TClientGetNameFromUIDResponse& response);
  virtual void ClientGetNameFromDBID(std::int64_t cldbid, TClientGetNameFromDBIDResponse& response);

  // ---- Clients ----
  virtual void ClientSetServerQueryLogin(const std::string& client_login_name, std::string& client_login_password);
  virtual void ClientUpdate(const std::string& name, const std::string& value);
  virtual void ClientUpdate(const std::vector<std::string>& names, const std::vector<std::string>& values);
  // an empty cpw is left out
  virtual void ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw);
  // The single-client form. ClientMove({5}, cid, cpw) also lands here, because {5} reaches
  // std::int64_t by a standard conversion, which beats the vector's constructor; ClientMove({5,
  // 6}, ...) needs the vector form.
  virtual void ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw);
  // an empty reasonmsg is left out
  virtual void ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid, const std::string& reasonmsg);
  // reasonid is std::uint8_t; the vector form above kicks several clients in one command.
  virtual void ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg);
  // sends msg before clid
  virtual void ClientPoke(std::int64_t clid, const std::string& msg);

  // ---- Client permissions ----
  virtual void ClientPermList(std::int64_t cldbid, bool by_permsid, TGenericPermListResponse& response);
  // Client permissions take permskip but no permnegated, unlike the server-group form.
  virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                             const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip);
  virtual void ClientAddPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid,
                                  const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip);
  virtual void ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue, bool permskip);
  virtual void ClientAddPermBySID(std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue,
                                  bool permskip);
  virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid);
  virtual void ClientDelPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid);
  virtual void ClientDelPerm(std::int64_t cldbid, std::int64_t permid);
  virtual void ClientDelPermBySID(std::int64_t cldbid, const std::string& permsid);

  // ---- Channel-client permissions ----
  virtual void ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool by_permsid,
                                     TGenericPermListResponse& response);
  // cid and cldbid together address one client in one channel; only values go with the ids.
  virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                                    const std::vector<std::int64_t>& permvalue);
  virtual void ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid,
                                         const std::vector<std::int64_t>& permvalue);
  virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue);
  virtual void ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                                         std::int64_t permvalue);
  virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid);
  virtual void ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid,
                                         const std::vector<std::string>& permsid);
  virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid);
  virtual void ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid);

  // ---- Permission catalogue ----
  // new_format sends -new
  virtual void PermissionList(bool new_format, TPermissionListResponse& response);
  // Several names in one command; the single-name overload below fills the same record.
  virtual void PermIDGetByName(const std::vector<std::string>& permsid, TPermIDGetByNameResponse& response);
  virtual void PermIDGetByName(const std::string& permsid, TPermIDGetByNameResponse& response);
  virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                            TPermOverviewResponse& response);
  virtual void PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid,
                                 TPermOverviewResponse& response);
  // A bare {} for the id argument selects this overload with permid 0, the same entry the
  // three-argument form below sends.
  virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                            TPermOverviewResponse& response);
  virtual void PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                                 TPermOverviewResponse& response);
  // sends permid=0 as the only entry
  virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, TPermOverviewResponse& response);

  // ---- Permission lookup ----
  virtual void PermGet(std::int64_t permid, TPermGetResponse& response);
  virtual void PermGetBySID(const std::string& permsid, TPermGetResponse& response);

  // ---- Permission catalogue ----
  virtual void PermFind(const std::vector<std::int64_t>& permid, TPermFindResponse& response);
  virtual void PermFindBySID(const std::vector<std::string>& permsid, TPermFindResponse& response);
  virtual void PermFind(std::int64_t permid, TPermFindResponse& response);
  virtual void PermFindBySID(const std::string& permsid, TPermFindResponse& response);
  // The token comes back through the std::string& parameter.
  virtual void PermReset(std::string& token);

  // ---- Privilege keys ----
  virtual void PrivilegeKeyList(TPrivelegeKeyListResponse& response);
  // tokenid2 goes out as 0 for key type 0; empty texts are left out
  virtual void PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                               const std::string& tokendescription, const std::string& tokencustomset,
                               TPrivilegeKeyAddResponse& response);
  // key type 0
  virtual void PrivilegeKeyAdd(std::int64_t tokenid1, const std::string& tokendescription,
                               const std::string& tokencustomset, TPrivilegeKeyAddResponse& response);
  virtual void PrivilegeKeyDelete(const std::string& token);
  virtual void PrivilegeKeyUse(const std::string& token);

  // ---- Offline messages ----
  virtual void MessageList(TMessageListResponse& response);
  virtual void MessageAdd(const std::string& cluid, const std::string& subject, const std::string& message);
  virtual void MessageDel(std::int64_t msgid);
  virtual void MessageGet(std::int64_t msgid, TMessageGetResponse& response);
  virtual void MessageUpdateFlag(std::int64_t msgid, bool flag);

  // ---- Complaints and bans ----
  // a negative tcldbid lists all complaints
  virtual void ComplainList(std::int64_t tcldbid, TComplainListResponse& response);
  // all complaints
  virtual void ComplainList(TComplainListResponse& response);
  virtual void ComplainAdd(std::int64_t tcldbid, const std::string& message);
  virtual void ComplainDelAll(std::int64_t tcldbid);
  virtual void ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid);
  // time is std::int64_t; the resulting ban ids come back as banid1 and banid2.
  virtual void BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason,
                         TBanClientResponse& response);
  virtual void BanList(TBanListResponse& response);
  // empty ip, name and uid are left out
  virtual void BanAdd(const std::string& ip, const std::string& name, const std::string& uid, std::int64_t time,
                      const std::string& banreason, std::int64_t& banid);
  // Takes a banid from BanList, from BanAdd's banid reference or from BanClient's record.
  virtual void BanDel(std::int64_t banid);
  virtual void BanDelAll();

  // ---- File transfer initiation ----
  virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                            const std::string& cpw, std::int64_t size, bool overwrite, bool resume,
                            TFtInitUploadResponse& response);
  // sends an empty cpw
  virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t size,
                            bool overwrite, bool resume, TFtInitUploadResponse& response);
  // clientftfid is std::uint16_t. The transfer's ids, key, port and ip come back in response, and
  // a refused initiation can raise TTS3FtInitError rather than TTS3Error.
  virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                              const std::string& cpw, std::int64_t seekpos, TFtInitDownloadResponse& response);
  // sends an empty cpw
  virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                              std::int64_t seekpos, TFtInitDownloadResponse& response);

  // ---- Files and running transfers ----
  virtual void FtList(TFtListResponse& response);
  virtual void FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                             TFtGetFileListResponse& response);
  // sends an empty cpw
  virtual void FtGetFileList(std::int64_t cid, const std::string& path, TFtGetFileListResponse& response);
  // one item per channel id
  virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& cpws,
                             const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
  // one item per channel id, each with an empty cpw
  virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& names,
                             TFtGetFileInfoResponse& response);
  // several files of one channel
  virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names,
                             TFtGetFileInfoResponse& response);
  // several files of one channel, sends an empty cpw
  virtual void FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
  virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                             TFtGetFileInfoResponse& response);
  // sends an empty cpw
  virtual void FtGetFileInfo(std::int64_t cid, const std::string& name, TFtGetFileInfoResponse& response);
  // serverftfid comes from an initiation record or from FtList. The trailing underscore in
  // delete_, as in ServerList's short_, is needed because delete and short are C++ keywords.
  virtual void FtStop(std::int64_t serverftfid, bool delete_);
  // Several files of one channel in one command; the single-name overload below sends one file.
  virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names);
  virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name);
  // sends an empty cpw
  virtual void FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names);
  // sends an empty cpw
  virtual void FtDeleteFile(std::int64_t cid, const std::string& name);
  virtual void FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname);
  // Renames within one channel; the overload with tcid moves the file to another channel.
  virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname,
                            const std::string& newname);
  // to another channel; tcpw is always sent
  virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid, const std::string& tcpw,
                            const std::string& oldname, const std::string& newname);
  // sends an empty cpw
  virtual void FtRenameFile(std::int64_t cid, const std::string& oldname, const std::string& newname);
  // sends empty cpw and tcpw
  virtual void FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname,
                            const std::string& newname);

  // ---- Custom properties ----
  virtual void CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response);
  virtual void CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response);

  // ---- Login and connection ----
  virtual void WhoAmI(TWhoAmIResponse& response);

  // ---- Privilege keys (aliases) ----
  virtual void PrivilegeKeyListAlias(TPrivelegeKeyListResponse& response);
  // tokenid2 goes out as 0 for key type 0; empty texts are left out
  virtual void PrivilegeKeyAddAlias(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                                    const std::string& tokendescription, const std::string& tokencustomset,
                                    TPrivilegeKeyAddResponse& response);
  // key type 0; forwards to the full PrivilegeKeyAdd
  virtual void PrivilegeKeyAddAlias(std::int64_t tokenid1, const std::string& tokendescription,
                                    const std::string& tokencustomset, TPrivilegeKeyAddResponse& response);
  // Takes the same parameter as PrivilegeKeyDelete, and PrivilegeKeyUseAlias mirrors
  // PrivilegeKeyUse the same way.
  virtual void PrivilegeKeyDeleteAlias(const std::string& token);
  virtual void PrivilegeKeyUseAlias(const std::string& token);

  // ---- Plugin commands ----
  virtual void PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode);
  // the line carries targetmode before target
  virtual void PluginCmd(const std::string& name, const std::string& data, std::int64_t target,
                         std::uint8_t targetmode);

  // ---- Client query port only ----
  virtual void DummyConnectFailed();
  // These take no arguments and fill no record, so an outcome shows only as an exception.
  virtual void DummyConnectionLost();
  virtual void DummyNewIP();
  virtual void ConnectionInfoAutoUpdate();
  virtual void SetConnectionInfo();
  virtual void ClientSiteReport();
  virtual void VerifyServerPassword();
  virtual void VerifyChannelPassword();

 private:
  // Gives detail::Access the private constructor, ReadReply, the busy pair, DataLine and all
  // fields.
  friend struct detail::Access;
  // An object on a socket connected elsewhere (see detail::Access::Adopt).
  explicit TVelmoranTS3(std::unique_ptr<detail::TcpClient> client);
  // Reads a reply without sending a command, which only members and detail::Access can do.
  void ReadReply();
  // Each AcquireBusy needs a matching ReleaseBusy on every exit path, thrown exceptions included,
  // or busy_ stays set for later commands.
  void AcquireBusy();
  void ReleaseBusy();
  // Ends a broken exchange so that no later command can read its late reply.
  void Break();
  // Returns a reference into state the object owns, unlike the copy LastDataLine returns, so don't
  // keep it across another command.
  const std::string& DataLine() const;

  // Sole owner of the socket object, which is destroyed with this object; the private constructor
  // takes it over from its caller by move.
  std::unique_ptr<detail::TcpClient> client_;
  std::string raw_reply_;
  std::vector<std::string> reply_lines_;
  std::string last_command_;
  std::unique_ptr<detail::LogFile> log_;
  // Value-initialised to the steady clock's epoch, which is no real send time. steady_clock never
  // goes backwards, so intervals measured against it ignore wall-clock changes.
  std::chrono::steady_clock::time_point last_send_time_{};
  bool sent_before_ = false;
  // std::atomic, so another thread can read or set it without a data race while a command runs.
  std::atomic<bool> quit_{false};
  // Starts at 5000 ms, that is 5 s; std::int32_t milliseconds reach up to 2147483647 ms.
  std::int32_t timeout_ms_ = 5000;

  // A std::condition_variable waits only with a std::unique_lock<std::mutex>, so every wait on
  // busy_changed_ locks this mutex, the only one declared.
  std::mutex busy_mutex_;
  std::condition_variable busy_changed_;
  // Not atomic, so any access from more than one thread has to hold busy_mutex_ to avoid a data
  // race.
  bool busy_ = false;
};

}  // namespace velmoran
