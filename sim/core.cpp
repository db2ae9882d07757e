/*
 * Holds a whole simulated voice-server instance in memory and runs query commands against it:
 * virtual servers, channels, clients, groups, permissions, bans, tokens and a log. A session's
 * line goes through Execute, which parses it and then, under mutex_, finds the handler in the
 * command table through Dispatch and lets it read or change the shared state. Notifications that
 * the invoking session's own command causes are deferred and appended after its reply. The public
 * API methods (AddClient, MoveClient and the rest) take the same mutex_ and reuse the same
 * helpers, so simulated clients and query sessions share one state. BuildInitialState seeds two
 * servers with groups, channels and clients, and it runs again on Reset and on DropSessions(true).
 */
#include "core.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

#include <velmoran/simulated_server.h>

#include "catalogue.h"
#include "session.h"

namespace velmoran::sim::detail {

// Whole seconds since the epoch from the system clock; creation, connection and ban times are all
// stored and compared in this unit.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Same clock in milliseconds; here it is used only for connected_at, so durations must not mix it
// with Now().
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each of the `length` characters is drawn independently and uniformly from `alphabet`, using
// std::random_device directly for every draw; a length of 0 gives an empty string.
std::string RandomText(std::size_t length, std::string_view alphabet) {
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(source)];
  return text;
}

