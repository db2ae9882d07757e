/// @file events.h
/// @brief Server events: the notifications a connection registers for, and how to read them.
///
/// After TVelmoranTS3::ServerNotifyRegister (or ClientNotifyRegister on the desktop client's
/// port) the server sends a line whenever something happens: a client enters, leaves, moves or
/// writes in chat, a channel or the server is edited. The connection queues each line as a
/// TNotification; TVelmoranTS3::WaitForEvent hands them out in arrival order. Read one with its
/// getters, or as typed records with EventRows:
///
/// @code
///   if (auto n = ts3.WaitForEvent(std::chrono::seconds(1)))
///     for (const velmoran::TClientMovedEvent& moved : velmoran::EventRows<velmoran::TClientMovedEvent>(*n))
///       std::cout << moved.clid << " moved to channel " << moved.ctid << "\n";
/// @endcode
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "described.h"

#include "export.h"
#include "transport.h"

namespace velmoran {

/// @addtogroup events
/// @{

/// What a server query connection registers for (TVelmoranTS3::ServerNotifyRegister).
enum class TServerEvent {
  kServer,       ///< `event=server`: clients entering, leaving and moving anywhere on the virtual server; server edits
  kChannel,      ///< `event=channel id=CID`: clients and changes in one channel and its subchannels (0: every channel)
  kTextServer,   ///< `event=textserver`: server chat
  kTextChannel,  ///< `event=textchannel`: chat in the channel the connection's own client is in
  kTextPrivate,  ///< `event=textprivate`: private messages to the connection's own client
  kTokenUsed,    ///< `event=tokenused`: a privilege key was used
};

/// One notification line, or the mark that the connection was made anew.
///
/// The line's first word is the event's name; the rest are key=value tokens as in a reply's
/// data line, and a notification about several things at once (several clients moved together)
/// carries one row per thing, separated by "|". Keys shared by all rows may stand in the first
/// row only, so a key that a later row lacks is read from the first row: that holds for the
/// getters here and for the typed records alike. A missing key reads as in replies: -1
/// (integers), empty (texts), 0 (unsigned), -1.0 (floats).
struct VELMORAN_API TNotification {
  TNotification() = default;
  /// A notification of `received_line` (decoded, without its terminator).
  TNotification(std::string received_line) : line(std::move(received_line)) {}

  std::string line;  ///< the whole line as received, decoded, without its terminator; empty for the reconnect mark
  /// Notifications lost right before this one because the queue was full
  /// (TVelmoranTS3::MaxQueuedEvents).
  std::uint64_t lost_before = 0;
  /// True for the mark a reconnecting object queues once it is connected, logged in and
  /// registered again (see TVelmoranTS3::EnableReconnect): whatever happened while it was away
  /// is lost, so state built from earlier events should be read anew. `line` is empty then.
  bool reconnected = false;

  /// The event: the line's first word ("notifyclientmoved" and so on).
  std::string_view Name() const;
  /// Rows after the name: 0 for a line that is only a name, else 1 + the number of "|".
  std::size_t RowCount() const;
  /// Row `row` without the name ("ctid=2 reasonid=0 clid=5"); empty past the last row.
  std::string_view Row(std::size_t row = 0) const;
  /// Whether the row, or failing that the first row, has `key=`.
  bool Has(std::string_view key, std::size_t row = 0) const;
  std::string GetString(std::string_view key, std::size_t row = 0) const;    ///< unescaped
  std::int64_t GetInt64(std::string_view key, std::size_t row = 0) const;    ///< as GetInt64From
  std::uint64_t GetUnsigned(std::string_view key, std::size_t row = 0) const;  ///< as GetUnsignedFrom
  double GetFloat(std::string_view key, std::size_t row = 0) const;          ///< as GetFloatFrom

