// Commands: connected clients, the client database and custom properties.
#include <algorithm>

#include "catalogue.h"
#include "core.h"
#include "session.h"

namespace velmoran::sim::detail {

namespace {

std::string Text(std::int64_t v) { return std::to_string(v); }

// Comma-separated without spaces: {6, 8} gives "6,8", and an empty list gives "".
std::string Join(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (const std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += Text(id);
  }
  return out;
}

// 40 letters a-p, the form a client's avatar hash takes.
std::string UidHash(const std::string& uid) {
  // The loop reads the first 40 bytes of the two concatenated DerivedUid strings, so together they
  // must be at least that long. Each byte modulo 16 is mapped onto 'a'..'p'.
  const std::string source = DerivedUid("hash " + uid) + DerivedUid("hash2 " + uid);
  std::string out;
  for (std::size_t i = 0; i < 40; ++i) out += static_cast<char>('a' + static_cast<unsigned char>(source[i]) % 16);
  return out;
}

}  // namespace

// Returns the highest i_client_talk_power among the client's server groups and its channel group
// in its current channel. Unknown groups and groups without the permission are skipped. The result
// starts at 0, so negative values never lower it: server group 75 and channel group 50 give 75.
std::int64_t Core::TalkPower(const VirtualServer& vs, const Client& cl) {
  std::int64_t power = 0;
  const std::int64_t id = PermId("i_client_talk_power");
  for (const std::int64_t g : GroupsOf(vs, cl.cldbid)) {
    const auto group = vs.server_groups.find(g);
    if (group == vs.server_groups.end()) continue;
    if (const auto perm = group->second.perms.find(id); perm != group->second.perms.end())
      power = std::max(power, perm->second.value);
  }
  if (const auto group = vs.channel_groups.find(ChannelGroupIdOf(vs, cl.cid, cl.cldbid)); group != vs.channel_groups.end())
    if (const auto perm = group->second.perms.find(id); perm != group->second.perms.end())
      power = std::max(power, perm->second.value);
  return power;
}

// Emits one row per connected client, in vs.clients order. The base keys are in every row, and
// each option adds its block. client_type is 1 for query clients and 0 otherwise.
void Core::CmdClientList(Ctx& c) {
  const VirtualServer& vs = c.Vs();
  const Command& cmd = c.cmd;
  for (const auto& [clid, cl] : vs.clients) {
    Row& row = c.reply.AddRow();
    row.Int("clid", clid).Int("cid", cl.cid).Int("client_database_id", cl.cldbid).Str("client_nickname", cl.nickname);
    row.Int("client_type", cl.Query() ? 1 : 0);
    if (cmd.Option("uid")) row.Str("client_unique_identifier", cl.uid);
    if (cmd.Option("away")) row.Flag("client_away", cl.away).Str("client_away_message", cl.away_message);
    if (cmd.Option("voice")) {
      row.Int("client_flag_talking", 0).Flag("client_input_muted", cl.input_muted);
      row.Flag("client_output_muted", cl.output_muted).Flag("client_input_hardware", !cl.Query());
      row.Flag("client_output_hardware", !cl.Query()).Int("client_talk_power", TalkPower(vs, cl));
      row.Flag("client_is_talker", cl.is_talker).Int("client_is_priority_speaker", 0);
      row.Flag("client_is_recording", cl.is_recording).Int("client_is_channel_commander", 0);
    }
    if (cmd.Option("times")) {
      const auto db = vs.db.find(cl.cldbid);
      // Idle time is the milliseconds since the client connected.
      row.Int("client_idle_time", NowMs() - cl.connected_at);
      // A client with no database entry reports 0 for both times.
      row.Int("client_created", db == vs.db.end() ? 0 : db->second.created);
      row.Int("client_lastconnected", db == vs.db.end() ? 0 : db->second.lastconnected);
    }
    if (cmd.Option("groups")) {
      row.Str("client_servergroups", Join(GroupsOf(vs, cl.cldbid)));
      row.Int("client_channel_group_id", ChannelGroupIdOf(vs, cl.cid, cl.cldbid));
      row.Int("client_channel_group_inherited_channel_id", cl.cid);
    }
    if (cmd.Option("info")) row.Str("client_version", cl.version).Str("client_platform", cl.platform);
    if (cmd.Option("icon")) row.Int("client_icon_id", 0);
    if (cmd.Option("country")) row.Str("client_country", cl.country);
    if (cmd.Option("ip")) row.Str("connection_client_ip", cl.ip);
    if (cmd.Option("badges")) row.Str("client_badges", "overwolf=0 badges=");
  }
}

// Builds the full clientinfo row; the database record is optional and absent fields fall back to
// "" or 0. Traffic counters come from whole connected seconds. For 10 s that gives 90 packets each
// way, 9000 bytes sent and 8400 bytes received.
void Core::ClientInfoRow(VirtualServer& vs, const Client& cl, Row& row) {
  const DbClient* db = vs.db.contains(cl.cldbid) ? &vs.db.at(cl.cldbid) : nullptr;
  const std::int64_t connected = NowMs() - cl.connected_at;
  row.Int("cid", cl.cid).Int("client_idle_time", connected).Str("client_unique_identifier", cl.uid);
  row.Str("client_nickname", cl.nickname).Str("client_version", cl.version).Str("client_platform", cl.platform);
  row.Flag("client_input_muted", cl.input_muted).Flag("client_output_muted", cl.output_muted);
  row.Int("client_outputonly_muted", 0).Flag("client_input_hardware", !cl.Query());
  row.Flag("client_output_hardware", !cl.Query()).Int("client_default_channel", 0).Str("client_meta_data", "");
  row.Flag("client_is_recording", cl.is_recording).Str("client_version_sign", "");
  row.Str("client_security_hash", "").Str("client_login_name", db != nullptr ? db->login_name : "");
  row.Int("client_database_id", cl.cldbid).Int("client_channel_group_id", ChannelGroupIdOf(vs, cl.cid, cl.cldbid));
  row.Str("client_servergroups", Join(GroupsOf(vs, cl.cldbid)));
  row.Int("client_created", db != nullptr ? db->created : 0);
  row.Int("client_lastconnected", db != nullptr ? db->lastconnected : 0);
  row.Int("client_totalconnections", db != nullptr ? db->totalconnections : 0);
  row.Flag("client_away", cl.away).Str("client_away_message", cl.away_message).Int("client_type", cl.Query() ? 1 : 0);
  row.Str("client_flag_avatar", "").Int("client_talk_power", TalkPower(vs, cl)).Int("client_talk_request", 0);
  row.Str("client_talk_request_msg", "").Str("client_description", db != nullptr ? db->description : "");
  row.Flag("client_is_talker", cl.is_talker).Int("client_month_bytes_uploaded", 0);
  row.Int("client_month_bytes_downloaded", 0).Int("client_total_bytes_uploaded", 0);
  row.Int("client_total_bytes_downloaded", 0).Int("client_is_priority_speaker", 0);
  row.Int("client_unread_messages", 0).Str("client_nickname_phonetic", "");
  row.Int("client_needed_serverquery_view_power", 75).Str("client_default_token", "").Int("client_icon_id", 0);
  row.Int("client_is_channel_commander", 0).Str("client_country", cl.country);
  row.Int("client_channel_group_inherited_channel_id", cl.cid).Str("client_badges", "overwolf=0 badges=");
  row.Str("client_base64HashClientUID", UidHash(cl.uid));
  row.Int("connection_filetransfer_bandwidth_sent", 0).Int("connection_filetransfer_bandwidth_received", 0);
  // Integer division truncates: 2500 ms counts as 2 seconds.
  const std::int64_t seconds = connected / 1000;
  row.Int("connection_packets_sent_total", seconds * 9).Int("connection_bytes_sent_total", seconds * 900);
  row.Int("connection_packets_received_total", seconds * 9).Int("connection_bytes_received_total", seconds * 840);
  row.Int("connection_bandwidth_sent_last_second_total", 81).Int("connection_bandwidth_sent_last_minute_total", 92);
  row.Int("connection_bandwidth_received_last_second_total", 83);
  row.Int("connection_bandwidth_received_last_minute_total", 88);
  row.Int("connection_connected_time", connected).Str("connection_client_ip", cl.ip);
}

// Every id is looked up before any row is added, so one unknown clid fails the command with no
// partial reply.
void Core::CmdClientInfo(Ctx& c) {
  // Several "clid" rows give one row each.
  std::vector<std::int64_t> clids;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) clids.push_back(RowInt(c.cmd.RawRow(i), "clid"));
  for (const std::int64_t clid : clids) ClientOf(c.Vs(), clid);
  for (const std::int64_t clid : clids) ClientInfoRow(c.Vs(), c.Vs().clients.at(clid), c.reply.AddRow());
}