// Maps a seed to a fixed 28-character identifier: the same seed always gives the same result. This
// is how a nickname reaches the same database identity on every connection and after every reset;
// for example, DerivedUid("Alice") in BuildInitialState equals the one ConnectClient derives
// later.
std::string DerivedUid(std::string_view seed) {
  static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 20 bytes from a seeded splitmix64, encoded as base64: 27 characters and one "=".
  std::uint64_t state = 1469598103934665603ULL;
  // Folds each seed byte into the 64-bit state by xor then multiply, so every byte and its
  // position change the value that drives the generator below.
  for (const char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // Twenty generated bytes plus one zero byte, so the encoder below can read seven whole 3-byte
  // groups without running past the array.
  std::uint8_t bytes[21] = {};
  for (int i = 0; i < 20; ++i) {
    // Each step adds a fixed increment to the state and mixes a copy, so successive bytes differ
    // even though only the low 8 bits of each mixed value are kept.
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    bytes[i] = static_cast<std::uint8_t>((z ^ (z >> 31)) & 0xFF);
  }
  std::string out;
  // Seven 3-byte groups give 28 characters. The last one comes only from the zero padding byte, so
  // the result is cut to 27 and a single "=" is appended, which is standard base64 for 20 bytes.
  for (int i = 0; i < 21; i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  out.resize(27);
  return out + "=";
}

namespace {

// Banner that Greeting sends in the client dialect. Every line ends in "\n\r", like all lines
// written here, and the last line announces schandlerid 1, which Attach mirrors by preselecting
// server 1.
constexpr std::string_view kClientGreeting =
    "TS3 Client\n\r"
    "Welcome to the TeamSpeak 3 ClientQuery interface, type \"help\" for a list of commands and \"help <command>\" "
    "for information on a specific command.\n\r"
    "selected schandlerid=1\n\r";

// Welcome text of the server-query dialect; Greeting puts a "TS3" line in front of it.
constexpr std::string_view kWelcome =
    "Welcome to the TeamSpeak 3 ServerQuery interface, type \"help\" for a list of commands and \"help <command>\" "
    "for information on a specific command.";

// The simulated clients connected at start, in order.
constexpr const char* kNames[] = {"Alice", "Bob", "Carol", "Dave", "Erin", "Frank", "Grace", "Heidi", "Ivan", "Judy"};
// Countries are handed out in turn: client i gets kCountries[i % 10], so the eleventh client gets
// "DE" again.
constexpr const char* kCountries[] = {"DE", "US", "GB", "FR", "NL", "SE", "PL", "IT", "ES", "CA"};

std::string Text(std::int64_t v) { return std::to_string(v); }

// Replaces any earlier value for that permission, so a Grant made after a bulk grant wins.
void Grant(PermMap& perms, std::string_view name, std::int64_t value) { perms[PermId(name)] = Perm{value}; }

// Every permission: Booleans 1, powers `power` (the usual layout of a query admin group).
void GrantAll(PermMap& perms, std::int64_t power) {
  // Walks the whole permission catalogue. A name starting with 'b' counts as a Boolean and is set
  // to 1, every other permission gets `power`, and b_serverinstance_stop is left unset.
  for (const Permission& p : Permissions())
    if (p.name != "b_serverinstance_stop") perms[p.id] = Perm{p.name[0] == 'b' ? 1 : power};
}

Group MakeGroup(std::int64_t id, const std::string& name, int type) {
  Group g;
  g.id = id;
  g.name = name;
  g.type = type;
  g.sortid = 0;
  return g;
}

// Grant set of a server-admin group. Every b_virtualserver_, b_channel_, b_client_ and b_ft_
// permission is set to 1, and every i_ permission ending in _power gets 75 unless it contains
// "_needed_". A name shaped like i_client_poke_power matches; one like i_client_needed_poke_power
// does not.
void ServerAdminPerms(PermMap& p) {
  for (const Permission& perm : Permissions()) {
    const std::string_view n = perm.name;
    if (n.starts_with("b_virtualserver_") || n.starts_with("b_channel_") || n.starts_with("b_client_") ||
        n.starts_with("b_ft_"))
      p[perm.id] = Perm{1};
    else if (n.starts_with("i_") && n.find("_needed_") == std::string_view::npos && n.ends_with("_power"))
      p[perm.id] = Perm{75};
  }
  // Explicit values come after the bulk loop and override it: talk power stays at 75, and the
  // clone limit, which the loop does not match, is set to 0.
  Grant(p, "i_group_auto_update_type", 45);
  Grant(p, "i_client_talk_power", 75);
  Grant(p, "i_client_max_clones_uid", 0);
}

// Grant set of the "Normal" groups: viewing, temporary channel creation, joining and text chat,
// with powers of 25 and talk power 10.
void NormalPerms(PermMap& p) {
  for (const char* n : {"b_virtualserver_info_view", "b_virtualserver_channel_list", "b_virtualserver_client_list",
                        "b_channel_info_view", "b_channel_create_temporary", "b_channel_join_permanent",
                        "b_client_server_textmessage_send", "b_client_channel_textmessage_send", "b_client_info_view"})
    Grant(p, n, 1);
  Grant(p, "i_group_auto_update_type", 30);
  Grant(p, "i_client_private_textmessage_power", 25);
  Grant(p, "i_client_poke_power", 25);
  Grant(p, "i_client_talk_power", 10);
  Grant(p, "i_channel_join_power", 25);
}

// Grant set of the "Guest" groups: only viewing and joining permanent channels, with talk power 0.
void GuestPerms(PermMap& p) {
  for (const char* n : {"b_virtualserver_info_view", "b_virtualserver_channel_list", "b_virtualserver_client_list",
                        "b_channel_info_view", "b_channel_join_permanent"})
    Grant(p, n, 1);
  Grant(p, "i_group_auto_update_type", 15);
  Grant(p, "i_client_talk_power", 0);
}

}  // namespace

// Builds the full initial state inside the constructor, so a Core is usable as soon as it exists;
// initial_clients_ sets how many simulated clients BuildInitialState connects to server 1.
Core::Core(std::string login_name, int clients, std::string bind_address, std::string password)
    : login_name_(std::move(login_name)),
      initial_clients_(clients),
      bind_address_(std::move(bind_address)),
      password_(std::move(password)) {
  BuildInitialState();
}

// ---------------------------------------------------------------------------------------------
// The initial state

VirtualServer Core::MakeServer(std::int64_t sid, const std::string& name, std::int64_t port, bool running) {
  // Builds one complete virtual server: properties, server and channel groups, the query login's
  // database record and a channel tree. The caller stores the result under the same sid it passed
  // in.
  VirtualServer vs;
  vs.sid = sid;
  vs.port = port;
  vs.running = running;
  vs.started_at = Now();
  // Creation time is set 30 days (86400 * 30 seconds) in the past; the query login's record below
  // takes the same timestamp.
  vs.created = Now() - 86400 * 30;
  const std::string unlimited = "18446744073709551615";
  // Every property is a string, numbers included. The unique identifier is derived from the sid,
  // so it is the same after every reset. The default groups name ids 8, 6 and 4; when the counters
  // start at 1 the loops below give those ids to the type-1 Guest server group, the type-1 Guest
  // channel group and the type-1 Channel Admin channel group.
  vs.props = {
      {"virtualserver_unique_identifier", DerivedUid("virtualserver " + Text(sid))},
      {"virtualserver_name", name},
      {"virtualserver_welcomemessage", "Welcome to " + name + ", a simulated server."},
      {"virtualserver_platform", "Linux"},
      {"virtualserver_version", "3.13.7 [Build: 1655727713]"},
      {"virtualserver_maxclients", "32"},
      {"virtualserver_password", ""},
      {"virtualserver_codec_encryption_mode", "0"},
      {"virtualserver_hostmessage", ""},
      {"virtualserver_hostmessage_mode", "0"},
      {"virtualserver_filebase", "files/virtualserver_" + Text(sid)},
      {"virtualserver_default_server_group", "8"},
      {"virtualserver_default_channel_group", "6"},
      {"virtualserver_default_channel_admin_group", "4"},
      {"virtualserver_max_download_total_bandwidth", unlimited},
      {"virtualserver_max_upload_total_bandwidth", unlimited},
      {"virtualserver_hostbanner_url", ""},
      {"virtualserver_hostbanner_gfx_url", ""},
      {"virtualserver_hostbanner_gfx_interval", "0"},
      {"virtualserver_complain_autoban_count", "5"},
      {"virtualserver_complain_autoban_time", "1200"},
      {"virtualserver_complain_remove_time", "3600"},
      {"virtualserver_min_clients_in_channel_before_forced_silence", "100"},
      {"virtualserver_priority_speaker_dimm_modificator", "-18.0000"},
      {"virtualserver_antiflood_points_tick_reduce", "5"},
      {"virtualserver_antiflood_points_needed_command_block", "150"},
      {"virtualserver_antiflood_points_needed_ip_block", "250"},
      {"virtualserver_hostbutton_tooltip", ""},
      {"virtualserver_hostbutton_url", ""},
      {"virtualserver_hostbutton_gfx_url", ""},
      {"virtualserver_download_quota", unlimited},
      {"virtualserver_upload_quota", unlimited},
      {"virtualserver_autostart", running ? "1" : "0"},
      {"virtualserver_machine_id", ""},
      {"virtualserver_needed_identity_security_level", "8"},
      {"virtualserver_log_client", "0"},
      {"virtualserver_log_query", "0"},
      {"virtualserver_log_channel", "0"},
      {"virtualserver_log_permissions", "1"},
      {"virtualserver_log_server", "0"},
      {"virtualserver_log_filetransfer", "0"},
      {"virtualserver_min_client_version", "1445512488"},
      {"virtualserver_name_phonetic", ""},
      {"virtualserver_icon_id", "0"},
      {"virtualserver_reserved_slots", "0"},
      {"virtualserver_weblist_enabled", "1"},
      {"virtualserver_ask_for_privilegekey", "0"},
      {"virtualserver_hostbanner_mode", "0"},
      {"virtualserver_channel_temp_delete_delay_default", "0"},
      {"virtualserver_min_android_version", "1407159763"},
      {"virtualserver_min_ios_version", "1407159763"},
  };

  // Groups: the query groups, the templates, then the server's own groups (ids as usual).
  const std::pair<const char*, int> server_groups[] = {
      {"Guest Server Query", 2}, {"Admin Server Query", 2}, {"Server Admin", 0}, {"Normal", 0},
      {"Guest", 0},              {"Server Admin", 1},       {"Normal", 1},       {"Guest", 1}};
  // Ids come from next_sgid in array order. The grants below address groups by ids 1 to 8, which
  // matches this order when the counter starts at 1: ids 1 and 2 are the query groups, 3 to 5 the
  // type-0 groups and 6 to 8 the type-1 groups.
  for (const auto& [group_name, type] : server_groups) {
    Group g = MakeGroup(vs.next_sgid++, group_name, type);
    vs.server_groups.emplace(g.id, std::move(g));
  }
  // Group 1, the one serverinstance_guest_serverquery_group names, gets only help, version and
  // server selection.
  Grant(vs.server_groups[1].perms, "b_serverinstance_help_view", 1);
  Grant(vs.server_groups[1].perms, "b_serverinstance_version_view", 1);
  Grant(vs.server_groups[1].perms, "b_virtualserver_select", 1);
  Grant(vs.server_groups[1].perms, "i_group_auto_update_type", 20);
  // Group 2 receives every catalogue permission at power 100; the query login's record and
  // QueryIdentity put logins into this group.
  GrantAll(vs.server_groups[2].perms, 100);
  Grant(vs.server_groups[2].perms, "i_group_auto_update_type", 50);
  // Type-0 and type-1 groups of the same name get identical grants.
  ServerAdminPerms(vs.server_groups[3].perms);
  ServerAdminPerms(vs.server_groups[6].perms);
  NormalPerms(vs.server_groups[4].perms);
  NormalPerms(vs.server_groups[7].perms);
  GuestPerms(vs.server_groups[5].perms);
  GuestPerms(vs.server_groups[8].perms);

  const std::pair<const char*, int> channel_groups[] = {{"Channel Admin", 0}, {"Operator", 0}, {"Guest", 0},
                                                        {"Channel Admin", 1}, {"Operator", 1}, {"Guest", 1}};
  // Channel groups follow the same pattern: ids come from next_cgid, the type-0 entries first and
  // then type 1.
  for (const auto& [group_name, type] : channel_groups) {
    Group g = MakeGroup(vs.next_cgid++, group_name, type);
    // Level by name: Channel Admin 40, Operator 35, anything else 10. Both the auto-update value
    // and the branch below use it, so Guest gets only the auto-update entry.
    const std::int64_t level = g.name == "Channel Admin" ? 40 : g.name == "Operator" ? 35 : 10;
    Grant(g.perms, "i_group_auto_update_type", level);
    if (level >= 35) {
      Grant(g.perms, "b_channel_modify_name", 1);
      Grant(g.perms, "b_channel_modify_topic", 1);
      // Channel Admin gets modify power 75 and Operator 50; both get talk power 50.
      Grant(g.perms, "i_channel_modify_power", level == 40 ? 75 : 50);
      Grant(g.perms, "i_client_talk_power", 50);
    }
    vs.channel_groups.emplace(g.id, std::move(g));
  }

  // The query login's own identity.
  DbClient admin;
  // The query login's record is created before any client identity, so it takes the lowest
  // database id this server hands out; its uid and nickname are just the login name.
  admin.cldbid = vs.next_cldbid++;
  admin.uid = login_name_;
  admin.nickname = login_name_;
  admin.login_name = login_name_;
  admin.created = vs.created;
  admin.lastconnected = vs.created;
  // Membership in group 2 makes the login a query admin on each server built here.
  admin.server_groups = {2};
  vs.db.emplace(admin.cldbid, std::move(admin));

  // Channels: a lobby (the default) and a small tree.
  const auto channel = [&](std::int64_t pid, const std::string& channel_name, const std::string& topic) {
    // Creates a channel that has only a name and a topic and takes every other property from
    // AddChannel's defaults; it returns the new cid.
    return AddChannel(vs, pid, {{"channel_name", channel_name}, {"channel_topic", topic}});
  };
  // The lobby comes first on every server, so it heads the root's child list, and through
  // channel_flag_default it is what DefaultChannel returns.
  const std::int64_t lobby = channel(0, "Lobby", "Welcome");
  vs.channels[lobby].props["channel_flag_default"] = "1";
  vs.channels[lobby].props["channel_description"] = "Say hello, then find a channel.";
  // Only server 1 gets the extra channels, under the root in this order: Talk, Games with Strategy
  // beneath it, and AFK. Other servers have only the lobby.
  if (sid == 1) {
    channel(0, "Talk", "General chat");
    const std::int64_t games = channel(0, "Games", "Play together");
    channel(games, "Strategy", "");
    const std::int64_t afk = channel(0, "AFK", "Away from keyboard");
    // AFK needs talk power 100, above the 75 that the Server Admin groups get.
    vs.channels[afk].props["channel_needed_talk_power"] = "100";
  }
  return vs;
}

// Throws the whole instance away and rebuilds it: two virtual servers, log entries, offline
// identities and the configured simulated clients. Reset and DropSessions hold mutex_ around it,
// because sessions may be live.
void Core::BuildInitialState() {
  // Assigning a fresh Instance clears everything inst_ held, so nothing from an earlier run
  // survives.
  inst_ = Instance{};
  inst_.started_at = Now();
  // Instance-wide properties. The template ids (3, 5, 1, 3) point at the type-0 groups built in
  // MakeServer when the counters start at 1. With flood_commands_ at 0 or below, the flood limit
  // reads as 50 commands per 3 seconds. Example: 20 commands per 2500 ms is reported as 20 per
  // (2500 + 999) / 1000 = 3 seconds.
  inst_.props = {
      {"serverinstance_database_version", "26"},
      {"serverinstance_filetransfer_port", Text(ft_port_)},
      {"serverinstance_max_download_total_bandwidth", "18446744073709551615"},
      {"serverinstance_max_upload_total_bandwidth", "18446744073709551615"},
      {"serverinstance_guest_serverquery_group", "1"},
      // Whole seconds, rounded up: a client that keeps to what it reads stays under the limit.
      {"serverinstance_serverquery_flood_commands", flood_commands_ > 0 ? Text(static_cast<std::int64_t>(flood_commands_)) : "50"},
      {"serverinstance_serverquery_flood_time", flood_commands_ > 0 ? Text((flood_time_ms_ + 999) / 1000) : "3"},
      {"serverinstance_serverquery_ban_time", "600"},
      {"serverinstance_template_serveradmin_group", "3"},
      {"serverinstance_template_serverdefault_group", "5"},
      {"serverinstance_template_channeladmin_group", "1"},
      {"serverinstance_template_channeldefault_group", "3"},
      {"serverinstance_permissions_version", "23"},
      {"serverinstance_pending_connections_per_ip", "0"},
  };
  // Start-up lines give logview entries before any command runs; instance-wide entries use sid 0.
  Log(0, 4, "ServerLibPriv", "TeamSpeak 3 Server 3.13.7 (simulated) started");
  Log(0, 4, "DatabaseQuery", "database ready");

  // Server 1 runs on port 9987. Server 2 exists on 9988 but is stopped, so AddClient and
  // AddClients reject it.
  inst_.servers.emplace(1, MakeServer(1, "Velmoran Sim", 9987, true));
  inst_.servers.emplace(2, MakeServer(2, "Velmoran Sim Two", 9988, false));
  inst_.next_sid = 3;
  // The history and clients below all go to server 1.
  VirtualServer& vs = inst_.servers[1];
  Log(1, 4, "VirtualServerBase", "listening on 0.0.0.0:9987, [::]:9987");

  // Some history in the database, and an offline message for the query login.
  const auto offline = [&](const std::string& nickname, std::int64_t days_ago) {
    // The uid is DerivedUid of the nickname, the same value ConnectClient derives, so a simulated
    // client later named Mallory or Trent reuses this record instead of getting a new one.
    DbClient& db = Identity(vs, DerivedUid(nickname), nickname, "198.51.100.7");
    // Example for Trent: last connected 14 days ago, created 114 days ago.
    db.lastconnected = Now() - days_ago * 86400;
    db.created = db.lastconnected - 86400 * 100;
    db.totalconnections = 12;
  };
  offline("Mallory", 90);
  offline("Trent", 14);

  // The first ten clients take kNames[i], later ones "Client" + (i + 1) (i = 10 gives "Client11"),
  // so nicknames stay unique as ConnectClient requires. The address ends in 10 + i % 200, so
  // clients 0 and 200 share 203.0.113.10.
  for (int i = 0; i < initial_clients_; ++i) {
    SimulatedClient profile;
    profile.nickname = i < 10 ? kNames[i] : "Client" + Text(i + 1);
    profile.country = kCountries[i % 10];
    profile.ip = "203.0.113." + Text(10 + i % 200);
    // Channel ids in rotation. When the counter starts at 1 these are Lobby, Talk, Games, Strategy
    // and Lobby again, so client 5 returns to the lobby.
    const std::int64_t cids[] = {1, 2, 3, 4, 1};
    profile.cid = cids[i % 5];
    // The first client goes into server group 6, the type-1 Server Admin; the second into 7,
    // Normal, and is away with "brb".
    if (i == 0) profile.server_groups = {6};
    if (i == 1) {
      profile.server_groups = {7};
      profile.away = true;
      profile.away_message = "brb";
    }
    if (i == 0) profile.description = "Runs the place";
    const std::int64_t clid = ConnectClient(vs, profile);
    // The first client also becomes Channel Admin (channel group 4) in channel 1, gets a custom
    // "forum_id" and sends the query login a message dated an hour ago, so the message and custom
    // commands have data to return.
    if (i == 0) {
      const Client& alice = vs.clients[clid];
      vs.channel_group_of[{1, alice.cldbid}] = 4;
      vs.db[alice.cldbid].custom["forum_id"] = "42";
      Message m;
      m.msgid = vs.next_msgid++;
      m.to_uid = login_name_;
      m.from_uid = alice.uid;
      m.subject = "Welcome";
      m.message = "The simulated server is up. Have fun.";
      m.timestamp = Now() - 3600;
      vs.messages.emplace(m.msgid, m);
    }
  }
  if (client_dialect_) BuildClientView();
}

// Creates a channel under pid with a full default property set, which `props` can override or
// extend. The new cid is appended to the parent's child list, so it becomes the last sibling; pid
// 0 means the top level. The channel counts as empty from its creation.
std::int64_t Core::AddChannel(VirtualServer& vs, std::int64_t pid, const Props& props) {
  Channel ch;
  ch.cid = vs.next_cid++;
  ch.pid = pid;
  ch.empty_since = Now();
  ch.props = {
      {"channel_name", ""},
      {"channel_topic", ""},
      {"channel_description", ""},
      {"channel_password", ""},
      {"channel_codec", "4"},
      {"channel_codec_quality", "6"},
      {"channel_maxclients", "-1"},
      {"channel_maxfamilyclients", "-1"},
      {"channel_flag_permanent", "1"},
      {"channel_flag_semi_permanent", "0"},
      {"channel_flag_default", "0"},
      {"channel_codec_latency_factor", "1"},
      {"channel_codec_is_unencrypted", "1"},
      {"channel_delete_delay", "0"},
      {"channel_flag_maxclients_unlimited", "1"},
      {"channel_flag_maxfamilyclients_unlimited", "1"},
      {"channel_flag_maxfamilyclients_inherited", "0"},
      {"channel_needed_talk_power", "0"},
      {"channel_forced_silence", "0"},
      {"channel_name_phonetic", ""},
      {"channel_icon_id", "0"},
      {"channel_flag_private", "0"},
      {"channel_needed_subscribe_power", "0"},
  };
  // Caller values override the defaults, and keys the defaults lack are added as given.
  for (const auto& [key, value] : props) ch.props[key] = value;
  const std::int64_t cid = ch.cid;
  vs.channels.emplace(cid, std::move(ch));
  // children[pid] creates the list on first use; TreeOrder, ChannelOrder and PlaceChannel all work
  // from these lists.
  vs.children[pid].push_back(cid);
  return cid;
}

// ---------------------------------------------------------------------------------------------
// Lookups and derived values

VirtualServer& Core::ServerById(std::int64_t sid) {
  // For command handlers: an unknown sid becomes a QueryError, which Execute turns into an error
  // line.
  const auto it = inst_.servers.find(sid);
  if (it == inst_.servers.end()) throw QueryError{kInvalidServerId};
  return it->second;
}

VirtualServer& Core::ApiServer(std::int64_t sid) {
  const auto it = inst_.servers.find(sid);
  // For the public API: an unknown sid throws std::invalid_argument with a readable text instead
  // of a query error id.
  if (it == inst_.servers.end()) throw std::invalid_argument("no virtual server " + Text(sid));
  return it->second;
}

// The id lookups below share one shape: find the entry or throw the QueryError that Execute
// reports under that id.
Channel& Core::ChannelOf(VirtualServer& vs, std::int64_t cid) {
  const auto it = vs.channels.find(cid);
  if (it == vs.channels.end()) throw QueryError{kInvalidChannelId};
  return it->second;
}

Client& Core::ClientOf(VirtualServer& vs, std::int64_t clid) {
  const auto it = vs.clients.find(clid);
  if (it == vs.clients.end()) throw QueryError{kInvalidClientId};
  return it->second;
}

DbClient& Core::DbOf(VirtualServer& vs, std::int64_t cldbid) {
  const auto it = vs.db.find(cldbid);
  // A missing database record is reported as an empty result, not as an invalid id.
  if (it == vs.db.end()) throw QueryError{kEmptyResult};
  return it->second;
}

Group& Core::ServerGroupOf(VirtualServer& vs, std::int64_t sgid) {
  const auto it = vs.server_groups.find(sgid);
  if (it == vs.server_groups.end()) throw QueryError{kInvalidGroupId};
  return it->second;
}

Group& Core::ChannelGroupOf(VirtualServer& vs, std::int64_t cgid) {
  const auto it = vs.channel_groups.find(cgid);
  if (it == vs.channel_groups.end()) throw QueryError{kInvalidGroupId};
  return it->second;
}

// Linear scan of connected clients that returns the first one with the uid, or nullptr.
Client* Core::ClientByUid(VirtualServer& vs, std::string_view uid) {
  for (auto& [clid, cl] : vs.clients)
    if (cl.uid == uid) return &cl;
  return nullptr;
}

// Same scan over the database; Identity uses it to decide whether a record already exists.
DbClient* Core::DbByUid(VirtualServer& vs, std::string_view uid) {
  for (auto& [cldbid, db] : vs.db)
    if (db.uid == uid) return &db;
  return nullptr;
}

// Returns the first channel, in iteration order, whose channel_flag_default is "1". If none is
// flagged it returns the first channel of all, and 0 for a server without channels. at() needs the
// key, which AddChannel always sets.
std::int64_t Core::DefaultChannel(const VirtualServer& vs) {
  for (const auto& [cid, ch] : vs.channels)
    if (ch.props.at("channel_flag_default") == "1") return cid;
  return vs.channels.empty() ? 0 : vs.channels.begin()->first;
}

// Flattens the tree depth-first from root 0: each channel is followed by its whole subtree before
// its next sibling. On server 1 that gives Lobby, Talk, Games, Strategy, AFK.
std::vector<std::int64_t> Core::TreeOrder(const VirtualServer& vs) {
  std::vector<std::int64_t> out;
  Descendants(vs, 0, out);
  return out;
}

// A channel with no entry in children is a leaf; the recursion goes as deep as the tree.
void Core::Descendants(const VirtualServer& vs, std::int64_t cid, std::vector<std::int64_t>& out) {
  const auto it = vs.children.find(cid);
  if (it == vs.children.end()) return;
  for (const std::int64_t child : it->second) {
    out.push_back(child);
    Descendants(vs, child, out);
  }
}

// Returns the id of the sibling right before cid, or 0 when cid comes first under its parent; for
// example, Games gives Talk's id. at() throws std::out_of_range for an unknown cid.
std::int64_t Core::ChannelOrder(const VirtualServer& vs, std::int64_t cid) {
  const std::vector<std::int64_t>& siblings = vs.children.at(vs.channels.at(cid).pid);
  const auto it = std::find(siblings.begin(), siblings.end(), cid);
  return it == siblings.begin() ? 0 : *(it - 1);
}

// Moves cid under pid, right after `after`. An after of 0 puts it first, and an id that is not
// among the new siblings puts it last. Removing it from the old list first means a move within the
// same parent leaves no duplicate. Example: siblings [1, 2, 5] with after = 2 become [1, 2, cid,
// 5].
void Core::PlaceChannel(VirtualServer& vs, std::int64_t cid, std::int64_t pid, std::int64_t after) {
  Channel& ch = vs.channels.at(cid);
  std::vector<std::int64_t>& old_siblings = vs.children[ch.pid];
  old_siblings.erase(std::remove(old_siblings.begin(), old_siblings.end(), cid), old_siblings.end());
  ch.pid = pid;
  std::vector<std::int64_t>& siblings = vs.children[pid];
  auto at = siblings.end();
  if (after == 0)
    at = siblings.begin();
  else if (const auto found = std::find(siblings.begin(), siblings.end(), after); found != siblings.end())
    at = found + 1;
  siblings.insert(at, cid);
}

// An explicit assignment for the (channel, database id) pair wins. Otherwise the client is in the
// server's default channel group, parsed from virtualserver_default_channel_group on each call.
std::int64_t Core::ChannelGroupIdOf(const VirtualServer& vs, std::int64_t cid, std::int64_t cldbid) {
  const auto it = vs.channel_group_of.find({cid, cldbid});
  if (it != vs.channel_group_of.end()) return it->second;
  return std::stoll(vs.props.at("virtualserver_default_channel_group"));
}

// Returns the record's server groups, or the default server group when the record is missing or
// has none, so the result is never empty. Example: a record without groups gives {8} on a freshly
// built server.
std::vector<std::int64_t> Core::GroupsOf(const VirtualServer& vs, std::int64_t cldbid) {
  const auto it = vs.db.find(cldbid);
  std::vector<std::int64_t> groups;
  if (it != vs.db.end()) groups.assign(it->second.server_groups.begin(), it->second.server_groups.end());
  if (groups.empty()) groups.push_back(std::stoll(vs.props.at("virtualserver_default_server_group")));
  return groups;
}

DbClient& Core::Identity(VirtualServer& vs, const std::string& uid, const std::string& nickname,
                         const std::string& ip) {
  // Get-or-create by uid. An existing record is returned unchanged, so callers that want nickname
  // or address updated, as ConnectClient does, set them afterwards.
  if (DbClient* db = DbByUid(vs, uid)) return *db;
  DbClient db;
  db.cldbid = vs.next_cldbid++;
  db.uid = uid;
  db.nickname = nickname;
  db.lastip = ip;
  db.created = Now();
  db.lastconnected = db.created;
  const std::int64_t cldbid = db.cldbid;
  // emplace returns the stored element, so the reference points into vs.db and not at the
  // moved-from local.
  return vs.db.emplace(cldbid, std::move(db)).first->second;
}

// Finds the record whose login_name matches. Otherwise Identity creates one with the login name as
// uid and nickname, or returns a record that already has that uid; either way it is then labelled
// with the login name and put in group 2 only.
DbClient& Core::QueryIdentity(VirtualServer& vs, const std::string& login_name) {
  for (auto& [cldbid, db] : vs.db)
    if (db.login_name == login_name) return db;
  // A login this server has not seen: its own identity, in the query admin group (the
  // transport or a login made on this instance authenticated it).
  DbClient& db = Identity(vs, login_name, login_name, "");
  db.login_name = login_name;
  db.server_groups = {2};
  return db;
}

// Connects one simulated client without sending any notification; callers such as AddClient
// announce it. These checks throw std::invalid_argument, in this order: empty nickname, nickname
// already connected, unknown channel, matching ban, unknown server group. A cid of 0 means the
// default channel, and an empty unique_identifier means DerivedUid(nickname).
std::int64_t Core::ConnectClient(VirtualServer& vs, const SimulatedClient& profile) {
  if (profile.nickname.empty()) throw std::invalid_argument("a simulated client needs a nickname");
  for (const auto& [clid, other] : vs.clients)
    if (other.nickname == profile.nickname) throw std::invalid_argument("nickname in use: " + profile.nickname);
  const std::int64_t cid = profile.cid == 0 ? DefaultChannel(vs) : profile.cid;
  if (!vs.channels.contains(cid)) throw std::invalid_argument("no channel " + Text(cid));
  const std::string uid = profile.unique_identifier.empty() ? DerivedUid(profile.nickname) : profile.unique_identifier;
  // Lapsed bans are purged first, so they cannot block the connection.
  DropExpiredBans(vs);
  // An empty ban field never matches; one non-empty field equal to the client's uid, address or
  // nickname is enough. The ban's enforcement count rises before the throw, so refused attempts
  // are counted.
  for (auto& [banid, ban] : vs.bans) {
    if ((!ban.uid.empty() && ban.uid == uid) || (!ban.ip.empty() && ban.ip == profile.ip) ||
        (!ban.name.empty() && ban.name == profile.nickname)) {
      ++ban.enforcements;
      throw std::invalid_argument(profile.nickname + " is banned (ban " + Text(banid) + ")");
    }
  }
  // Reuses the record for this uid when one exists, which keeps server groups and the connection
  // count between visits.
  DbClient& db = Identity(vs, uid, profile.nickname, profile.ip);
  db.nickname = profile.nickname;
  db.lastip = profile.ip;
  db.lastconnected = Now();
  ++db.totalconnections;
  // An empty description or an empty group list in the profile leaves the record's value as it
  // was.
  if (!profile.description.empty()) db.description = profile.description;
  if (!profile.server_groups.empty()) {
    for (const std::int64_t sgid : profile.server_groups)
      if (!vs.server_groups.contains(sgid)) throw std::invalid_argument("no server group " + Text(sgid));
    db.server_groups = {profile.server_groups.begin(), profile.server_groups.end()};
  }
  Client cl;
  cl.clid = vs.next_clid++;
  cl.cldbid = db.cldbid;
  cl.cid = cid;
  cl.uid = uid;
  cl.nickname = profile.nickname;
  cl.country = profile.country;
  cl.ip = profile.ip;
  cl.away = profile.away;
  cl.away_message = profile.away_message;
  cl.connected_at = NowMs();
  ++vs.client_connections;
  const std::int64_t clid = cl.clid;
  vs.clients.emplace(clid, std::move(cl));
  Log(vs.sid, 4, "VirtualServerBase",
      "client connected '" + profile.nickname + "'(id:" + Text(db.cldbid) + ") from " + profile.ip + ":9987");
  return clid;
}

// The login name when logged in, "Unknown" otherwise, followed by " from " and the session's peer.
std::string Core::QueryNickname(const Session& s) const {
  return (s.logged_in ? s.login_name : std::string("Unknown")) + " from " + s.Peer();
}

// Gives the session a client on vs, placed in the default channel and pointing back at the
// session. Database id and uid are filled in, through QueryIdentity, only for a logged-in session.
// The session's sid and clid are set to match, and Dispatch and the notification filters rely on
// them.
void Core::JoinQueryClient(Session& s, VirtualServer& vs) {
  Client cl;
  cl.clid = vs.next_clid++;
  cl.cid = DefaultChannel(vs);
  cl.session = &s;
  cl.nickname = QueryNickname(s);
  cl.country = "";
  cl.ip = "127.0.0.1";
  cl.version = "ServerQuery";
  cl.platform = "ServerQuery";
  cl.connected_at = NowMs();
  if (s.logged_in) {
    const DbClient& db = QueryIdentity(vs, s.login_name);
    cl.cldbid = db.cldbid;
    cl.uid = db.uid;
  }
  s.sid = vs.sid;
  s.clid = cl.clid;
  vs.clients.emplace(cl.clid, std::move(cl));
}

// Undoes JoinQueryClient. The client is erased only if it still belongs to this session, so a clid
// now held by another client, for example after a rebuild, is left alone. sid, clid and all
// notification registrations are cleared in every case.
void Core::LeaveQueryClient(Session& s) {
  if (s.sid != 0) {
    const auto it = inst_.servers.find(s.sid);
    if (it != inst_.servers.end()) {
      const auto cl = it->second.clients.find(s.clid);
      if (cl != it->second.clients.end() && cl->second.session == &s) it->second.clients.erase(cl);
    }
  }
  s.sid = 0;
  s.clid = 0;
  s.regs = Registrations{};
}

// Above 10000 entries the oldest 1000 are dropped at once. Example: the 10001st entry trims the
// log to 9001, and the next trim comes only after another 1000 entries.
void Core::Log(std::int64_t sid, int level, const std::string& channel, const std::string& msg) {
  inst_.log.push_back(LogEntry{Now(), level, channel, sid, msg});
  if (inst_.log.size() > 10000) inst_.log.erase(inst_.log.begin(), inst_.log.begin() + 1000);
}

// A duration of 0 or below never expires. Example: a ban created at 1000 with duration 60 is
// removed once now - created exceeds 60, that is from now = 1061.
void Core::DropExpiredBans(VirtualServer& vs) {
  // Compared without adding, so a ban of any length cannot overflow.
  std::erase_if(vs.bans, [now = Now()](const auto& kv) {
    const Ban& ban = kv.second;
    return ban.duration > 0 && ban.duration < now - ban.created;
  });
}

// ---------------------------------------------------------------------------------------------
// Sessions and dispatch

std::string Core::Greeting() const {
  // The dialect decides which banner a new connection reads first; in both, every line ends in
  // "\n\r".
  if (client_dialect_) return std::string(kClientGreeting);
  return "TS3\n\r" + std::string(kWelcome) + "\n\r";
}

// Registers a session under mutex_. A non-empty login_as logs it in with no login command;
// otherwise only kNothing commands pass Dispatch until it logs in.
void Core::Attach(const std::shared_ptr<Session>& session, const std::string& login_as) {
  std::lock_guard lock(mutex_);
  if (!login_as.empty()) {
    session->logged_in = true;
    session->login_name = login_as;
  }
  if (client_dialect_) session->sid = 1;  // as the greeting says
  sessions_.push_back(session);
  Log(0, 4, "Query", "query client connected from " + session->Peer());
}

// Runs when a session's loop ends. It removes the session's query client and takes the session off
// the list. Setting dropped means a command already waiting for the lock returns false from
// Execute without running.
void Core::Detach(Session& session) {
  std::lock_guard lock(mutex_);
  LeaveQueryClient(session);
  session.dropped = true;
  std::erase_if(sessions_, [&](const std::shared_ptr<Session>& s) { return s.get() == &session; });
}

std::size_t Core::SessionCount() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// Each session loses its query client, is marked dropped and is woken through Drop before the list
// is cleared.
void Core::DropSessions(bool reset) {
  std::lock_guard lock(mutex_);
  // Under the lock: a session still listed here has a loop that still runs (it detaches
  // before it ends), so waking that loop is safe.
  for (const auto& s : sessions_) {
    LeaveQueryClient(*s);
    s->dropped = true;
    s->Drop();
  }
  sessions_.clear();
  // With `reset`, the state starts anew under the same lock: a client that reconnects at once
  // finds the new state, never one that is wiped after it logged in.
  if (reset) BuildInitialState();
}

// Rebuilds under the lock but leaves sessions attached. Their old sid and clid stay, and
// LeaveQueryClient's ownership check keeps them from later removing a client of the new state.
void Core::Reset() {
  std::lock_guard lock(mutex_);
  BuildInitialState();
}

// Runs one command line and queues the reply. It returns false when the session should close:
// either it was already dropped or the command was quit.
bool Core::Execute(Session& s, std::string_view line) {
  // Parsed outside the lock: a long line holds up no other session's command.
  std::optional<Command> cmd;
  try {
    cmd = Command::Parse(line);
  } catch (const std::exception&) {
    // A line that does not parse gets an invalid-parameter error, and the session stays open.
    s.Queue(ErrorLine(kInvalidParameter));
    return true;
  }
  std::lock_guard lock(mutex_);
  // Checked under the lock because Detach or DropSessions may have run while this thread waited;
  // the command is then dropped without a reply.
  if (s.dropped) return false;
  std::string out;
  // Any handler exception becomes one error line, and a half-built reply is discarded. QueryError
  // keeps its id, failed permission and message; any other exception, std::out_of_range from at()
  // included, is reported as invalid parameter.
  try {
    Reply reply;
    Dispatch(s, *cmd, reply);
    out = reply.Finish();
  } catch (const QueryError& e) {
    out = ErrorLine(e.id, e.failed_permid, {}, e.msg != nullptr ? e.msg : "");
  } catch (const std::exception&) {
    out = ErrorLine(kInvalidParameter);
  }
  // Notify deferred the lines that this session's own command caused; appending them here puts
  // them after the reply in one queued write.
  out += s.deferred;
  s.deferred.clear();
  s.Queue(out);
  // The reply to quit is still queued before false is returned.
  return cmd->Word() != "quit";
}

// Looks the word up in the command table and enforces its level. Anything above kNothing needs
// login, and the error id depends on the dialect; kServer also needs the selected server to exist.
// For kNothing and kLogin the ctx server pointer is null without a valid selection, so those
// handlers must check it.
void Core::Dispatch(Session& s, const Command& cmd, Reply& reply) {
  const auto& table = Table();
  const auto it = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.word == cmd.Word(); });
  if (it == table.end()) throw QueryError{kCommandNotFound};
  VirtualServer* vs = nullptr;
  if (it->need != kNothing && !s.logged_in) throw QueryError{client_dialect_ ? kNotPossible : kNotLoggedIn};
  // A selected sid no longer in inst_.servers leaves vs null instead of failing here.
  if (s.sid != 0) {
    const auto found = inst_.servers.find(s.sid);
    if (found != inst_.servers.end()) vs = &found->second;
  }
  if (it->need == kServer && vs == nullptr) throw QueryError{kInvalidServerId};
  Ctx ctx{s, cmd, reply, vs};
  (this->*(it->handler))(ctx);
}

