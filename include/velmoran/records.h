/// @file records.h
/// @brief The response records that TVelmoranTS3's command methods fill, grouped by command family.
///
/// Plain structs owned by the caller. A single-object reply fills scalar fields; a list reply
/// fills one vector per reply key, element i of every vector belonging to row i.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "codes.h"
#include "described.h"

namespace velmoran {

/// @addtogroup login
/// @{

/// Reply of `version`.
struct TVersionResponse {
  std::string version;
  std::int64_t build = 0;
  std::string platform;
};
VELMORAN_RECORD(TVersionResponse, version, build, platform);

/// Reply of `whoami`: the connection's own client and the virtual server it works on.
struct TWhoAmIResponse {
  std::string virtualserver_status;
  std::string virtualserver_unique_identifier;
  std::uint16_t virtualserver_port = 0;  ///< 65535 when the reply has none
  std::int64_t virtualserver_id = 0;
  std::int64_t client_id = 0;
  std::int64_t client_channel_id = 0;
  std::string client_nickname;
  std::int64_t client_database_id = 0;
  std::string client_login_name;
  std::string client_unique_identifier;
  std::int64_t client_origin_server_id = 0;
};
VELMORAN_RECORD(TWhoAmIResponse, virtualserver_status, virtualserver_unique_identifier, virtualserver_port,
    virtualserver_id, client_id, client_channel_id, client_nickname, client_database_id, client_login_name,
    client_unique_identifier, client_origin_server_id);

/// @}

// Every key of the instance's and the virtual server's single-object replies, once. Each record
// of them is described by the keys it has a member for, in this order, which its declaration
// follows: the four forms of "serverinfo" and the traffic counters three replies share are
// listed once.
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

/// @addtogroup instance
/// @{

/// Reply of `hostinfo`: uptime, totals over all virtual servers and the instance's traffic.
struct THostInfoResponse {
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
VELMORAN_RECORD_OF_KEYS(THostInfoResponse, VELMORAN_SINGLE_RECORD_KEYS);

/// Reply of `instanceinfo`: the instance settings. The two bandwidth limits are read as
/// signed numbers; a value beyond the signed range reads as GetInt64From gives it (see protocol.h).
struct TInstanceInfoResponse {
  std::int64_t serverinstance_database_version = 0;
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
VELMORAN_RECORD_OF_KEYS(TInstanceInfoResponse, VELMORAN_SINGLE_RECORD_KEYS);

/// Reply of `bindinglist`: one entry per address the instance is bound to.
struct TBindingListResponse {
  std::vector<std::string> ip;
};
VELMORAN_LIST_RECORD(TBindingListResponse, ip, ip);

/// @}

/// @addtogroup servers
/// @{

/// Reply of `serverlist`, one entry per virtual server. The first three columns are always
/// filled; the others only without `short_`, and the unique identifier only with `uid` as
/// well. Columns that are not filled keep what they held.
struct TServerListResponse {
  std::vector<std::int64_t> virtualserver_id;
  std::vector<std::uint16_t> virtualserver_port;
  std::vector<std::string> virtualserver_status;
  // the rest only without short_
  std::vector<std::int64_t> virtualserver_clientsonline;
  std::vector<std::int64_t> virtualserver_queryclientsonline;
  std::vector<std::int64_t> virtualserver_maxclients;
  std::vector<std::int64_t> virtualserver_uptime;
  std::vector<std::string> virtualserver_name;
  std::vector<bool> virtualserver_autostart;
  std::vector<std::string> virtualserver_machine_id;
  std::vector<std::string> virtualserver_unique_identifier;  ///< also needs uid
};
VELMORAN_LIST_RECORD(TServerListResponse, virtualserver_id, virtualserver_id, virtualserver_port, virtualserver_status,
    virtualserver_clientsonline, virtualserver_queryclientsonline, virtualserver_maxclients,
    virtualserver_uptime, virtualserver_name, virtualserver_autostart, virtualserver_machine_id,
    virtualserver_unique_identifier);

/// Reply of `serveridgetbyport`: the virtual servers on that port, one entry per row.
struct TServerIDGetByPortResponse {
  std::vector<std::int64_t> server_id;
};
VELMORAN_LIST_RECORD(TServerIDGetByPortResponse, server_id, server_id);

/// Reply of `servercreate`: the new server's id and port, and the privilege key of its admin group.
struct TServerCreateResponse {
  std::int64_t sid = 0;
  std::uint16_t virtualserver_port = 0;
  std::string token;
};
VELMORAN_RECORD(TServerCreateResponse, sid, virtualserver_port, token);

/// @}

/// @addtogroup serverinfo
/// @{

/// Reply of `serverinfo`: every key, whichever antiflood set the server reports (a key the
/// server does not send reads -1).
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
VELMORAN_RECORD_OF_KEYS(TServerInfoResponse, VELMORAN_SINGLE_RECORD_KEYS);

/// `serverinfo` of a server with the kick/ban antiflood keys (warning, kick, ban, ban time).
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
VELMORAN_RECORD_OF_KEYS(TServerInfoKickBanResponse, VELMORAN_SINGLE_RECORD_KEYS);

/// `serverinfo` of a server with the command-stop/IP-ban antiflood keys.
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
VELMORAN_RECORD_OF_KEYS(TServerInfoCommandStopResponse, VELMORAN_SINGLE_RECORD_KEYS);

/// `serverinfo` of a server with the command-block/IP-block antiflood keys.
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
VELMORAN_RECORD_OF_KEYS(TServerInfoCommandBlockResponse, VELMORAN_SINGLE_RECORD_KEYS);

/// @}

/// @addtogroup serversettings
/// @{

/// Reply of `serverrequestconnectioninfo`: the selected virtual server's traffic counters.
/// A malformed float raises TConvertError with the fields before it filled.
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
VELMORAN_RECORD_OF_KEYS(TServerRequestConnectionInfoResponse, VELMORAN_SINGLE_RECORD_KEYS);

/// Reply of `servertemppasswordlist`, one entry per temporary password.
struct TServerTempPasswordListResponse {
  std::vector<std::string> nickname;
  std::vector<std::string> uid;
  std::vector<std::string> desc;
  std::vector<std::string> pw_clear;
  std::vector<std::int64_t> start;
  std::vector<std::int64_t> end;
  std::vector<std::int64_t> tcid;
};
VELMORAN_LIST_RECORD(TServerTempPasswordListResponse, nickname, nickname, uid, desc, pw_clear, start, end, tcid);

/// Reply of `serversnapshotdeploy`.
struct TServerSnapshotDeployResponse {
  std::int64_t sid = 0;
  std::uint16_t virtualserver_port = 0;
};
VELMORAN_RECORD(TServerSnapshotDeployResponse, sid, virtualserver_port);

/// @}

/// @addtogroup messages
/// @{

/// Reply of `logview` with `limitcount`: entries the server has split into their parts.
struct TLogViewResponse {
  std::vector<std::int64_t> timestamp;
  std::vector<std::uint8_t> level;
  std::vector<std::string> channel;
  std::vector<std::string> msg;
};
VELMORAN_LIST_RECORD(TLogViewResponse, timestamp, timestamp, level, channel, msg);

/// Reply of `logview` with `lines` and `begin_pos`: raw log lines, with position and size.
struct TLogView301Response {
  std::int64_t last_pos = 0;   ///< read from the whole data line (its first occurrence)
  std::int64_t file_size = 0;  ///< read from the whole data line (its first occurrence)
  std::vector<std::string> l;  ///< one raw log line per row, unescaped
};
VELMORAN_LIST_RECORD(TLogView301Response, l, last_pos, file_size, l);

/// @}

/// @addtogroup clients
/// @{

/// Reply of `clientlist`, one entry per client. The first five columns are always filled;
/// the others only when their option is requested (named after each field), and keep what
/// they held otherwise.
struct TClientListResponse {
  std::vector<std::int64_t> clid;
  std::vector<std::int64_t> cid;
  std::vector<std::int64_t> client_database_id;
  std::vector<std::string> client_nickname;
  std::vector<bool> client_type;                                        ///< true for a query client
  std::vector<bool> client_away;                                        ///< with away
  std::vector<std::string> client_away_message;                         ///< with away
  std::vector<bool> client_flag_talking;                                ///< with voice
  std::vector<bool> client_input_muted;                                 ///< with voice
  std::vector<bool> client_output_muted;                                ///< with voice
  std::vector<bool> client_input_hardware;                              ///< with voice
  std::vector<bool> client_output_hardware;                             ///< with voice
  std::vector<std::int64_t> client_talk_power;                          ///< with voice
  std::vector<bool> client_is_talker;                                   ///< with voice
  std::vector<bool> client_is_priority_speaker;                         ///< with voice
  std::vector<bool> client_is_recording;                                ///< with voice
  std::vector<bool> client_is_channel_commander;                        ///< with voice
  std::vector<std::string> client_unique_identifier;                    ///< with uid
  std::vector<std::vector<std::int64_t>> client_servergroups;           ///< with groups; ids of a comma list
  std::vector<std::int64_t> client_channel_group_id;                    ///< with groups
  std::vector<std::int64_t> client_channel_group_inherited_channel_id;  ///< with groups
  std::vector<std::string> client_version;                              ///< with info
  std::vector<std::string> client_platform;                             ///< with info
  std::vector<std::int64_t> client_idle_time;                           ///< with times
  std::vector<std::int64_t> client_created;                             ///< with times
  std::vector<std::int64_t> client_lastconnected;                       ///< with times
  std::vector<std::int64_t> client_icon_id;                             ///< with icon
  std::vector<std::string> client_country;                              ///< with country; at most 2 characters
  std::vector<std::string> connection_client_ip;                        ///< with ip
  std::vector<bool> client_badges_overwolf;                             ///< with badges: "overwolf=1" inside client_badges
};
VELMORAN_LIST_RECORD(TClientListResponse, clid, clid, cid, client_database_id, client_nickname, client_type, client_away,
    client_away_message, client_flag_talking, client_input_muted, client_output_muted, client_input_hardware,
    client_output_hardware, client_talk_power, client_is_talker, client_is_priority_speaker,
    client_is_recording, client_is_channel_commander, client_unique_identifier, client_servergroups,
    client_channel_group_id, client_channel_group_inherited_channel_id, client_version, client_platform,
    client_idle_time, client_created, client_lastconnected, client_icon_id, client_country,
    connection_client_ip, client_badges_overwolf);
VELMORAN_READ(TClientListResponse, {"client_country", detail::Cut(2)},
              {"client_badges_overwolf", detail::FlagIn("client_badges", detail::OverwolfFlag)});

/// Reply of `clientinfo`: every property of one connected client (the record has no client id:
/// the caller knows it). A malformed server group list raises TConvertError with the fields
/// before it filled.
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
  std::string client_country;  ///< at most 2 characters
  std::int64_t client_channel_group_inherited_channel_id = 0;
  bool client_badges_overwolf = false;     ///< "overwolf" inside client_badges
  std::string client_base64HashClientUID;  ///< at most 40 characters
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
VELMORAN_RECORD(TClientInfoResponse, cid, client_idle_time, client_unique_identifier, client_nickname, client_version,
    client_platform, client_input_muted, client_output_muted, client_outputonly_muted, client_input_hardware,
    client_output_hardware, client_default_channel, client_meta_data, client_is_recording,
    client_version_sign, client_security_hash, client_login_name, client_database_id,
    client_channel_group_id, client_servergroups, client_created, client_lastconnected,
    client_totalconnections, client_away, client_away_message, client_type, client_flag_avatar,
    client_talk_power, client_talk_request, client_talk_request_msg, client_description, client_is_talker,
    client_month_bytes_uploaded, client_month_bytes_downloaded, client_total_bytes_uploaded,
    client_total_bytes_downloaded, client_is_priority_speaker, client_unread_messages,
    client_nickname_phonetic, client_needed_serverquery_view_power, client_default_token, client_icon_id,
    client_is_channel_commander, client_country, client_channel_group_inherited_channel_id,
    client_badges_overwolf, client_base64HashClientUID, connection_filetransfer_bandwidth_sent,
    connection_filetransfer_bandwidth_received, connection_packets_sent_total, connection_bytes_sent_total,
    connection_packets_received_total, connection_bytes_received_total,
    connection_bandwidth_sent_last_second_total, connection_bandwidth_sent_last_minute_total,
    connection_bandwidth_received_last_second_total, connection_bandwidth_received_last_minute_total,
    connection_connected_time, connection_client_ip);
VELMORAN_READ(TClientInfoResponse, {"client_country", detail::Cut(2)},
              {"client_badges_overwolf", detail::FlagIn("client_badges", detail::OverwolfFlag)},
              {"client_base64HashClientUID", detail::Cut(40)});

/// Reply of `clientfind`: the first match only. With several matches the nickname, the last
/// key of its row, runs on into the next row ("Alice|clid=6"): search with ClientList instead.
struct TClientFindResponse {
  std::int64_t clid = 0;
  std::string client_nickname;
};
VELMORAN_RECORD(TClientFindResponse, clid, client_nickname);

/// @}

/// @addtogroup clientdb
/// @{

/// Reply of `clientdblist`, one entry per database row of the requested page.
struct TClientDBListResponse {
  std::int64_t count = 0;  ///< -1 when the reply has none (no with_count)
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> client_unique_identifier;
  std::vector<std::string> client_nickname;
  std::vector<std::int64_t> client_created;
  std::vector<std::int64_t> client_lastconnected;
  std::vector<std::int64_t> client_totalconnections;
  std::vector<std::string> client_description;
  std::vector<std::string> client_lastip;
};
VELMORAN_LIST_RECORD(TClientDBListResponse, cldbid, count, cldbid, client_unique_identifier, client_nickname, client_created,
    client_lastconnected, client_totalconnections, client_description, client_lastip);

/// Reply of `clientdbinfo`.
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
  std::string client_base64HashClientUID;  ///< whole, not cut as in TClientInfoResponse
  std::string client_lastip;
};
VELMORAN_RECORD(TClientDBInfoResponse, client_unique_identifier, client_nickname, client_database_id, client_created,
    client_lastconnected, client_totalconnections, client_description, client_month_bytes_uploaded,
    client_month_bytes_downloaded, client_total_bytes_uploaded, client_total_bytes_downloaded,
    client_icon_id, client_base64HashClientUID, client_lastip);

/// Reply of `clientdbfind`: the matching database ids.
struct TClientDBFindResponse {
  std::vector<std::int64_t> cldbid;
};
VELMORAN_LIST_RECORD(TClientDBFindResponse, cldbid, cldbid);

/// Reply of `clientgetids`: the connected clients with that unique identifier.
struct TClientGetIDsResponse {
  std::vector<std::string> cluid;
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> name;
};
VELMORAN_LIST_RECORD(TClientGetIDsResponse, cluid, cluid, cldbid, name);

/// Reply of `clientgetdbidfromuid`.
struct TClientGetDBIDFromUIDResponse {
  std::string cluid;
  std::int64_t cldbid = 0;
};
VELMORAN_RECORD(TClientGetDBIDFromUIDResponse, cluid, cldbid);

/// Reply of `clientgetnamefromuid`.
struct TClientGetNameFromUIDResponse {
  std::string cluid;
  std::int64_t cldbid = 0;
  std::string name;
};
VELMORAN_RECORD(TClientGetNameFromUIDResponse, cluid, cldbid, name);

/// Reply of `clientgetnamefromdbid`.
struct TClientGetNameFromDBIDResponse {
  std::string cluid;
  std::int64_t cldbid = 0;
  std::string name;
};
VELMORAN_RECORD(TClientGetNameFromDBIDResponse, cluid, cldbid, name);

/// @}

/// @addtogroup channels
/// @{

/// Reply of `channellist`, one entry per channel. Columns marked "with" an option are filled
/// only when it is requested and keep what they held otherwise; the others always.
struct TChannelListResponse {
  std::vector<std::int64_t> cid;
  std::vector<std::int64_t> pid;
  std::vector<std::int64_t> channel_order;
  std::vector<std::string> channel_name;
  std::vector<std::string> channel_topic;               ///< with topic
  std::vector<bool> channel_flag_default;               ///< with flags
  std::vector<bool> channel_flag_password;              ///< with flags
  std::vector<bool> channel_flag_permanent;             ///< with flags
  std::vector<bool> channel_flag_semi_permanent;        ///< with flags
  std::vector<std::uint8_t> channel_codec;              ///< with voice
  std::vector<std::uint8_t> channel_codec_quality;      ///< with voice
  std::vector<std::int64_t> channel_needed_talk_power;  ///< with voice
  std::vector<std::int64_t> channel_icon_id;            ///< with icon
  std::vector<std::int64_t> seconds_empty;              ///< with secondsempty
  std::vector<std::int64_t> total_clients_family;       ///< with limits
  std::vector<std::int64_t> channel_maxclients;         ///< with limits
  std::vector<std::int64_t> channel_maxfamilyclients;   ///< with limits
  std::vector<std::int64_t> total_clients;
  std::vector<std::int64_t> channel_needed_subscribe_power;
};
VELMORAN_LIST_RECORD(TChannelListResponse, cid, cid, pid, channel_order, channel_name, channel_topic, channel_flag_default,
    channel_flag_password, channel_flag_permanent, channel_flag_semi_permanent, channel_codec,
    channel_codec_quality, channel_needed_talk_power, channel_icon_id, seconds_empty, total_clients_family,
    channel_maxclients, channel_maxfamilyclients, total_clients, channel_needed_subscribe_power);

/// Reply of `channelfind`: the channels whose name matches.
struct TChannelFindResponse {
  std::vector<std::int64_t> cid;
  std::vector<std::string> channel_name;
};
VELMORAN_LIST_RECORD(TChannelFindResponse, cid, cid, channel_name);

/// Reply of `channelinfo` (the record has no channel id: the caller knows it).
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
VELMORAN_RECORD(TChannelInfoResponse, pid, channel_name, channel_topic, channel_description, channel_password,
    channel_codec, channel_codec_quality, channel_maxclients, channel_maxfamilyclients, channel_order,
    channel_flag_permanent, channel_flag_semi_permanent, channel_flag_default, channel_flag_password,
    channel_codec_latency_factor, channel_codec_is_unencrypted, channel_security_salt, channel_delete_delay,
    channel_flag_maxclients_unlimited, channel_flag_maxfamilyclients_unlimited,
    channel_flag_maxfamilyclients_inherited, channel_filepath, channel_needed_talk_power,
    channel_forced_silence, channel_name_phonetic, channel_icon_id, channel_flag_private, seconds_empty);

/// @}

/// @addtogroup servergroups
/// @{

/// Reply of `servergrouplist`, one entry per group.
struct TServerGroupListResponse {
  std::vector<std::int64_t> sgid;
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
VELMORAN_LIST_RECORD(TServerGroupListResponse, sgid, sgid, name, type, iconid, savedb, sortid, namemode, n_modifyp,
    n_member_addp, n_member_removep);

/// Reply of `servergroupclientlist`: the members of one group.
struct TServerGroupClientListResponse {
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> client_nickname;           ///< only with with_names
  std::vector<std::string> client_unique_identifier;  ///< only with with_names
};
VELMORAN_LIST_RECORD(TServerGroupClientListResponse, cldbid, cldbid, client_nickname, client_unique_identifier);

/// Reply of `servergroupsbyclientid`: the groups of one client.
struct TServerGroupsByClientIDResponse {
  std::vector<std::string> name;
  std::vector<std::int64_t> sgid;
  std::vector<std::int64_t> cldbid;
};
VELMORAN_LIST_RECORD(TServerGroupsByClientIDResponse, name, name, sgid, cldbid);

/// @}

/// @addtogroup channelgroups
/// @{

/// Reply of `channelgrouplist`, one entry per group.
struct TChannelGroupListResponse {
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
VELMORAN_LIST_RECORD(TChannelGroupListResponse, cgid, cgid, name, type, iconid, savedb, sortid, namemode, n_modifyp,
    n_member_addp, n_member_removep);

/// Reply of `channelgroupclientlist`: which client holds which channel group in which channel.
struct TChannelGroupClientListResponse {
  std::vector<std::int64_t> cid;
  std::vector<std::int64_t> cldbid;
  std::vector<std::int64_t> cgid;
};
VELMORAN_LIST_RECORD(TChannelGroupClientListResponse, cid, cid, cldbid, cgid);

/// @}

/// @addtogroup permissions
/// @{

/// The reply of every permission-list command (`servergrouppermlist`, `channelgrouppermlist`,
/// `channelpermlist`, `clientpermlist`, `channelclientpermlist`). A parse fills permid or
/// permsid (whichever the request used) and the three value columns; the other id column is
/// left untouched.
struct TGenericPermListResponse {
  std::vector<std::int64_t> permid;
  std::vector<std::string> permsid;
  std::vector<std::int64_t> permvalue;
  std::vector<bool> permnegated;
  std::vector<bool> permskip;
};
VELMORAN_LIST_RECORD(TGenericPermListResponse, permvalue, permid, permsid, permvalue, permnegated, permskip);

/// @}

/// @addtogroup permcatalogue
/// @{

/// Reply of `permissionlist`. With `-new` the server sends group rows first; the run of rows
/// at the front that begin with `group_id_end` fills group_id_end, the rest the other three.
struct TPermissionListResponse {
  std::vector<std::int64_t> group_id_end;  ///< leading group rows; a length of its own
  std::vector<std::int64_t> permid;
  std::vector<std::string> permname;
  std::vector<std::string> permdesc;
};
VELMORAN_LIST_RECORD(TPermissionListResponse, permid, group_id_end, permid, permname, permdesc);

/// Reply of `permidgetbyname`.
struct TPermIDGetByNameResponse {
  std::vector<std::string> permsid;
  std::vector<std::int64_t> permid;
};
VELMORAN_LIST_RECORD(TPermIDGetByNameResponse, permsid, permsid, permid);

/// Reply of `permoverview`: columns as the server sends them, not interpreted.
struct TPermOverviewResponse {
  std::vector<std::int64_t> t;
  std::vector<std::int64_t> id1;
  std::vector<std::int64_t> id2;
  std::vector<std::int64_t> p;
  std::vector<std::int64_t> v;
  std::vector<bool> n;
  std::vector<bool> s;
};
VELMORAN_LIST_RECORD(TPermOverviewResponse, t, t, id1, id2, p, v, n, s);

/// Reply of `permfind`: columns as the server sends them, not interpreted.
struct TPermFindResponse {
  std::vector<std::int64_t> t;
  std::vector<std::int64_t> id1;
  std::vector<std::int64_t> id2;
  std::vector<std::int64_t> p;
};
VELMORAN_LIST_RECORD(TPermFindResponse, t, t, id1, id2, p);

/// Reply of `permget`: one permission of the catalogue.
struct TPermGetResponse {
  std::string permsid;
  std::int64_t permid = 0;
  std::int64_t permvalue = 0;
};
VELMORAN_RECORD(TPermGetResponse, permsid, permid, permvalue);

/// @}

/// @addtogroup privilegekeys
/// @{

/// Reply of `privilegekeylist`. "Privelege" (sic): the spelling is part of the API.
struct TPrivelegeKeyListResponse {
  std::vector<std::string> token;
  std::vector<bool> token_type;  ///< true for key type 1
  std::vector<std::int64_t> token_id1;
  std::vector<std::int64_t> token_id2;
  std::vector<std::int64_t> token_created;
  std::vector<std::string> token_description;
};
VELMORAN_LIST_RECORD(TPrivelegeKeyListResponse, token, token, token_type, token_id1, token_id2, token_created,
    token_description);

/// The same record, spelt the way it is usually looked for.
using TPrivilegeKeyListResponse = TPrivelegeKeyListResponse;

/// Reply of `privilegekeyadd`: the new key.
struct TPrivilegeKeyAddResponse {
  std::string token;
};
VELMORAN_RECORD(TPrivilegeKeyAddResponse, token);

/// @}

/// @addtogroup offlinemessages
/// @{

/// Reply of `messagelist`: the messages without their bodies (MessageGet fetches one).
struct TMessageListResponse {
  std::vector<std::int64_t> msgid;
  std::vector<std::string> cluid;
  std::vector<std::string> subject;
  std::vector<std::int64_t> timestamp;
  std::vector<bool> flag_read;
};
VELMORAN_LIST_RECORD(TMessageListResponse, msgid, msgid, cluid, subject, timestamp, flag_read);

/// Reply of `messageget`: one message with its body.
struct TMessageGetResponse {
  std::int64_t msgid = 0;  ///< as the reply gives it
  std::string cluid;
  std::string subject;
  std::string message;
  std::int64_t timestamp = 0;
};
VELMORAN_RECORD(TMessageGetResponse, msgid, cluid, subject, message, timestamp);

/// @}

/// @addtogroup moderation
/// @{

/// Reply of `complainlist`.
struct TComplainListResponse {
  std::vector<std::int64_t> tcldbid;  ///< client complained about
  std::vector<std::string> tname;
  std::vector<std::int64_t> fcldbid;  ///< client who complained
  std::vector<std::string> fname;
  std::vector<std::string> message;
  std::vector<std::int64_t> timestamp;
};
VELMORAN_LIST_RECORD(TComplainListResponse, tcldbid, tcldbid, tname, fcldbid, fname, message, timestamp);

/// Reply of `banlist`, one entry per ban rule.
struct TBanListResponse {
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
VELMORAN_LIST_RECORD(TBanListResponse, banid, banid, ip, name, uid, created, duration, invokername, invokercldbid, invokeruid,
    reason, enforcements);

/// Reply of `banclient`: the server makes up to two rules (address and identity), each reported
/// with its own `banid`. When more come, the last two count.
struct TBanClientResponse {
  std::int64_t banid1 = 0;  ///< banid of one data line; -1 if none
  std::int64_t banid2 = 0;  ///< banid of another data line; -1 if none
};
VELMORAN_RECORD(TBanClientResponse, banid1, banid2);

/// @}

/// @addtogroup ftinit
/// @{

/// Reply of `ftinitupload`.
struct TFtInitUploadResponse {
  std::int64_t clientftfid = 0;
  std::int64_t serverftfid = 0;  ///< for FtStop
  std::string ftkey;
  std::uint16_t port = 0;
  std::string ip;
  std::int64_t seekpos = 0;
};
VELMORAN_RECORD(TFtInitUploadResponse, clientftfid, serverftfid, ftkey, port, ip, seekpos);

/// Reply of `ftinitdownload`.
struct TFtInitDownloadResponse {
  std::int64_t clientftfid = 0;
  std::int64_t serverftfid = 0;  ///< for FtStop
  std::string ftkey;
  std::uint16_t port = 0;
  std::string ip;
  std::int64_t size = 0;
};
VELMORAN_RECORD(TFtInitDownloadResponse, clientftfid, serverftfid, ftkey, port, ip, size);

/// @}

/// @addtogroup ftfiles
/// @{

/// Reply of `ftlist`: the running transfers.
struct TFtListResponse {
  std::vector<std::int64_t> clid;
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> path;
  std::vector<std::string> name;
  std::vector<std::int64_t> size;
  std::vector<std::int64_t> sizedone;
  std::vector<std::int64_t> clientftfid;
  std::vector<std::int64_t> serverftfid;
  std::vector<bool> sender;
  std::vector<std::uint8_t> status;
  std::vector<double> current_speed;
  std::vector<double> average_speed;
  std::vector<std::int64_t> runtime;
};
VELMORAN_LIST_RECORD(TFtListResponse, clid, clid, cldbid, path, name, size, sizedone, clientftfid, serverftfid, sender,
    status, current_speed, average_speed, runtime);

/// Reply of `ftgetfilelist`: one directory of a channel's file area.
struct TFtGetFileListResponse {
  std::int64_t cid = 0;  ///< first row's value
  std::string path;      ///< first row's value
  std::vector<std::string> name;
  std::vector<std::int64_t> size;
  std::vector<std::int64_t> datetime;
  std::vector<bool> type;
  std::vector<std::int64_t> incompletesize;
};
VELMORAN_LIST_RECORD(TFtGetFileListResponse, name, cid, path, name, size, datetime, type, incompletesize);

/// Reply of `ftgetfileinfo`, one entry per file asked for.
struct TFtGetFileInfoResponse {
  std::vector<std::int64_t> cid;
  std::vector<std::string> name;
  std::vector<std::int64_t> size;
  std::vector<std::int64_t> datetime;
};
VELMORAN_LIST_RECORD(TFtGetFileInfoResponse, cid, cid, name, size, datetime);

/// @}

/// @addtogroup custom
/// @{

/// Reply of `customsearch`: the clients whose property matches.
struct TCustomSearchResponse {
  std::vector<std::int64_t> cldbid;
  std::vector<std::string> ident;
  std::vector<std::string> value;
};
VELMORAN_LIST_RECORD(TCustomSearchResponse, cldbid, cldbid, ident, value);

/// Reply of `custominfo`: all custom properties of one client.
struct TCustomInfoResponse {
  std::int64_t cldbid = 0;  ///< first row's value
  std::vector<std::string> ident;
  std::vector<std::string> value;
};
VELMORAN_LIST_RECORD(TCustomInfoResponse, ident, cldbid, ident, value);

/// @}

/// @addtogroup clientport
/// @{

/// Reply of `serverconnectionhandlerlist`: the desktop client's server connection handlers (its
/// server tabs).
struct TServerConnectionHandlerListResponse {
  std::vector<std::int64_t> schandlerid;  ///< one per handler, in reply order
};
VELMORAN_LIST_RECORD(TServerConnectionHandlerListResponse, schandlerid, schandlerid);

/// Reply of `whoami` on the desktop client's query port: its own client on the selected handler.
struct TClientWhoAmIResponse {
  std::int64_t clid = 0;  ///< the desktop client's own client id on that server
  std::int64_t cid = 0;   ///< the channel it is in
};
VELMORAN_RECORD(TClientWhoAmIResponse, clid, cid);

/// Reply of `clientvariable`: variables of one client, in reply order.
struct TClientVariableResponse {
  std::int64_t clid = 0;          ///< the client the variables belong to
  std::vector<std::string> name;  ///< variable names, in reply order
  std::vector<std::string> value; ///< their values, unescaped; empty for a name the reply gives bare

  /// The value of variable `key`, or empty when the reply lacks it.
  std::string Value(std::string_view key) const {
    for (std::size_t i = 0; i < name.size() && i < value.size(); ++i)
      if (name[i] == key) return value[i];
    return {};
  }
  /// The value of variable `key` as an integer, or -1 when the reply lacks it or it is no number.
  std::int64_t Int(std::string_view key) const {
    const std::string text = Value(key);
    std::int64_t number = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? number : -1;
  }
};
VELMORAN_RECORD(TClientVariableResponse, clid, name, value);

/// @}

}  // namespace velmoran