// The pattern is required here; no match is reported as kInvalidClientId.
void Core::CmdClientFind(Ctx& c) {
  const std::string pattern = c.cmd.Str("pattern");
  for (const auto& [clid, cl] : c.Vs().clients)
    if (ContainsNoCase(cl.nickname, pattern)) c.reply.AddRow().Int("clid", clid).Str("client_nickname", cl.nickname);
  if (c.reply.Empty()) throw QueryError{kInvalidClientId};
}

// Only client_description and client_is_talker may be edited. The description is stored only if
// the client has a database entry; otherwise it is dropped without error.
void Core::CmdClientEdit(Ctx& c) {
  VirtualServer& vs = c.Vs();
  Client& cl = ClientOf(vs, c.cmd.Int("clid"));
  for (const auto& [key, value] : c.cmd.First())
    if (key != "clid" && key != "client_description" && key != "client_is_talker") throw QueryError{kInvalidParameter};
  if (c.cmd.Has("client_is_talker")) cl.is_talker = c.cmd.Bool("client_is_talker");
  if (c.cmd.Has("client_description") && vs.db.contains(cl.cldbid))
    vs.db.at(cl.cldbid).description = c.cmd.Str("client_description");
}

// Acts on the session's own client, looked up by c.session.clid with `at`. The key whitelist is
// checked before any field changes. A nickname must be 3 to 30 bytes and unused by other clients
// on this virtual server.
void Core::CmdClientUpdate(Ctx& c) {
  VirtualServer& vs = c.Vs();
  Client& me = vs.clients.at(c.session.clid);
  static const char* const kAllowed[] = {"client_nickname", "client_away", "client_away_message",
                                         "client_input_muted", "client_output_muted"};
  for (const auto& [key, value] : c.cmd.First())
    if (std::find(std::begin(kAllowed), std::end(kAllowed), key) == std::end(kAllowed))
      throw QueryError{kInvalidParameter};
  if (c.cmd.Has("client_nickname")) {
    const std::string nickname = c.cmd.Str("client_nickname");
    if (nickname.size() < 3 || nickname.size() > 30) throw QueryError{kInvalidParameter};
    for (const auto& [clid, other] : vs.clients)
      if (clid != me.clid && other.nickname == nickname) throw QueryError{kNicknameInUse};
    me.nickname = nickname;
  }
  if (c.cmd.Has("client_away")) me.away = c.cmd.Bool("client_away");
  if (c.cmd.Has("client_away_message")) me.away_message = c.cmd.Str("client_away_message");
  if (c.cmd.Has("client_input_muted")) me.input_muted = c.cmd.Bool("client_input_muted");
  if (c.cmd.Has("client_output_muted")) me.output_muted = c.cmd.Bool("client_output_muted");
}