// Built once: each entry maps a command word to its handler and to the level Dispatch enforces.
// Several words share a handler: the five *permlist words all go to CmdPermList (likewise for add
// and del), and the privilegekey* and token* words share four handlers. A command is reachable
// only through an entry here.
const std::vector<Core::CommandEntry>& Core::Commands() {
  static const std::vector<CommandEntry> table = {
      {"quit", &Core::CmdQuit, kNothing},
      {"login", &Core::CmdLogin, kNothing},
      {"logout", &Core::CmdLogout, kNothing},
      {"version", &Core::CmdVersion, kNothing},
      {"help", &Core::CmdHelp, kNothing},
      {"use", &Core::CmdUse, kNothing},
      {"whoami", &Core::CmdWhoAmI, kNothing},
      {"servernotifyregister", &Core::CmdNotifyRegister, kServer},
      {"servernotifyunregister", &Core::CmdNotifyUnregister, kServer},
      {"hostinfo", &Core::CmdHostInfo, kLogin},
      {"instanceinfo", &Core::CmdInstanceInfo, kLogin},
      {"instanceedit", &Core::CmdInstanceEdit, kLogin},
      {"bindinglist", &Core::CmdBindingList, kLogin},
      {"serverlist", &Core::CmdServerList, kLogin},
      {"serveridgetbyport", &Core::CmdServerIdGetByPort, kLogin},
      {"servercreate", &Core::CmdServerCreate, kLogin},
      {"serverdelete", &Core::CmdServerDelete, kLogin},
      {"serverstart", &Core::CmdServerStart, kLogin},
      {"serverstop", &Core::CmdServerStop, kLogin},
      {"serverprocessstop", &Core::CmdServerProcessStop, kLogin},
      {"serverinfo", &Core::CmdServerInfo, kServer},
      {"serverrequestconnectioninfo", &Core::CmdServerRequestConnectionInfo, kServer},
      {"serveredit", &Core::CmdServerEdit, kServer},
      {"servertemppasswordadd", &Core::CmdTempPasswordAdd, kServer},
      {"servertemppassworddel", &Core::CmdTempPasswordDel, kServer},
      {"servertemppasswordlist", &Core::CmdTempPasswordList, kServer},
      {"serversnapshotcreate", &Core::CmdSnapshotCreate, kServer},
      {"serversnapshotdeploy", &Core::CmdSnapshotDeploy, kServer},
      {"sendtextmessage", &Core::CmdSendTextMessage, kServer},
      {"gm", &Core::CmdGm, kLogin},
      {"logview", &Core::CmdLogView, kLogin},
      {"logadd", &Core::CmdLogAdd, kLogin},
      {"clientlist", &Core::CmdClientList, kServer},
      {"clientinfo", &Core::CmdClientInfo, kServer},
      {"clientfind", &Core::CmdClientFind, kServer},
      {"clientedit", &Core::CmdClientEdit, kServer},
      {"clientupdate", &Core::CmdClientUpdate, kServer},
      {"clientmove", &Core::CmdClientMove, kServer},
      {"clientkick", &Core::CmdClientKick, kServer},
      {"clientpoke", &Core::CmdClientPoke, kServer},
      {"clientsetserverquerylogin", &Core::CmdSetServerQueryLogin, kServer},
      {"clientdblist", &Core::CmdClientDbList, kServer},
      {"clientdbinfo", &Core::CmdClientDbInfo, kServer},
      {"clientdbfind", &Core::CmdClientDbFind, kServer},
      {"clientdbedit", &Core::CmdClientDbEdit, kServer},
      {"clientdbdelete", &Core::CmdClientDbDelete, kServer},
      {"clientgetids", &Core::CmdClientGetIds, kServer},
      {"clientgetdbidfromuid", &Core::CmdClientGetDbIdFromUid, kServer},
      {"clientgetnamefromuid", &Core::CmdClientGetNameFromUid, kServer},
      {"clientgetnamefromdbid", &Core::CmdClientGetNameFromDbId, kServer},
      {"customsearch", &Core::CmdCustomSearch, kServer},
      {"custominfo", &Core::CmdCustomInfo, kServer},
      {"customset", &Core::CmdCustomSet, kServer},
      {"customdelete", &Core::CmdCustomDelete, kServer},
      {"channellist", &Core::CmdChannelList, kServer},
      {"channelinfo", &Core::CmdChannelInfo, kServer},
      {"channelfind", &Core::CmdChannelFind, kServer},
      {"channelcreate", &Core::CmdChannelCreate, kServer},
      {"channeledit", &Core::CmdChannelEdit, kServer},
      {"channeldelete", &Core::CmdChannelDelete, kServer},
      {"channelmove", &Core::CmdChannelMove, kServer},
      {"servergrouplist", &Core::CmdServerGroupList, kServer},
      {"servergroupadd", &Core::CmdServerGroupAdd, kServer},
      {"servergroupdel", &Core::CmdServerGroupDel, kServer},
      {"servergroupcopy", &Core::CmdServerGroupCopy, kServer},
      {"servergrouprename", &Core::CmdServerGroupRename, kServer},
      {"servergroupaddclient", &Core::CmdServerGroupAddClient, kServer},
      {"servergroupdelclient", &Core::CmdServerGroupDelClient, kServer},
      {"servergroupclientlist", &Core::CmdServerGroupClientList, kServer},
      {"servergroupsbyclientid", &Core::CmdServerGroupsByClientId, kServer},
      {"channelgrouplist", &Core::CmdChannelGroupList, kServer},
      {"channelgroupadd", &Core::CmdChannelGroupAdd, kServer},
      {"channelgroupdel", &Core::CmdChannelGroupDel, kServer},
      {"channelgroupcopy", &Core::CmdChannelGroupCopy, kServer},
      {"channelgrouprename", &Core::CmdChannelGroupRename, kServer},
      {"channelgroupclientlist", &Core::CmdChannelGroupClientList, kServer},
      {"setclientchannelgroup", &Core::CmdSetClientChannelGroup, kServer},
      {"servergrouppermlist", &Core::CmdPermList, kServer},
      {"servergroupaddperm", &Core::CmdPermAdd, kServer},
      {"servergroupdelperm", &Core::CmdPermDel, kServer},
      {"channelgrouppermlist", &Core::CmdPermList, kServer},
      {"channelgroupaddperm", &Core::CmdPermAdd, kServer},
      {"channelgroupdelperm", &Core::CmdPermDel, kServer},
      {"channelpermlist", &Core::CmdPermList, kServer},
      {"channeladdperm", &Core::CmdPermAdd, kServer},
      {"channeldelperm", &Core::CmdPermDel, kServer},
      {"clientpermlist", &Core::CmdPermList, kServer},
      {"clientaddperm", &Core::CmdPermAdd, kServer},
      {"clientdelperm", &Core::CmdPermDel, kServer},
      {"channelclientpermlist", &Core::CmdPermList, kServer},
      {"channelclientaddperm", &Core::CmdPermAdd, kServer},
      {"channelclientdelperm", &Core::CmdPermDel, kServer},
      {"servergroupautoaddperm", &Core::CmdAutoAddPerm, kServer},
      {"servergroupautodelperm", &Core::CmdAutoDelPerm, kServer},
      {"permissionlist", &Core::CmdPermissionList, kLogin},
      {"permidgetbyname", &Core::CmdPermIdGetByName, kLogin},
      {"permoverview", &Core::CmdPermOverview, kServer},
      {"permfind", &Core::CmdPermFind, kServer},
      {"permget", &Core::CmdPermGet, kLogin},
      {"permreset", &Core::CmdPermReset, kServer},
      {"privilegekeylist", &Core::CmdKeyList, kServer},
      {"privilegekeyadd", &Core::CmdKeyAdd, kServer},
      {"privilegekeydelete", &Core::CmdKeyDelete, kServer},
      {"privilegekeyuse", &Core::CmdKeyUse, kServer},
      {"tokenlist", &Core::CmdKeyList, kServer},
      {"tokenadd", &Core::CmdKeyAdd, kServer},
      {"tokendelete", &Core::CmdKeyDelete, kServer},
      {"tokenuse", &Core::CmdKeyUse, kServer},
      {"messagelist", &Core::CmdMessageList, kServer},
      {"messageadd", &Core::CmdMessageAdd, kServer},
      {"messagedel", &Core::CmdMessageDel, kServer},
      {"messageget", &Core::CmdMessageGet, kServer},
      {"messageupdateflag", &Core::CmdMessageUpdateFlag, kServer},
      {"complainlist", &Core::CmdComplainList, kServer},
      {"complainadd", &Core::CmdComplainAdd, kServer},
      {"complaindel", &Core::CmdComplainDel, kServer},
      {"complaindelall", &Core::CmdComplainDelAll, kServer},
      {"banclient", &Core::CmdBanClient, kServer},
      {"banlist", &Core::CmdBanList, kServer},
      {"banadd", &Core::CmdBanAdd, kServer},
      {"bandel", &Core::CmdBanDel, kServer},
      {"bandelall", &Core::CmdBanDelAll, kServer},
      {"plugincmd", &Core::CmdPluginCmd, kServer},
      {"ftinitupload", &Core::CmdFtInitUpload, kServer},
      {"ftinitdownload", &Core::CmdFtInitDownload, kServer},
      {"ftlist", &Core::CmdFtList, kServer},
      {"ftgetfilelist", &Core::CmdFtGetFileList, kServer},
      {"ftgetfileinfo", &Core::CmdFtGetFileInfo, kServer},
      {"ftstop", &Core::CmdFtStop, kServer},
      {"ftdeletefile", &Core::CmdFtDeleteFile, kServer},
      {"ftcreatedir", &Core::CmdFtCreateDir, kServer},
      {"ftrenamefile", &Core::CmdFtRenameFile, kServer},
  };
  return table;
}