 private:
  // Where each row starts, found once on first use by row (a long notification is walked row
  // by row in linear time); made again when `line` is another string or another length.
  const std::vector<std::size_t>& RowStarts() const;
  mutable std::vector<std::size_t> row_starts_;
  mutable const char* indexed_data_ = nullptr;
  mutable std::size_t indexed_size_ = 0;
};

/// How an object reconnects after losing its connection (TVelmoranTS3::EnableReconnect).
///
/// Attempts follow each other with a growing pause: the first at once, then after
/// `first_delay`, twice that, and so on up to `max_delay`. Each attempt connects, then
/// authenticates (`apikey`) or logs in (`login_name`), selects virtual server `sid`, and
/// registers every event registered through the object before. The credentials stay in the
/// object's memory only (wiped when it is destroyed or the policy replaced) and reach the
/// traffic log masked.
struct TReconnectPolicy {
  std::chrono::milliseconds first_delay{1000};  ///< pause after the first failed attempt
  std::chrono::milliseconds max_delay{30000};   ///< the pause grows to this and stays there
  int max_attempts = 0;                         ///< attempts per loss before giving up; 0: no limit
  /// A new connection counts as a success once it has lived this long: until then the pause
  /// before the next attempt keeps growing, so that a server that accepts and drops at once
  /// is not hammered with logins.
  std::chrono::milliseconds stable_after{30000};
  std::string login_name;                       ///< `login` with this name when not empty
  std::string login_password;                   ///< its password
  std::string apikey;                           ///< `auth` with this key when not empty (desktop client)
  std::int64_t sid = 0;                         ///< `use sid=N` when above 0
  /// Makes the new stream. Needed for an object made from a transport; an object made from a
  /// host and port connects to them again when this is empty.
  std::function<std::unique_ptr<TTransport>()> connect;
};

/// @name Typed records
/// One record per row, filled by EventRows or ReadEvent. Every record has `schandlerid`, which
/// the desktop client's port adds to each notification (-1 on a server's port).
///@{

/// `notifycliententerview`: a client came into view (connected, or moved into a watched channel).
struct TClientEnterViewEvent {
  static constexpr std::string_view kName = "notifycliententerview";
  std::int64_t schandlerid = 0;
  std::int64_t cfid = 0;  ///< the channel it came from (0: it connected)
  std::int64_t ctid = 0;  ///< the channel it is in now
  std::int64_t reasonid = 0;
  std::int64_t clid = 0;
  std::string client_unique_identifier;
  std::string client_nickname;
  std::int64_t client_database_id = 0;
  std::int64_t client_type = 0;  ///< 0 voice client, 1 query client
  std::vector<std::int64_t> client_servergroups;
  std::int64_t client_channel_group_id = 0;
  std::string client_country;
  bool client_away = false;
  std::string client_away_message;
  bool client_input_muted = false;
  bool client_output_muted = false;
  bool client_is_recording = false;
  std::int64_t client_talk_power = 0;
  std::string client_description;
};
VELMORAN_RECORD(TClientEnterViewEvent, schandlerid, cfid, ctid, reasonid, clid, client_unique_identifier,
    client_nickname, client_database_id, client_type, client_servergroups, client_channel_group_id,
    client_country, client_away, client_away_message, client_input_muted, client_output_muted,
    client_is_recording, client_talk_power, client_description);

/// `notifyclientleftview`: a client left the view (disconnected, kicked, banned, moved away).
struct TClientLeftViewEvent {
  static constexpr std::string_view kName = "notifyclientleftview";
  std::int64_t schandlerid = 0;
  std::int64_t cfid = 0;
  std::int64_t ctid = 0;  ///< 0 when it left the server
  std::int64_t reasonid = 0;
  std::int64_t invokerid = 0;  ///< who kicked or banned it; -1 when nobody did
  std::string invokername;
  std::string invokeruid;
  std::string reasonmsg;
  std::int64_t bantime = 0;  ///< seconds, for a ban; -1 otherwise
  std::int64_t clid = 0;
};
VELMORAN_RECORD(TClientLeftViewEvent, schandlerid, cfid, ctid, reasonid, invokerid, invokername, invokeruid,
    reasonmsg, bantime, clid);

/// `notifyclientmoved`: clients moved to channel `ctid`.
struct TClientMovedEvent {
  static constexpr std::string_view kName = "notifyclientmoved";
  std::int64_t schandlerid = 0;
  std::int64_t ctid = 0;
  std::int64_t reasonid = 0;   ///< 0 moved itself, 1 moved by `invokerid`, 4 kicked from the channel
  std::int64_t invokerid = 0;  ///< -1 when it moved itself
  std::string invokername;
  std::string invokeruid;
  std::string reasonmsg;
  std::int64_t clid = 0;
};
VELMORAN_RECORD(TClientMovedEvent, schandlerid, ctid, reasonid, invokerid, invokername, invokeruid,
    reasonmsg, clid);

/// `notifytextmessage`: a chat message.
struct TTextMessageEvent {
  static constexpr std::string_view kName = "notifytextmessage";
  std::int64_t schandlerid = 0;
  std::int64_t targetmode = 0;  ///< 1 private, 2 channel, 3 server
  std::string msg;
  std::int64_t target = 0;  ///< the addressee of a private message; -1 otherwise
  std::int64_t invokerid = 0;
  std::string invokername;
  std::string invokeruid;
};
VELMORAN_RECORD(TTextMessageEvent, schandlerid, targetmode, msg, target, invokerid, invokername, invokeruid);

/// `notifyserveredited`: server properties changed.
struct TServerEditedEvent {
  static constexpr std::string_view kName = "notifyserveredited";
  std::int64_t schandlerid = 0;
  std::int64_t reasonid = 0;
  std::int64_t invokerid = 0;
  std::string invokername;
  std::string invokeruid;
  std::map<std::string, std::string> properties;  ///< the changed virtualserver_* keys, values unescaped
};
VELMORAN_RECORD(TServerEditedEvent, schandlerid, reasonid, invokerid, invokername, invokeruid, properties);

/// `notifychannelcreated`.
struct TChannelCreatedEvent {
  static constexpr std::string_view kName = "notifychannelcreated";
  std::int64_t schandlerid = 0;
  std::int64_t cid = 0;
  std::int64_t cpid = 0;
  std::int64_t invokerid = 0;
  std::string invokername;
  std::string invokeruid;
  std::map<std::string, std::string> properties;  ///< the channel_* keys sent, values unescaped
};
VELMORAN_RECORD(TChannelCreatedEvent, schandlerid, cid, cpid, invokerid, invokername, invokeruid, properties);

/// `notifychanneledited`.
struct TChannelEditedEvent {
  static constexpr std::string_view kName = "notifychanneledited";
  std::int64_t schandlerid = 0;
  std::int64_t cid = 0;
  std::int64_t reasonid = 0;
  std::int64_t invokerid = 0;
  std::string invokername;
  std::string invokeruid;
  std::map<std::string, std::string> properties;  ///< the changed channel_* keys, values unescaped
};
VELMORAN_RECORD(TChannelEditedEvent, schandlerid, cid, reasonid, invokerid, invokername, invokeruid,
    properties);

/// `notifychanneldeleted`.
struct TChannelDeletedEvent {
  static constexpr std::string_view kName = "notifychanneldeleted";
  std::int64_t schandlerid = 0;
  std::int64_t cid = 0;
  std::int64_t invokerid = 0;
  std::string invokername;
  std::string invokeruid;
};
VELMORAN_RECORD(TChannelDeletedEvent, schandlerid, cid, invokerid, invokername, invokeruid);

/// `notifychannelmoved`: channel `cid` now sits under `cpid` after channel `order`.
struct TChannelMovedEvent {
  static constexpr std::string_view kName = "notifychannelmoved";
  std::int64_t schandlerid = 0;
  std::int64_t cid = 0;
  std::int64_t cpid = 0;
  std::int64_t order = 0;
  std::int64_t reasonid = 0;
  std::int64_t invokerid = 0;
  std::string invokername;
  std::string invokeruid;
};
VELMORAN_RECORD(TChannelMovedEvent, schandlerid, cid, cpid, order, reasonid, invokerid, invokername,
    invokeruid);

/// `notifychanneldescriptionchanged`: read the new description with ChannelInfo.
struct TChannelDescriptionChangedEvent {
  static constexpr std::string_view kName = "notifychanneldescriptionchanged";
  std::int64_t schandlerid = 0;
  std::int64_t cid = 0;
};
VELMORAN_RECORD(TChannelDescriptionChangedEvent, schandlerid, cid);

/// `notifychannelpasswordchanged`.
struct TChannelPasswordChangedEvent {
  static constexpr std::string_view kName = "notifychannelpasswordchanged";
  std::int64_t schandlerid = 0;
  std::int64_t cid = 0;
};
VELMORAN_RECORD(TChannelPasswordChangedEvent, schandlerid, cid);

/// `notifytokenused`: a client used a privilege key.
struct TTokenUsedEvent {
  static constexpr std::string_view kName = "notifytokenused";
  std::int64_t schandlerid = 0;
  std::int64_t clid = 0;
  std::int64_t cldbid = 0;
  std::string cluid;
  std::string token;
  std::string tokencustomset;
  std::int64_t token1 = 0;  ///< the group the key grants
  std::int64_t token2 = 0;  ///< its channel, for a channel group key
};
VELMORAN_RECORD(TTokenUsedEvent, schandlerid, clid, cldbid, cluid, token, tokencustomset, token1, token2);

/// `notifytalkstatuschange` (desktop client): a client started or stopped talking.
struct TTalkStatusChangeEvent {
  static constexpr std::string_view kName = "notifytalkstatuschange";
  std::int64_t schandlerid = 0;
  std::int64_t status = 0;  ///< 1 talking, 0 not
  bool isreceivedwhisper = false;
  std::int64_t clid = 0;
};
VELMORAN_RECORD(TTalkStatusChangeEvent, schandlerid, status, isreceivedwhisper, clid);

///@}

/// @name Reading records
/// `events` gets one record per row of `n` (resized, every field set) when `n` is the record's
/// event, and true is returned; for another event nothing changes and false is returned.
/// Raises TConvertError for a server group list that is not numbers, as replies do.
///@{
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TClientEnterViewEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TClientLeftViewEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TClientMovedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TTextMessageEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TServerEditedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TChannelCreatedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TChannelEditedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TChannelDeletedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TChannelMovedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TChannelDescriptionChangedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TChannelPasswordChangedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TTokenUsedEvent>& events);
VELMORAN_API bool ReadEvent(const TNotification& n, std::vector<TTalkStatusChangeEvent>& events);

/// The rows of `n` as records of type T: empty when `n` is another event.
template <class T>
std::vector<T> EventRows(const TNotification& n) {
  std::vector<T> rows;
  ReadEvent(n, rows);
  return rows;
}
///@}

/// @}

}  // namespace velmoran