// The target channel must exist and every clid is looked up. The move is refused only when every
// listed client is already there; otherwise all of them, including those already in place, go to
// MoveClients with reason 1.
void Core::CmdClientMove(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t cid = c.cmd.Int("cid");
  ChannelOf(vs, cid);
  std::vector<std::int64_t> clids;
  bool any_elsewhere = false;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    const std::int64_t clid = RowInt(c.cmd.RawRow(i), "clid");
    any_elsewhere |= ClientOf(vs, clid).cid != cid;
    clids.push_back(clid);
  }
  if (!any_elsewhere) throw QueryError{kAlreadyMemberOfChannel};
  MoveClients(&c.session, vs, clids, cid, 1, "");
}

// Reason 4 moves the clients to the default channel; reason 5 disconnects them. Query clients
// cannot be disconnected. All ids are checked before anyone is moved or disconnected.
void Core::CmdClientKick(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t reasonid = c.cmd.Int("reasonid");
  if (reasonid != 4 && reasonid != 5) throw QueryError{kInvalidParameter};
  const std::string msg = c.cmd.StrOr("reasonmsg", "");
  std::vector<std::int64_t> clids;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    const std::int64_t clid = RowInt(c.cmd.RawRow(i), "clid");
    if (ClientOf(vs, clid).Query() && reasonid == 5) throw QueryError{kInvalidClientType};
    clids.push_back(clid);
  }
  if (reasonid == 4) {
    MoveClients(&c.session, vs, clids, DefaultChannel(vs), 4, msg);
    return;
  }
  for (const std::int64_t clid : clids) DisconnectClient(&c.session, vs, clid, 5, msg, 0);
}