// ---------------------------------------------------------------------------------------------
// Notifications

void Core::Notify(Session* running, const VirtualServer& vs, const std::function<bool(const Session&)>& wants,
                  const std::string& line) {
  // Sends the line, with its ending, to every live session selected on vs that `wants` accepts.
  // The session whose command is running gets it in deferred instead, which Execute sends after
  // the reply; API calls pass nullptr, so every recipient is queued at once. sessions_ is read
  // here without locking, and the public entry points hold mutex_ when they reach it.
  for (const auto& s : sessions_) {
    if (s->dropped || s->sid != vs.sid || !wants(*s)) continue;
    if (s.get() == running)
      s->deferred += line + "\n\r";
    else
      s->Queue(line + "\n\r");
  }
}

// Uses the running session's own query client when that session is selected on this server and
// still connected. Otherwise the invoker is id 0, named "Server", with an empty uid, which is what
// changes made through the API show.
void Core::Invoker(const VirtualServer& vs, const Session* s, Row& row) const {
  if (s != nullptr && s->sid == vs.sid) {
    const auto it = vs.clients.find(s->clid);
    if (it != vs.clients.end()) {
      row.Int("invokerid", it->second.clid).Str("invokername", it->second.nickname).Str("invokeruid", it->second.uid);
      return;
    }
  }
  row.Int("invokerid", 0).Str("invokername", "Server").Str("invokeruid", "");
}

