/// @file command_options.h
/// @brief The option words of the query commands as named flags, for the overloads that take
/// them instead of a row of Booleans (see @ref options).
#pragma once

namespace velmoran {

/// @addtogroup options
/// @code
///   velmoran::TClientListResponse clients;
///   ts3.ClientList({.uid = true, .groups = true}, clients);   // clientlist -uid -groups
///   ts3.ChannelList({.topic = true}, channels);               // channellist -topic
/// @endcode
///
/// Each struct belongs to one command and names its option words; every flag is false by
/// default. Members are declared in the order the words go out, which is also the order
/// designated initializers must follow. The overloads send exactly the line of the Boolean
/// form, which they call.
/// @{

/// Option words of `serverlist` (TVelmoranTS3::ServerList). The id, port and status columns
/// are always filled.
struct TServerListOptions {
  bool uid = false;          ///< `-uid`: fill virtualserver_unique_identifier as well (not with short_)
  bool all = false;          ///< `-all`: sent as asked; the reply is read the same way
  bool short_ = false;       ///< `-short`: the server sends, and the call fills, only id, port and status
  bool onlyoffline = false;  ///< `-onlyoffline`: only the virtual servers that are offline
};

/// Option words of `channellist` (TVelmoranTS3::ChannelList). The columns cid, pid,
/// channel_order, channel_name, total_clients and channel_needed_subscribe_power are always filled.
struct TChannelListOptions {
  bool topic = false;         ///< `-topic`: channel_topic
  bool flags = false;         ///< `-flags`: channel_flag_default, _password, _permanent, _semi_permanent
  bool voice = false;         ///< `-voice`: channel_codec, channel_codec_quality, channel_needed_talk_power
  bool limits = false;        ///< `-limits`: total_clients_family, channel_maxclients, channel_maxfamilyclients
  bool icon = false;          ///< `-icon`: channel_icon_id
  bool secondsempty = false;  ///< `-secondsempty`: seconds_empty (seconds the channel has been empty)
};

/// Option words of `clientlist` (TVelmoranTS3::ClientList). The columns clid, cid,
/// client_database_id, client_nickname and client_type are always filled.
struct TClientListOptions {
  bool uid = false;      ///< `-uid`: client_unique_identifier
  bool away = false;     ///< `-away`: client_away, client_away_message
  bool voice = false;    ///< `-voice`: the ten columns from client_flag_talking to client_is_channel_commander
  bool times = false;    ///< `-times`: client_idle_time, client_created, client_lastconnected
  bool groups = false;   ///< `-groups`: client_servergroups, client_channel_group_id and its inherited channel
  bool info = false;     ///< `-info`: client_version, client_platform
  bool icon = false;     ///< `-icon`: client_icon_id
  bool country = false;  ///< `-country`: client_country
  bool ip = false;       ///< `-ip`: connection_client_ip
  bool badges = false;   ///< `-badges`: client_badges_overwolf
};

/// Option word of `servergroupclientlist` (TVelmoranTS3::ServerGroupClientList).
struct TServerGroupClientListOptions {
  bool names = false;  ///< `-names`: client_nickname and client_unique_identifier besides cldbid
};

/// Option word of `clientdblist` (TVelmoranTS3::ClientDBList).
struct TClientDBListOptions {
  bool count = false;  ///< `-count`: the reply carries the number of database entries, read into `count`
};

/// Option word of `clientdbfind` (TVelmoranTS3::ClientDBFind).
struct TClientDBFindOptions {
  bool uid = false;  ///< `-uid`: the pattern is a unique identifier rather than a nickname
};

/// Option word of `permissionlist` (TVelmoranTS3::PermissionList).
struct TPermissionListOptions {
  bool new_ = false;  ///< `-new`: the reply begins with the permission group rows (group_id_end)
};

/// Option word of the five permission lists, which share it: `servergrouppermlist`,
/// `channelgrouppermlist`, `channelpermlist`, `clientpermlist` and `channelclientpermlist`.
struct TPermListOptions {
  bool permsid = false;  ///< `-permsid`: rows carry string ids, read into permsid instead of permid
};

/// Option word of `use` (TVelmoranTS3::Use and TVelmoranTS3::UseByPort).
struct TUseOptions {
  bool virtual_ = false;  ///< `-virtual`: sent as asked; the reply is checked the same way
};

/// @}

}  // namespace velmoran