// A poke only writes a log line; msg is required.
void Core::CmdClientPoke(Ctx& c) {
  const Client& cl = ClientOf(c.Vs(), c.cmd.Int("clid"));
  Log(c.Vs().sid, 4, "VirtualServerBase", "client '" + cl.nickname + "' poked: " + c.cmd.Str("msg"));
}

// The name must be non-empty, differ from the built-in login, and contain no space, '|', '\\' or
// '/'. A fresh random 12-character password replaces any earlier one for that name in the
// instance-wide login map.
void Core::CmdSetServerQueryLogin(Ctx& c) {
  const std::string name = c.cmd.Str("client_login_name");
  if (name.empty() || name == login_name_ || name.find_first_of(" |\\/") != std::string::npos)
    throw QueryError{kInvalidParameter};
  const std::string password = RandomText(12, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  inst_.logins[name] = password;
  c.reply.AddRow().Str("client_login_name", name).Str("client_login_password", password);
}

// Lists only entries with an empty login_name. start is clamped to at least 0, and duration to
// 1..200 with a default of 25. With 40 entries, start=30 yields rows 30 to 39, and the -count
// total goes on the first row only. An empty page is kEmptyResult.
void Core::CmdClientDbList(Ctx& c) {
  const VirtualServer& vs = c.Vs();
  const std::int64_t start = std::max<std::int64_t>(0, c.cmd.IntOr("start", 0));
  const std::int64_t duration = std::clamp<std::int64_t>(c.cmd.IntOr("duration", 25), 1, 200);
  std::vector<const DbClient*> all;
  for (const auto& [cldbid, db] : vs.db)
    if (db.login_name.empty()) all.push_back(&db);
  for (std::int64_t i = start; i - start < duration && i < static_cast<std::int64_t>(all.size()); ++i) {
    const DbClient& db = *all[static_cast<std::size_t>(i)];
    Row& row = c.reply.AddRow();
    if (i == start && c.cmd.Option("count")) row.Int("count", static_cast<std::int64_t>(all.size()));
    row.Int("cldbid", db.cldbid).Str("client_unique_identifier", db.uid).Str("client_nickname", db.nickname);
    row.Int("client_created", db.created).Int("client_lastconnected", db.lastconnected);
    row.Int("client_totalconnections", db.totalconnections).Str("client_description", db.description);
    row.Str("client_lastip", db.lastip);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdClientDbInfo(Ctx& c) {
  const DbClient& db = DbOf(c.Vs(), c.cmd.Int("cldbid"));
  Row& row = c.reply.AddRow();
  row.Str("client_unique_identifier", db.uid).Str("client_nickname", db.nickname).Int("client_database_id", db.cldbid);
  row.Int("client_created", db.created).Int("client_lastconnected", db.lastconnected);
  row.Int("client_totalconnections", db.totalconnections).Str("client_flag_avatar", "");
  row.Str("client_description", db.description).Int("client_month_bytes_uploaded", 0);
  row.Int("client_month_bytes_downloaded", 0).Int("client_total_bytes_uploaded", 0);
  row.Int("client_total_bytes_downloaded", 0).Int("client_icon_id", 0);
  row.Str("client_base64HashClientUID", UidHash(db.uid)).Str("client_lastip", db.lastip);
}

// Matches the uid with -uid and the nickname otherwise. Entries that have a login_name are
// skipped.
void Core::CmdClientDbFind(Ctx& c) {
  const std::string pattern = c.cmd.Str("pattern");
  const bool by_uid = c.cmd.Option("uid");
  for (const auto& [cldbid, db] : c.Vs().db)
    if (db.login_name.empty() && Like(by_uid ? db.uid : db.nickname, pattern)) c.reply.AddRow().Int("cldbid", cldbid);
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

// Only client_description may be edited; any other key except cldbid is refused.
void Core::CmdClientDbEdit(Ctx& c) {
  DbClient& db = DbOf(c.Vs(), c.cmd.Int("cldbid"));
  for (const auto& [key, value] : c.cmd.First())
    if (key != "cldbid" && key != "client_description") throw QueryError{kInvalidParameter};
  if (c.cmd.Has("client_description")) db.description = c.cmd.Str("client_description");
}

// Refused while any connected client uses this cldbid. The id is copied first, because `db` refers
// into vs.db and is invalid after the erase. Channel-group assignments for this cldbid go first.
void Core::CmdClientDbDelete(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const DbClient& db = DbOf(vs, c.cmd.Int("cldbid"));
  for (const auto& [clid, cl] : vs.clients)
    if (cl.cldbid == db.cldbid) throw QueryError{kClientIsOnline};
  const std::int64_t cldbid = db.cldbid;
  std::erase_if(vs.channel_group_of, [&](const auto& kv) { return kv.first.second == cldbid; });
  vs.db.erase(cldbid);
}

// Matches connected clients by exact uid, so several connections with the same uid give several
// rows.
void Core::CmdClientGetIds(Ctx& c) {
  const std::string uid = c.cmd.Str("cluid");
  for (const auto& [clid, cl] : c.Vs().clients)
    if (cl.uid == uid) c.reply.AddRow().Str("cluid", uid).Int("clid", clid).Int("cldbid", cl.cldbid).Str("name", cl.nickname);
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

// DbByUid gives nullptr when no entry has that uid, which is reported as an empty result.
void Core::CmdClientGetDbIdFromUid(Ctx& c) {
  const DbClient* db = DbByUid(c.Vs(), c.cmd.Str("cluid"));
  if (db == nullptr) throw QueryError{kEmptyResult};
  c.reply.AddRow().Str("cluid", db->uid).Int("cldbid", db->cldbid);
}

void Core::CmdClientGetNameFromUid(Ctx& c) {
  const DbClient* db = DbByUid(c.Vs(), c.cmd.Str("cluid"));
  if (db == nullptr) throw QueryError{kEmptyResult};
  c.reply.AddRow().Str("cluid", db->uid).Int("cldbid", db->cldbid).Str("name", db->nickname);
}

void Core::CmdClientGetNameFromDbId(Ctx& c) {
  const DbClient& db = DbOf(c.Vs(), c.cmd.Int("cldbid"));
  c.reply.AddRow().Str("cluid", db.uid).Int("cldbid", db.cldbid).Str("name", db.nickname);
}

// Entries without the ident are skipped, and an empty pattern is replaced by "%" before matching.
void Core::CmdCustomSearch(Ctx& c) {
  const std::string ident = c.cmd.Str("ident");
  const std::string pattern = c.cmd.Str("pattern");
  for (const auto& [cldbid, db] : c.Vs().db) {
    const auto it = db.custom.find(ident);
    if (it != db.custom.end() && Like(it->second, pattern.empty() ? "%" : pattern))
      c.reply.AddRow().Int("cldbid", cldbid).Str("ident", ident).Str("value", it->second);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdCustomInfo(Ctx& c) {
  const DbClient& db = DbOf(c.Vs(), c.cmd.Int("cldbid"));
  for (const auto& [ident, value] : db.custom) c.reply.AddRow().Int("cldbid", db.cldbid).Str("ident", ident).Str("value", value);
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

// An empty ident is refused. Setting an existing ident overwrites its value.
void Core::CmdCustomSet(Ctx& c) {
  DbClient& db = DbOf(c.Vs(), c.cmd.Int("cldbid"));
  const std::string ident = c.cmd.Str("ident");
  if (ident.empty()) throw QueryError{kInvalidParameter};
  db.custom[ident] = c.cmd.Str("value");
}

void Core::CmdCustomDelete(Ctx& c) {
  DbClient& db = DbOf(c.Vs(), c.cmd.Int("cldbid"));
  // erase returns how many entries it removed, so deleting an ident that is not set gives
  // kEmptyResult.
  if (db.custom.erase(c.cmd.Str("ident")) == 0) throw QueryError{kEmptyResult};
}

}  // namespace velmoran::sim::detail