namespace {

// Channel 0 in the set means every channel; otherwise either channel in the event counts. Example:
// a session registered for channel 3 sees both a move from 3 to 5 and one from 5 to 3.
bool WantsChannel(const Registrations& r, std::int64_t a, std::int64_t b) {
  return r.channels.contains(0) || r.channels.contains(a) || r.channels.contains(b);
}

}  // namespace

// Builds the full notifycliententerview line for cl. With batch set, the line and its ending are
// appended there and nothing is sent; otherwise it goes to sessions registered server-wide or for
// either channel. cfid is 0 for a fresh connection. vs.db.at throws unless cl has a database
// record.
void Core::NotifyEnter(Session* running, VirtualServer& vs, const Client& cl, std::int64_t cfid, int reasonid,
                       std::string* batch) {
  Row row;
  row.Raw("notifycliententerview").Int("cfid", cfid).Int("ctid", cl.cid).Int("reasonid", reasonid);
  row.Int("clid", cl.clid).Str("client_unique_identifier", cl.uid).Str("client_nickname", cl.nickname);
  row.Int("client_database_id", cl.cldbid).Int("client_type", cl.Query() ? 1 : 0);
  std::string groups;
  // Comma-separated group ids, for example "6,8"; GroupsOf never returns an empty list.
  for (const std::int64_t g : GroupsOf(vs, cl.cldbid)) groups += (groups.empty() ? "" : ",") + Text(g);
  row.Str("client_servergroups", groups).Int("client_channel_group_id", ChannelGroupIdOf(vs, cl.cid, cl.cldbid));
  row.Str("client_country", cl.country).Flag("client_away", cl.away).Str("client_away_message", cl.away_message);
  row.Flag("client_input_muted", cl.input_muted).Flag("client_output_muted", cl.output_muted);
  row.Flag("client_is_recording", cl.is_recording);
  row.Int("client_talk_power", TalkPower(vs, cl)).Str("client_description", vs.db.at(cl.cldbid).description);
  row.Flag("client_is_talker", cl.is_talker).Int("client_outputonly_muted", 0).Int("client_input_hardware", 1);
  row.Int("client_output_hardware", 1).Str("client_meta_data", "").Int("client_talk_request", 0);
  row.Str("client_talk_request_msg", "").Int("client_is_priority_speaker", 0).Int("client_unread_messages", 0);
  row.Str("client_nickname_phonetic", "").Int("client_needed_serverquery_view_power", 75).Int("client_icon_id", 0);
  row.Int("client_is_channel_commander", 0).Int("client_channel_group_inherited_channel_id", cl.cid);
  row.Str("client_badges", "").Str("client_flag_avatar", "");
  const std::int64_t ctid = cl.cid;
  if (batch != nullptr) {
    *batch += row.Text() + "\n\r";
    return;
  }
  Notify(running, vs, [&](const Session& s) { return s.regs.server || WantsChannel(s.regs, cfid, ctid); },
         row.Text());
}

