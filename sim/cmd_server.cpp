// Commands: login and connection, the instance, virtual servers, text messages and the log.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include <velmoran/simulated_server.h>
#include <velmoran/text.h>

#include "catalogue.h"
#include "core.h"
#include "session.h"

namespace velmoran::sim::detail {

namespace {

// Implements the query commands that act on the whole instance or on one virtual server: login and
// session state, server selection, instance and server properties, server start and stop,
// temporary passwords, snapshots, text messages and the log. Handlers read parameters from c.cmd,
// throw QueryError to stop with an error code and write rows to c.reply. State lives in inst_
// (servers, logins, log, transfers) and in the Session, whose sid, clid and regs decide which
// server a command touches and which sessions get notifications. Instance and server edits
// validate every key before changing anything. Traffic and ping figures are computed from uptime
// and file-transfer counters, not measured.
std::string Text(std::int64_t v) { return std::to_string(v); }

// Equal texts, compared in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
  // A size mismatch sets diff up front, and the loop still runs over the longer length with
  // missing bytes read as 0. So "ab" against "ab\0" differs through the size flag, not through the
  // bytes.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

// What a password looks like when a reply names it: a digest, never the text.
std::string PasswordDigest(const std::string& password) {
  // An empty password stays empty, so a reply shows no digest when no password is set.
  return password.empty() ? std::string() : DerivedUid("password " + password);
}

// Plausible traffic counters that grow with the uptime.
void TrafficRows(Row& row, std::int64_t uptime, std::int64_t ft_sent, std::int64_t ft_received, bool detailed) {
  // File-transfer bandwidth is always 0, while the byte totals come from the counters passed in.
  row.Int("connection_filetransfer_bandwidth_sent", 0).Int("connection_filetransfer_bandwidth_received", 0);
  row.Int("connection_filetransfer_bytes_sent_total", ft_sent);
  row.Int("connection_filetransfer_bytes_received_total", ft_received);
  if (detailed) {
    for (const char* kind : {"speech", "keepalive", "control"}) {
      const std::string k = kind;
      // Each kind sends 3 packets and 300 bytes, and receives 280 bytes, per second of uptime. The
      // three kinds add up to the totals below: uptime 10 gives 30 packets per kind and 90 in
      // total, with 9000 bytes sent.
      row.Int("connection_packets_sent_" + k, uptime * 3).Int("connection_bytes_sent_" + k, uptime * 300);
      row.Int("connection_packets_received_" + k, uptime * 3).Int("connection_bytes_received_" + k, uptime * 280);
    }
  }
  row.Int("connection_packets_sent_total", uptime * 9).Int("connection_bytes_sent_total", uptime * 900);
  row.Int("connection_packets_received_total", uptime * 9).Int("connection_bytes_received_total", uptime * 840);
  // Per-second and per-minute bandwidth are fixed figures that do not depend on uptime.
  row.Int("connection_bandwidth_sent_last_second_total", 81).Int("connection_bandwidth_sent_last_minute_total", 92);
  row.Int("connection_bandwidth_received_last_second_total", 83);
  row.Int("connection_bandwidth_received_last_minute_total", 88);
}

// Levels 1 to 3 map to names; 4 and any other value print as INFO.
const char* LevelName(int level) {
  switch (level) {
    case 1:
      return "ERROR";
    case 2:
      return "WARNING";
    case 3:
      return "DEBUG";
    default:
      return "INFO";
  }
}

// One line of the log file: "2024-05-01 12:00:00.000000|INFO    |VirtualServer   |  1| text".
std::string LogLine(const LogEntry& e) {
  // Timestamps are whole seconds formatted in UTC, so the microsecond part is always .000000.
  std::time_t t = static_cast<std::time_t>(e.timestamp);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  char line[128];
  // Level is padded to 8 characters, channel to 16 and sid to 3. The message is appended after
  // this prefix, so its length is not limited by the 128-byte buffer.
  std::snprintf(line, sizeof line, "%s.000000|%-8s|%-16s|%3lld| ", stamp, LevelName(e.level), e.channel.c_str(),
                static_cast<long long>(e.sid));
  return line + e.msg;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Login and connection

void Core::CmdQuit(Ctx&) {}

void Core::CmdLogin(Ctx& c) {
  std::string name, password;
  // In the keyed form the password may be absent, and it then counts as empty.
  if (c.cmd.Has("client_login_name")) {
    name = c.cmd.Str("client_login_name");
    password = c.cmd.StrOr("client_login_password", "");
  } else {
    // "login NAME PASSWORD" with bare words.
    const std::string& raw = c.cmd.RawArgs();
    // The split is at the first space only: in "login admin pa ss" the name is admin and the
    // password is "pa ss". Without a space the command lacks a parameter.
    const std::size_t space = raw.find(' ');
    if (raw.empty() || space == std::string::npos) throw QueryError{kParameterNotFound};
    name = velmoran::Unescape(raw.substr(0, space));
    password = velmoran::Unescape(raw.substr(space + 1));
  }
  bool ok = false;
  // The built-in login name is checked first. When it matches, inst_.logins is not consulted for
  // that name, so the built-in password is the only one accepted.
  if (SameSecret(name, login_name_)) {
    ok = SameSecret(password, password_);
  } else if (const auto it = inst_.logins.find(name); it != inst_.logins.end()) {
    ok = SameSecret(password, it->second);
  }
  // A failure is logged to the instance log (sid 0) at level 2, WARNING, before the error is
  // thrown.
  if (!ok) {
    Log(0, 2, "Query", "query client failed to log in from " + c.session.Peer());
    throw QueryError{kInvalidLogin};
  }
  Session& s = c.session;
  s.logged_in = true;
  s.login_name = name;
  Log(0, 4, "Query", "query client logged in as " + name + " from " + s.Peer());
  // Without a selected server only the session flags change. With one, the session's client takes
  // the cldbid and uid from QueryIdentity and a nickname from QueryNickname.
  if (c.vs != nullptr) {
    // The session's client takes the identity of the login.
    Client& me = c.vs->clients.at(s.clid);
    const DbClient& db = QueryIdentity(*c.vs, name);
    me.cldbid = db.cldbid;
    me.uid = db.uid;
    me.nickname = QueryNickname(s);
  }
}

void Core::CmdLogout(Ctx& c) {
  // Leaves the selected server before the login state is cleared.
  LeaveQueryClient(c.session);
  c.session.logged_in = false;
  c.session.login_name.clear();
}

void Core::CmdVersion(Ctx& c) {
  c.reply.AddRow().Str("version", "3.13.7").Int("build", 1655727713).Str("platform", "Linux");
}

void Core::CmdHelp(Ctx& c) {
  // The whole raw argument text must equal a command word: "help use" matches, but "help use
  // sid=1" does not.
  const std::string& topic = c.cmd.RawArgs();
  if (!topic.empty()) {
    const auto& table = Table();
    if (std::none_of(table.begin(), table.end(), [&](const CommandEntry& e) { return e.word == topic; }))
      throw QueryError{kCommandNotFound};
    c.reply.AddRow().Raw("Usage: " + topic + " [key=value]... [-option]...");
    return;
  }
  c.reply.AddRow().Raw(client_dialect_ ? "TS3 ClientQuery (simulated). Commands:" : "TS3 ServerQuery (simulated). Commands:");
  std::string words;
  for (const CommandEntry& e : Table()) {
    words += std::string(e.word) + " ";
    // Words are collected until the text passes 70 characters. Each full chunk goes on its own
    // reply line with two leading spaces, and the remainder follows after the loop.
    if (words.size() > 70) {
      c.reply.NewLine();
      c.reply.AddRow().Raw("  " + words);
      words.clear();
    }
  }
  if (!words.empty()) {
    c.reply.NewLine();
    c.reply.AddRow().Raw("  " + words);
  }
}

void Core::CmdUse(Ctx& c) {
  VirtualServer* target = nullptr;
  if (c.cmd.Has("port")) {
    const std::int64_t port = c.cmd.Int("port");
    // If several servers share the port, the last one in iteration order is chosen.
    for (auto& [sid, vs] : inst_.servers)
      if (vs.port == port) target = &vs;
    if (target == nullptr) throw QueryError{kInvalidServerId};
  } else if (c.cmd.Has("sid")) {
    target = &ServerById(c.cmd.Int("sid"));
  } else if (!c.cmd.RawArgs().empty() && c.cmd.RawArgs()[0] != '-') {
    target = &ServerById(ToInt(c.cmd.RawArgs().substr(0, c.cmd.RawArgs().find(' '))));
  } else {
    throw QueryError{kParameterNotFound};
  }
  // A stopped server can be selected only with -virtual.
  if (!target->running && !c.cmd.Option("virtual")) throw QueryError{kServerNotRunning};
  // Selecting the current server again changes nothing and is not counted as a new connection.
  if (c.session.sid == target->sid) return;
  LeaveQueryClient(c.session);
  JoinQueryClient(c.session, *target);
  ++target->query_client_connections;
}

void Core::CmdWhoAmI(Ctx& c) {
  Row& row = c.reply.AddRow();
  const Session& s = c.session;
  // With no server selected, every server and client field is zero or empty; only the login name
  // carries a value.
  if (c.vs == nullptr) {
    row.Str("virtualserver_status", "unknown").Int("virtualserver_id", 0).Str("virtualserver_unique_identifier", "");
    row.Int("virtualserver_port", 0).Int("client_id", 0).Int("client_channel_id", 0);
    row.Str("client_nickname", "").Int("client_database_id", 0).Str("client_login_name", s.login_name);
    row.Str("client_unique_identifier", "").Int("client_origin_server_id", 0);
    return;
  }
  const VirtualServer& vs = *c.vs;
  const Client& me = vs.clients.at(s.clid);
  row.Str("virtualserver_status", vs.running ? "online" : "virtual").Int("virtualserver_id", vs.sid);
  row.Str("virtualserver_unique_identifier", vs.props.at("virtualserver_unique_identifier"));
  row.Int("virtualserver_port", vs.port).Int("client_id", me.clid).Int("client_channel_id", me.cid);
  row.Str("client_nickname", me.nickname).Int("client_database_id", me.cldbid);
  row.Str("client_login_name", s.login_name).Str("client_unique_identifier", me.uid);
  row.Int("client_origin_server_id", 0);
}

void Core::CmdNotifyRegister(Ctx& c) {
  const std::string event = c.cmd.Str("event");
  Registrations& r = c.session.regs;
  if (event == "server") {
    r.server = true;
  } else if (event == "channel") {
    const std::int64_t id = c.cmd.Int("id");
    // Id 0 skips the existence check and is stored like any other channel id.
    if (id != 0) ChannelOf(c.Vs(), id);
    r.channels.insert(id);
  } else if (event == "textserver") {
    r.textserver = true;
  } else if (event == "textchannel") {
    r.textchannel = true;
  } else if (event == "textprivate") {
    r.textprivate = true;
  } else if (event == "tokenused") {
    r.tokenused = true;
  } else {
    throw QueryError{kInvalidParameter};
  }
}

// Resets every registration at once, since single events cannot be unregistered.
void Core::CmdNotifyUnregister(Ctx& c) { c.session.regs = Registrations{}; }

// ---------------------------------------------------------------------------------------------
// The instance

void Core::CmdHostInfo(Ctx& c) {
  std::int64_t running = 0, maxclients = 0, clients = 0, channels = 0;
  for (const auto& [sid, vs] : inst_.servers) {
    // Only running servers count toward the totals. maxclients is parsed from its text property,
    // and std::stoll throws if that text is not a number.
    if (!vs.running) continue;
    ++running;
    maxclients += std::stoll(vs.props.at("virtualserver_maxclients"));
    clients += static_cast<std::int64_t>(vs.clients.size());
    channels += static_cast<std::int64_t>(vs.channels.size());
  }
  Row& row = c.reply.AddRow();
  row.Int("instance_uptime", Now() - inst_.started_at).Int("host_timestamp_utc", Now());
  row.Int("virtualservers_running_total", running).Int("virtualservers_total_maxclients", maxclients);
  row.Int("virtualservers_total_clients_online", clients).Int("virtualservers_total_channels_online", channels);
  TrafficRows(row, Now() - inst_.started_at, inst_.ft_bytes_sent, inst_.ft_bytes_received, false);
}

void Core::CmdInstanceInfo(Ctx& c) {
  // The port is overwritten before each listing, so the reported value always equals ft_port_; for
  // the same reason CmdInstanceEdit refuses this key.
  inst_.props["serverinstance_filetransfer_port"] = Text(ft_port_);
  Row& row = c.reply.AddRow();
  for (const auto& [key, value] : inst_.props) row.Str(key, value);
}

void Core::CmdInstanceEdit(Ctx& c) {
  static const char* const kFixed[] = {"serverinstance_database_version", "serverinstance_permissions_version",
                                       "serverinstance_filetransfer_port"};
  for (const auto& [key, value] : c.cmd.First()) {
    // All keys are checked before any is written, so one unknown or fixed key rejects the whole
    // edit.
    if (!inst_.props.contains(key) || std::find(std::begin(kFixed), std::end(kFixed), key) != std::end(kFixed))
      throw QueryError{kInvalidParameter};
  }
  for (const auto& [key, value] : c.cmd.First()) inst_.props[key] = value;
}

void Core::CmdBindingList(Ctx& c) { c.reply.AddRow().Str("ip", bind_address_); }

// ---------------------------------------------------------------------------------------------
// Virtual servers

void Core::CmdServerList(Ctx& c) {
  const bool short_form = c.cmd.Option("short");
  for (const auto& [sid, vs] : inst_.servers) {
    // -onlyoffline skips running servers, -short stops after id, port and status, and -uid adds
    // the unique identifier.
    if (c.cmd.Option("onlyoffline") && vs.running) continue;
    Row& row = c.reply.AddRow();
    row.Int("virtualserver_id", sid).Int("virtualserver_port", vs.port);
    row.Str("virtualserver_status", vs.running ? "online" : "offline");
    if (short_form) continue;
    std::int64_t queries = 0;
    for (const auto& [clid, cl] : vs.clients) queries += cl.Query() ? 1 : 0;
    row.Int("virtualserver_clientsonline", static_cast<std::int64_t>(vs.clients.size()));
    row.Int("virtualserver_queryclientsonline", queries);
    row.Str("virtualserver_maxclients", vs.props.at("virtualserver_maxclients"));
    row.Int("virtualserver_uptime", vs.running ? Now() - vs.started_at : 0);
    row.Str("virtualserver_name", vs.props.at("virtualserver_name"));
    row.Str("virtualserver_autostart", vs.props.at("virtualserver_autostart"));
    row.Str("virtualserver_machine_id", vs.props.at("virtualserver_machine_id"));
    if (c.cmd.Option("uid")) row.Str("virtualserver_unique_identifier", vs.props.at("virtualserver_unique_identifier"));
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdServerIdGetByPort(Ctx& c) {
  const std::int64_t port = c.cmd.Int("virtualserver_port");
  for (const auto& [sid, vs] : inst_.servers)
    if (vs.port == port) c.reply.AddRow().Int("server_id", sid);
  if (c.reply.Empty()) throw QueryError{kInvalidServerId};
}

void Core::CmdServerCreate(Ctx& c) {
  const std::string name = c.cmd.Str("virtualserver_name");
  std::int64_t port = 9987;
  const auto port_taken = [&](std::int64_t p) {
    return std::any_of(inst_.servers.begin(), inst_.servers.end(), [&](const auto& kv) { return kv.second.port == p; });
  };
  // An explicit port must lie in 1..65535 and be unused. Without one, the search starts at 9987
  // and steps up, so with 9987 and 9988 taken the server gets 9989.
  if (c.cmd.Has("virtualserver_port")) {
    port = c.cmd.Int("virtualserver_port");
    if (port < 1 || port > 65535 || port_taken(port)) throw QueryError{kInvalidParameter};
  } else {
    while (port_taken(port)) ++port;
  }
  const std::int64_t sid = inst_.next_sid;
  VirtualServer vs = MakeServer(sid, name, port, true);
  // Properties are checked against a fresh server built locally. An unknown key throws before
  // anything is inserted, so next_sid is not consumed.
  for (const auto& [key, value] : c.cmd.First()) {
    if (key == "virtualserver_port") continue;
    if (!vs.props.contains(key)) throw QueryError{kInvalidParameter};
    vs.props[key] = value;
  }
  // Each new server starts with one type-0 privilege token, which the reply returns.
  Token token;
  token.token = RandomText(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
  token.type = 0;
  token.id1 = 6;  // the new server's Server Admin group
  token.created = Now();
  token.description = "default serveradmin privilege key";
  vs.tokens.push_back(token);
  inst_.servers.emplace(sid, std::move(vs));
  // next_sid advances only after a successful insert.
  ++inst_.next_sid;
  Log(sid, 4, "VirtualServer", "created '" + name + "' on port " + Text(port));
  c.reply.AddRow().Int("sid", sid).Int("virtualserver_port", port).Str("token", token.token);
}

void Core::CmdServerDelete(Ctx& c) {
  VirtualServer& vs = ServerById(c.cmd.Int("sid"));
  // Only a stopped server can be deleted.
  if (vs.running) throw QueryError{kServerIsRunning};
  const std::int64_t sid = vs.sid;
  // Sessions still on the server leave it first. Of its transfers, only those with a negative fd
  // are erased; those with fd >= 0 stay.
  for (const auto& s : sessions_)
    if (s->sid == sid) LeaveQueryClient(*s);
  std::erase_if(inst_.transfers, [&](const auto& kv) { return kv.second.sid == sid && kv.second.fd < 0; });
  inst_.servers.erase(sid);
  Log(0, 4, "ServerMain", "virtual server " + Text(sid) + " deleted");
}

void Core::CmdServerStart(Ctx& c) {
  VirtualServer& vs = ServerById(c.cmd.Int("sid"));
  if (vs.running) throw QueryError{kServerIsRunning};
  vs.running = true;
  // started_at is reset on each start, so uptime counts from the latest start.
  vs.started_at = Now();
  Log(vs.sid, 4, "VirtualServer", "started");
}

void Core::CmdServerStop(Ctx& c) {
  VirtualServer& vs = ServerById(c.cmd.Int("sid"));
  if (!vs.running) throw QueryError{kServerNotRunning};
  StopServer(&c.session, vs);
}

void Core::CmdServerProcessStop(Ctx&) {
  // A query session never stops the simulator: the permission is one that no group holds.
  throw QueryError{kInsufficientPermissions, PermId("b_serverinstance_stop")};
}

void Core::ServerInfoRow(VirtualServer& vs, Row& row) {
  std::int64_t queries = 0;
  for (const auto& [clid, cl] : vs.clients) queries += cl.Query() ? 1 : 0;
  const std::int64_t uptime = vs.running ? Now() - vs.started_at : 0;
  for (const auto& [key, value] : vs.props) {
    // The password property is never shown as text: the row carries its digest, while the flag
    // below is computed from the raw value.
    if (key == "virtualserver_password")
      row.Str(key, PasswordDigest(value));
    else
      row.Str(key, value);
  }
  row.Int("virtualserver_clientsonline", static_cast<std::int64_t>(vs.clients.size()));
  row.Int("virtualserver_channelsonline", static_cast<std::int64_t>(vs.channels.size()));
  row.Int("virtualserver_created", vs.created).Int("virtualserver_uptime", uptime);
  row.Flag("virtualserver_flag_password", !vs.props.at("virtualserver_password").empty());
  row.Int("virtualserver_id", vs.sid).Int("virtualserver_port", vs.port);
  row.Int("virtualserver_client_connections", vs.client_connections);
  row.Int("virtualserver_query_client_connections", vs.query_client_connections);
  row.Int("virtualserver_queryclientsonline", queries);
  // Month and total byte counters both report the instance-wide file-transfer totals, not
  // per-server figures.
  row.Int("virtualserver_month_bytes_downloaded", inst_.ft_bytes_sent);
  row.Int("virtualserver_month_bytes_uploaded", inst_.ft_bytes_received);
  row.Int("virtualserver_total_bytes_downloaded", inst_.ft_bytes_sent);
  row.Int("virtualserver_total_bytes_uploaded", inst_.ft_bytes_received);
  for (const char* kind : {"speech", "keepalive", "control", "total"})
    row.Float(std::string("virtualserver_total_packetloss_") + kind, 0.0);
  row.Float("virtualserver_total_ping", 12.5);
  row.Str("virtualserver_ip", "0.0.0.0, ::");
  row.Str("virtualserver_status", vs.running ? "online" : "offline");
  TrafficRows(row, uptime, inst_.ft_bytes_sent, inst_.ft_bytes_received, true);
}

void Core::CmdServerInfo(Ctx& c) { ServerInfoRow(c.Vs(), c.reply.AddRow()); }

void Core::CmdServerRequestConnectionInfo(Ctx& c) {
  const VirtualServer& vs = c.Vs();
  const std::int64_t uptime = vs.running ? Now() - vs.started_at : 0;
  Row& row = c.reply.AddRow();
  TrafficRows(row, uptime, inst_.ft_bytes_sent, inst_.ft_bytes_received, false);
  // Connected time is in milliseconds, so an uptime of 42 seconds reports 42000.
  row.Int("connection_connected_time", uptime * 1000).Float("connection_packetloss_total", 0.0);
  row.Float("connection_ping", 12.5);
}

void Core::CmdServerEdit(Ctx& c) {
  VirtualServer& vs = c.Vs();
  static const char* const kFixed[] = {"virtualserver_unique_identifier", "virtualserver_platform",
                                       "virtualserver_version", "virtualserver_filebase"};
  // The first pass only validates. The port must be in 1..65535 and not used by another server,
  // though keeping its own port is fine; other keys must exist and not be fixed.
  for (const auto& [key, value] : c.cmd.First()) {
    if (key == "virtualserver_port") {
      const std::int64_t port = ToInt(value);
      const bool taken = std::any_of(inst_.servers.begin(), inst_.servers.end(),
                                     [&](const auto& kv) { return kv.first != vs.sid && kv.second.port == port; });
      if (port < 1 || port > 65535 || taken) throw QueryError{kInvalidParameter};
      continue;
    }
    if (!vs.props.contains(key) || std::find(std::begin(kFixed), std::end(kFixed), key) != std::end(kFixed))
      throw QueryError{kInvalidParameter};
  }
  Row changes;
  // The second pass applies the values. props[key] cannot insert new keys here, because the first
  // pass already checked each one.
  for (const auto& [key, value] : c.cmd.First()) {
    if (key == "virtualserver_port") {
      if (vs.port != ToInt(value)) changes.Str(key, value);
      vs.port = ToInt(value);
      continue;
    }
    if (vs.props[key] == value) continue;
    vs.props[key] = value;
    // Password changes are announced only as the flag, never as the new value.
    if (key == "virtualserver_password")
      changes.Flag("virtualserver_flag_password", !value.empty());
    else
      changes.Str(key, value);
  }
  // If no value differs, no notification or log entry is produced.
  if (changes.Empty()) return;
  Row row;
  // The notification text holds the event word, reasonid 10, the invoker's fields, then the
  // changed keys, and it goes to sessions registered for server events.
  row.Raw("notifyserveredited").Int("reasonid", 10);
  Invoker(vs, &c.session, row);
  row.Raw(changes.Text());
  Notify(&c.session, vs, [](const Session& s) { return s.regs.server; }, row.Text());
  Log(vs.sid, 4, "VirtualServer", "virtual server modified by " + QueryNickname(c.session));
}

void Core::CmdTempPasswordAdd(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const Client& me = vs.clients.at(c.session.clid);
  TempPassword p;
  p.pw_clear = c.cmd.Str("pw");
  if (p.pw_clear.empty()) throw QueryError{kInvalidParameter};
  p.desc = c.cmd.StrOr("desc", "");
  p.start = Now();
  const std::int64_t duration = c.cmd.Int("duration");
  if (duration < 0) throw QueryError{kInvalidParameter};
  // The end time saturates instead of overflowing: with start 1000 and duration INT64_MAX, it
  // becomes INT64_MAX instead of wrapping negative.
  p.end = duration > std::numeric_limits<std::int64_t>::max() - p.start ? std::numeric_limits<std::int64_t>::max()
                                                                         : p.start + duration;
  p.tcid = c.cmd.IntOr("tcid", 0);
  p.tcpw = c.cmd.StrOr("tcpw", "");
  // Target channel 0 skips the lookup, while other ids must name a channel.
  if (p.tcid != 0) ChannelOf(vs, p.tcid);
  p.nickname = me.nickname;
  p.uid = me.uid;
  // A password equal to an existing one replaces it, so each text appears at most once.
  std::erase_if(vs.temp_passwords, [&](const TempPassword& t) { return t.pw_clear == p.pw_clear; });
  vs.temp_passwords.push_back(p);
}

void Core::CmdTempPasswordDel(Ctx& c) {
  const std::string pw = c.cmd.Str("pw");
  if (std::erase_if(c.Vs().temp_passwords, [&](const TempPassword& t) { return t.pw_clear == pw; }) == 0)
    throw QueryError{kInvalidParameter};
}

void Core::CmdTempPasswordList(Ctx& c) {
  // Expired entries are pruned on every listing, and an end equal to now is still listed.
  std::erase_if(c.Vs().temp_passwords, [](const TempPassword& t) { return t.end < Now(); });
  for (const TempPassword& p : c.Vs().temp_passwords) {
    c.reply.AddRow().Str("nickname", p.nickname).Str("uid", p.uid).Str("desc", p.desc).Str("pw_clear", p.pw_clear)
        .Int("start", p.start).Int("end", p.end).Int("tcid", p.tcid);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdSnapshotCreate(Ctx& c) {
  const VirtualServer& vs = c.Vs();
  Row& head = c.reply.AddRow();
  for (const auto& [key, value] : vs.props)
    if (key != "virtualserver_password") head.Str(key, value);  // a deployed snapshot keeps the password
  for (const std::int64_t cid : TreeOrder(vs)) {
    const Channel& ch = vs.channels.at(cid);
    Row& row = c.reply.AddRow();
    row.Int("cid", cid).Int("cpid", ch.pid);
    for (const auto& [key, value] : ch.props) row.Str(key, value);
  }
}

void Core::CmdSnapshotDeploy(Ctx& c) {
  VirtualServer& vs = c.Vs();
  std::vector<std::pair<std::int64_t, ParamRow>> channels;  // in tree order: parents come first
  // Row 0 holds server properties. Each later row is a channel and must carry cid, cpid and
  // channel_name, which are read here before any state is touched.
  for (std::size_t i = 1; i < c.cmd.RowCount(); ++i) {
    const ParamRow& row = c.cmd.RawRow(i);
    channels.emplace_back(RowInt(row, "cid"), row);
    RowInt(row, "cpid");
    RowStr(row, "channel_name");
  }
  if (channels.empty()) throw QueryError{kInvalidParameter};
  for (const auto& [key, value] : c.cmd.First())
    if (vs.props.contains(key) && key != "virtualserver_password") vs.props[key] = value;
  vs.channels.clear();
  vs.children.clear();
  std::int64_t max_cid = 0;
  for (const auto& [cid, row] : channels) {
    std::int64_t pid = RowInt(row, "cpid");
    // Rows are taken in tree order, so a parent not yet created, or absent, puts the channel under
    // the root 0.
    if (!vs.channels.contains(pid)) pid = 0;
    Props props;
    for (const auto& [key, value] : row)
      if (key.starts_with("channel_")) props[key] = value;
    // next_cid is pointed at each row's cid before AddChannel, and afterwards it is set past the
    // largest: cids 1, 4, 2 leave next_cid at 5.
    vs.next_cid = cid;
    AddChannel(vs, pid, props);
    max_cid = std::max(max_cid, cid);
  }
  vs.next_cid = max_cid + 1;
  const std::int64_t fallback = DefaultChannel(vs);
  // Clients whose channel vanished move to the default channel, and files keyed by vanished
  // channels are then dropped.
  for (auto& [clid, cl] : vs.clients)
    if (!vs.channels.contains(cl.cid)) cl.cid = fallback;
  std::erase_if(vs.files, [&](const auto& kv) { return !vs.channels.contains(kv.first); });
  c.reply.AddRow().Int("sid", vs.sid).Int("virtualserver_port", vs.port);
}

// ---------------------------------------------------------------------------------------------
// Text messages and the log

void Core::CmdSendTextMessage(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t mode = c.cmd.Int("targetmode");
  const std::string msg = c.cmd.Str("msg");
  const Client& me = vs.clients.at(c.session.clid);
  // Mode 1 needs an existing client as target, while modes 2 and 3 ignore any target.
  if (mode == 1) {
    const std::int64_t target = c.cmd.Int("target");
    ClientOf(vs, target);
    NotifyText(&c.session, vs, 1, msg, target, me.clid, me.cid);
  } else if (mode == 2) {
    NotifyText(&c.session, vs, 2, msg, 0, me.clid, me.cid);
  } else if (mode == 3) {
    NotifyText(&c.session, vs, 3, msg, 0, me.clid, me.cid);
  } else {
    throw QueryError{kInvalidParameter};
  }
  // The target is recorded as the recipient's clid in mode 1, the sender's channel in mode 2 and
  // the server id in mode 3.
  sent_texts_.push_back({vs.sid, static_cast<int>(mode), mode == 1 ? c.cmd.Int("target") : mode == 2 ? me.cid : vs.sid,
                         me.nickname, msg});
}

void Core::CmdGm(Ctx& c) {
  const std::string msg = c.cmd.Str("msg");
  for (auto& [sid, vs] : inst_.servers) {
    // Stopped servers get no broadcast. Each running one notifies its sessions registered for
    // server text.
    if (!vs.running) continue;
    Row row;
    row.Raw("notifytextmessage").Int("targetmode", 3).Str("msg", msg);
    Invoker(vs, &c.session, row);
    Notify(&c.session, vs, [](const Session& s) { return s.regs.textserver; }, row.Text());
  }
}

void Core::CmdLogView(Ctx& c) {
  // instance=1 reads the entries stored under sid 0; otherwise the entries with the session's sid
  // are read.
  const std::int64_t sid = c.cmd.IntOr("instance", 0) == 1 ? 0 : c.session.sid;
  std::vector<const LogEntry*> entries;
  for (const LogEntry& e : inst_.log)
    if (e.sid == sid) entries.push_back(&e);

  if (c.cmd.Has("limitcount")) {
    // The older form: rows already split into time stamp, level, channel and message.
    const std::int64_t limit = std::clamp<std::int64_t>(c.cmd.Int("limitcount"), 1, 500);
    if (c.cmd.Has("timestamp")) {
      const std::int64_t ts = c.cmd.Int("timestamp");
      const std::string cmp = c.cmd.StrOr("comparator", "<");
      std::erase_if(entries, [&](const LogEntry* e) {
        // Comparators other than < and > mean equality, and entries failing the test are removed.
        return cmp == "<" ? !(e->timestamp < ts) : cmp == ">" ? !(e->timestamp > ts) : e->timestamp != ts;
      });
    }
    // The newest entries are kept: 700 matches with a limit of 500 start at index 200.
    const std::size_t first = entries.size() > static_cast<std::size_t>(limit) ? entries.size() - limit : 0;
    for (std::size_t i = first; i < entries.size(); ++i) {
      c.reply.AddRow().Int("timestamp", entries[i]->timestamp).Int("level", entries[i]->level)
          .Str("channel", entries[i]->channel).Str("msg", entries[i]->msg);
    }
    if (c.reply.Empty()) throw QueryError{kEmptyResult};
    return;
  }

  // The newer form: whole lines of a log file, paged by byte positions.
  std::vector<std::string> lines;
  std::vector<std::int64_t> offsets;
  std::int64_t size = 0;
  for (const LogEntry* e : entries) {
    lines.push_back(LogLine(*e));
    offsets.push_back(size);
    // Each line counts one extra byte for its newline, so lines of 30 and 40 characters get
    // offsets 0 and 31 and a size of 72.
    size += static_cast<std::int64_t>(lines.back().size()) + 1;
  }
  // lines defaults to 100 and is clamped to 1..100.
  const std::int64_t count = std::clamp<std::int64_t>(c.cmd.IntOr("lines", 100), 1, 100);
  const bool reverse = c.cmd.IntOr("reverse", 0) == 1;
  std::vector<std::size_t> picked;
  std::int64_t last_pos = 0;
  if (reverse) {
    std::int64_t pos = c.cmd.IntOr("begin_pos", 0);
    // A position of 0 or below, or past the end, starts from the end of the file.
    if (pos <= 0 || pos > size) pos = size;
    std::size_t end = 0;
    while (end < lines.size() && offsets[end] + static_cast<std::int64_t>(lines[end].size()) + 1 <= pos) ++end;
    for (std::size_t i = end; i > 0 && picked.size() < static_cast<std::size_t>(count); --i) picked.push_back(i - 1);
    last_pos = picked.empty() ? 0 : offsets[picked.back()];
  } else {
    const std::int64_t pos = std::max<std::int64_t>(0, c.cmd.IntOr("begin_pos", 0));
    std::size_t i = 0;
    while (i < lines.size() && offsets[i] < pos) ++i;
    for (; i < lines.size() && picked.size() < static_cast<std::size_t>(count); ++i) picked.push_back(i);
    last_pos = picked.empty() ? size : offsets[picked.back()] + static_cast<std::int64_t>(lines[picked.back()].size()) + 1;
  }
  if (picked.empty()) throw QueryError{kEmptyResult};
  for (std::size_t k = 0; k < picked.size(); ++k) {
    Row& row = c.reply.AddRow();
    // Only the first row carries last_pos and file_size.
    if (k == 0) row.Int("last_pos", last_pos).Int("file_size", size);
    row.Str("l", lines[picked[k]]);
  }
}

void Core::CmdLogAdd(Ctx& c) {
  const std::int64_t level = c.cmd.Int("loglevel");
  // Levels 1 to 4 are accepted, and 4 prints as INFO, like any value LevelName does not name.
  if (level < 1 || level > 4) throw QueryError{kInvalidParameter};
  Log(c.session.sid, static_cast<int>(level), "Query", c.cmd.Str("logmsg"));
}

}  // namespace velmoran::sim::detail