// Leave line with ctid always 0. Reasons 4, 5 and 6 carry the invoker, 6 also the ban time, and a
// non-empty msg adds reasonmsg. Only sessions registered server-wide or for the channel that was
// left are told.
void Core::NotifyLeft(Session* running, VirtualServer& vs, const Client& cl, int reasonid, const std::string& msg,
                      std::int64_t bantime) {
  Row row;
  row.Raw("notifyclientleftview").Int("cfid", cl.cid).Int("ctid", 0).Int("reasonid", reasonid);
  if (reasonid == 4 || reasonid == 5 || reasonid == 6) Invoker(vs, running, row);
  if (!msg.empty()) row.Str("reasonmsg", msg);
  if (reasonid == 6) row.Int("bantime", bantime);
  row.Int("clid", cl.clid);
  const std::int64_t cfid = cl.cid;
  Notify(running, vs, [&](const Session& s) { return s.regs.server || WantsChannel(s.regs, cfid, 0); }, row.Text());
}

// One line for a group of clients moving between the same two channels: clids {7, 9} give a line
// ending in " clid=7|clid=9". A non-zero reason adds the invoker keys.
void Core::NotifyMoved(Session* running, VirtualServer& vs, const std::vector<std::int64_t>& clids,
                       std::int64_t from_cid, std::int64_t ctid, int reasonid, const std::string& msg) {
  Row head;
  head.Raw("notifyclientmoved").Int("ctid", ctid).Int("reasonid", reasonid);
  if (reasonid != 0) Invoker(vs, running, head);
  if (!msg.empty()) head.Str("reasonmsg", msg);
  // Several clients moved at once share one line: the first row carries the common keys,
  // the others only their clid.
  std::string line = head.Text();
  for (std::size_t i = 0; i < clids.size(); ++i) line += (i == 0 ? " clid=" : "|clid=") + Text(clids[i]);
  Notify(running, vs, [&](const Session& s) { return s.regs.server || WantsChannel(s.regs, from_cid, ctid); },
         line);
}

// Channel notifications go only to channel registrations, not to server-wide ones: a session sees
// them if it registered for cid, for the parent pid or for channel 0.
void Core::NotifyChannel(Session* running, VirtualServer& vs, std::int64_t cid, std::int64_t pid,
                         const std::string& line) {
  Notify(running, vs, [&](const Session& s) { return WantsChannel(s.regs, cid, pid); }, line);
}

// Mode 3 reaches sessions registered for server text. Mode 2 reaches sessions registered for
// channel text whose own client is in channel_cid. Any other mode is private. from_clid must be
// connected, since at() throws otherwise.
void Core::NotifyText(Session* running, VirtualServer& vs, int targetmode, const std::string& msg, std::int64_t target,
                      std::int64_t from_clid, std::int64_t channel_cid) {
  const Client& from = vs.clients.at(from_clid);
  const auto line = [&](std::int64_t to) {
    Row row;
    row.Raw("notifytextmessage").Int("targetmode", targetmode).Str("msg", msg);
    if (targetmode == 1) row.Int("target", to);
    row.Int("invokerid", from.clid).Str("invokername", from.nickname).Str("invokeruid", from.uid);
    return row.Text();
  };
  if (targetmode == 3) {
    Notify(running, vs, [](const Session& s) { return s.regs.textserver; }, line(0));
  } else if (targetmode == 2) {
    Notify(
        running, vs,
        [&](const Session& s) {
          const auto it = vs.clients.find(s.clid);
          return s.regs.textchannel && it != vs.clients.end() && it->second.cid == channel_cid;
        },
        line(0));
  } else {
    // Private text: each session on this server registered for private text gets its own line,
    // with target set to its clid. A target of 0 reaches all of them; otherwise only the session
    // whose clid equals target.
    for (const auto& s : sessions_) {
      if (s->sid != vs.sid || !s->regs.textprivate || (target != 0 && s->clid != target)) continue;
      const std::int64_t to = s->clid;
      // Reuses Notify with a predicate that matches just this session, so the running session
      // still gets its line deferred.
      Notify(running, vs, [&](const Session& other) { return &other == s.get(); }, line(to));
    }
  }
}

// Sends the user's ids and the token's fields to sessions registered for tokenused.
void Core::NotifyTokenUsed(Session* running, VirtualServer& vs, const Client& cl, const Token& token) {
  Row row;
  row.Raw("notifytokenused").Int("clid", cl.clid).Int("cldbid", cl.cldbid).Str("cluid", cl.uid);
  row.Str("token", token.token).Str("tokencustomset", token.customset).Int("token1", token.id1).Int("token2", token.id2);
  Notify(running, vs, [](const Session& s) { return s.regs.tokenused; }, row.Text());
}

// ---------------------------------------------------------------------------------------------
// Changes shared by commands and the API

void Core::MoveClients(Session* running, VirtualServer& vs, const std::vector<std::int64_t>& clids, std::int64_t cid,
                       int reasonid, const std::string& msg) {
  // One notification per source channel, so that channel registrations see where each came from.
  std::map<std::int64_t, std::vector<std::int64_t>> by_source;
  // Clients already in cid are skipped and produce no line; the others get their new channel
  // before any line is built.
  for (const std::int64_t clid : clids) {
    Client& cl = vs.clients.at(clid);
    if (cl.cid == cid) continue;
    by_source[cl.cid].push_back(clid);
    cl.cid = cid;
  }
  for (const auto& [from, moved] : by_source) {
    std::vector<std::int64_t> visible;  // query clients move silently
    for (const std::int64_t id : moved)
      if (!vs.clients.at(id).Query()) visible.push_back(id);
    if (!visible.empty()) NotifyMoved(running, vs, visible, from, cid, reasonid, msg);
    // The channel each group left is stamped empty from now, even if other clients remain there.
    vs.channels.at(from).empty_since = Now();
  }
}

// An unknown clid is ignored. A non-query client also gets a leave notification, its channel is
// stamped empty and the disconnect is logged.
void Core::DisconnectClient(Session* running, VirtualServer& vs, std::int64_t clid, int reasonid,
                            const std::string& msg, std::int64_t bantime) {
  const auto it = vs.clients.find(clid);
  if (it == vs.clients.end()) return;
  // Copied before erasing, because erase destroys the element while the notification and the log
  // still need its fields.
  const Client cl = it->second;
  vs.clients.erase(it);
  if (cl.Query()) return;  // query sessions never show up in notifications
  NotifyLeft(running, vs, cl, reasonid, msg, bantime);
  if (const auto ch = vs.channels.find(cl.cid); ch != vs.channels.end()) ch->second.empty_since = Now();
  Log(vs.sid, 4, "VirtualServerBase",
      "client disconnected '" + cl.nickname + "'(id:" + Text(cl.cldbid) + ") reason 'reasonmsg=" + msg + "'");
}

// Ids are gathered first because DisconnectClient erases from vs.clients while a loop over it
// would still run. Only non-query clients leave, with reason 11 and "server shutdown"; query
// clients stay.
void Core::StopServer(Session* running, VirtualServer& vs) {
  std::vector<std::int64_t> voice;
  for (const auto& [clid, cl] : vs.clients)
    if (!cl.Query()) voice.push_back(clid);
  for (const std::int64_t clid : voice) DisconnectClient(running, vs, clid, 11, "server shutdown", 0);
  vs.running = false;
  Log(vs.sid, 4, "VirtualServer", "stopped");
}

// Erases the matching token as soon as it is found, even if the group or channel it names is gone.
// Type 0 adds server group id1 to the client's record; any other type sets channel group id1 in
// channel id2. It returns false only when no token matches, and sends the tokenused notification
// in every other case.
bool Core::ApplyToken(Session* running, VirtualServer& vs, Client& cl, const std::string& token) {
  const auto it = std::find_if(vs.tokens.begin(), vs.tokens.end(), [&](const Token& t) { return t.token == token; });
  if (it == vs.tokens.end()) return false;
  const Token used = *it;
  vs.tokens.erase(it);
  if (used.type == 0) {
    if (vs.server_groups.contains(used.id1)) vs.db[cl.cldbid].server_groups.insert(used.id1);
  } else if (vs.channel_groups.contains(used.id1) && vs.channels.contains(used.id2)) {
    vs.channel_group_of[{used.id2, cl.cldbid}] = used.id1;
  }
  NotifyTokenUsed(running, vs, cl, used);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The simulated clients

std::int64_t Core::AddClient(const SimulatedClient& client, std::int64_t sid) {
  // API entry point that connects one client to a running server and announces its entry at once.
  // It throws std::invalid_argument for an unknown or stopped server and for every ConnectClient
  // failure.
  std::lock_guard lock(mutex_);
  VirtualServer& vs = ApiServer(sid);
  if (!vs.running) throw std::invalid_argument("virtual server " + Text(sid) + " is not running");
  const std::int64_t clid = ConnectClient(vs, client);
  NotifyEnter(nullptr, vs, vs.clients.at(clid), 0, 0, nullptr);
  return clid;
}

// Connects `count` clients named prefix + number; cid 0 means the default channel. Their entry
// lines are collected instead of sent one by one, so each session gets a single Queue call.
std::vector<std::int64_t> Core::AddClients(int count, const std::string& prefix, std::int64_t cid,
                                           std::int64_t sid) {
  std::lock_guard lock(mutex_);
  VirtualServer& vs = ApiServer(sid);
  if (!vs.running) throw std::invalid_argument("virtual server " + Text(sid) + " is not running");
  if (cid != 0 && !vs.channels.contains(cid)) throw std::invalid_argument("no channel " + Text(cid));
  std::vector<std::int64_t> clids;
  std::string batch;  // every session registered for the server sees all of them in one write
  std::map<std::int64_t, std::string> by_channel;
  for (int i = 0; i < count; ++i) {
    SimulatedClient profile;
    std::string nickname = prefix + Text(i + 1);
    const auto taken = [&](const std::string& name) {
      return std::any_of(vs.clients.begin(), vs.clients.end(), [&](const auto& kv) { return kv.second.nickname == name; });
    };
    // A taken name gets "_2", "_3" and so on: with prefix "Bot", if "Bot1" is connected the new
    // client becomes "Bot1_2", or "Bot1_3" if that is taken too.
    for (int n = 2; taken(nickname); ++n) nickname = prefix + Text(i + 1) + "_" + Text(n);
    profile.nickname = nickname;
    profile.cid = cid;
    const std::int64_t clid = ConnectClient(vs, profile);
    clids.push_back(clid);
    std::string line;
    NotifyEnter(nullptr, vs, vs.clients.at(clid), 0, 0, &line);
    batch += line;
    // Lines are also grouped by the channel each client entered, for sessions registered only for
    // some channels.
    by_channel[vs.clients.at(clid).cid] += line;
  }
  for (const auto& s : sessions_) {
    if (s->dropped || s->sid != vs.sid) continue;
    // Server-wide or all-channel registrations get the whole batch. The others get only the lines
    // for channels they registered, or nothing. No output is deferred, because no session's
    // command is running.
    if (s->regs.server || s->regs.channels.contains(0)) {
      s->Queue(batch);
      continue;
    }
    std::string mine;
    for (const auto& [channel, lines] : by_channel)
      if (s->regs.channels.contains(channel)) mine += lines;
    if (!mine.empty()) s->Queue(mine);
  }
  return clids;
}

namespace {

// Query clients are refused just like missing ones, so the API can neither move, remove nor speak
// for a query session.
Client& ApiClient(VirtualServer& vs, std::int64_t clid) {
  const auto it = vs.clients.find(clid);
  if (it == vs.clients.end() || it->second.Query())
    throw std::invalid_argument("no simulated client " + std::to_string(clid));
  return it->second;
}

}  // namespace

// The LeaveReason value becomes the reasonid of the leave line. ApiClient only validates, and it
// throws before anything changes.
void Core::RemoveClient(std::int64_t clid, LeaveReason reason, const std::string& reasonmsg, std::int64_t sid) {
  std::lock_guard lock(mutex_);
  VirtualServer& vs = ApiServer(sid);
  ApiClient(vs, clid);
  DisconnectClient(nullptr, vs, clid, static_cast<int>(reason), reasonmsg, 0);
}

// Reason 0 means the move line carries no invoker; moving a client into its current channel does
// nothing.
void Core::MoveClient(std::int64_t clid, std::int64_t cid, std::int64_t sid) {
  std::lock_guard lock(mutex_);
  VirtualServer& vs = ApiServer(sid);
  ApiClient(vs, clid);
  if (!vs.channels.contains(cid)) throw std::invalid_argument("no channel " + Text(cid));
  MoveClients(nullptr, vs, {clid}, cid, 0, "");
}

// The TextTarget value is used directly as the target mode. target_clid matters only for private
// text, where 0 reaches every session registered for it; channel text goes to the speaker's
// current channel.
void Core::ClientSays(std::int64_t clid, TextTarget target, const std::string& text, std::int64_t target_clid,
                      std::int64_t sid) {
  std::lock_guard lock(mutex_);
  VirtualServer& vs = ApiServer(sid);
  const Client& cl = ApiClient(vs, clid);
  if (target == TextTarget::kPrivate && target_clid != 0 && !vs.clients.contains(target_clid))
    throw std::invalid_argument("no client " + Text(target_clid));
  NotifyText(nullptr, vs, static_cast<int>(target), text, target == TextTarget::kPrivate ? target_clid : 0, clid,
             cl.cid);
}

// An unknown key throws std::invalid_argument and changes nothing.
void Core::UseToken(std::int64_t clid, const std::string& token, std::int64_t sid) {
  std::lock_guard lock(mutex_);
  VirtualServer& vs = ApiServer(sid);
  Client& cl = ApiClient(vs, clid);
  if (!ApplyToken(nullptr, vs, cl, token)) throw std::invalid_argument("no privilege key " + token);
}

// Returns a copy taken under the lock, so the caller can read it while sessions keep running.
std::vector<SentText> Core::SentTexts() const {
  std::lock_guard lock(mutex_);
  return sent_texts_;
}

// Exact nickname match among non-query clients only. It returns -1 when the server does not exist
// or nothing matches; unlike ApiServer, an unknown sid does not throw.
std::int64_t Core::FindClient(const std::string& nickname, std::int64_t sid) const {
  std::lock_guard lock(mutex_);
  const auto it = inst_.servers.find(sid);
  if (it == inst_.servers.end()) return -1;
  for (const auto& [clid, cl] : it->second.clients)
    if (cl.nickname == nickname && !cl.Query()) return clid;
  return -1;
}

}  // namespace velmoran::sim::detail
