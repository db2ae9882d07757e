// What the simulated server knows: the instance, its virtual servers and everything on them.
// Plain data, guarded by Core's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmoran::sim::detail {

class Session;

using Props = std::map<std::string, std::string>;

struct Perm {
  std::int64_t value = 0;
  bool negated = false;
  bool skip = false;
};
using PermMap = std::map<std::int64_t, Perm>;  // by permission id

struct Channel {
  std::int64_t cid = 0;
  std::int64_t pid = 0;
  Props props;  // channel_* properties, as the server reports them
  PermMap perms;
  std::int64_t empty_since = 0;  // seconds since the epoch
};

// A connected client: a simulated voice client or a query session.
struct Client {
  std::int64_t clid = 0;
  std::int64_t cldbid = 0;
  std::int64_t cid = 0;
  Session* session = nullptr;  // query clients only
  std::string uid;
  std::string nickname;
  std::string country;
  std::string ip;
  std::string version = "3.6.2 [Build: 1695203293]";
  std::string platform = "Linux";
  bool away = false;
  std::string away_message;
  bool input_muted = false;
  bool output_muted = false;
  bool is_recording = false;
  bool is_talker = false;
  bool talking = false;  // speaking right now
  std::int64_t connected_at = 0;  // milliseconds since the epoch
  bool Query() const { return session != nullptr; }
};

// An identity in the client database.
struct DbClient {
  std::int64_t cldbid = 0;
  std::string uid;
  std::string nickname;
  std::string description;
  std::string lastip;
  std::string login_name;  // query logins only
  std::int64_t created = 0;
  std::int64_t lastconnected = 0;
  std::int64_t totalconnections = 0;
  std::set<std::int64_t> server_groups;
  PermMap perms;
  std::map<std::string, std::string> custom;
};

struct Group {
  std::int64_t id = 0;
  std::string name;
  int type = 1;  // 0 template, 1 regular, 2 query
  std::int64_t sortid = 0;
  PermMap perms;
};

struct Ban {
  std::int64_t banid = 0;
  std::string ip, name, uid;  // the rule: any that is not empty matches
  std::string lastnickname;
  std::int64_t created = 0;
  std::int64_t duration = 0;  // seconds; 0 for ever
  std::string invokername;
  std::int64_t invokercldbid = 0;
  std::string invokeruid;
  std::string reason;
  std::int64_t enforcements = 0;
};

struct Token {
  std::string token;
  int type = 0;  // 0 server group, 1 channel group
  std::int64_t id1 = 0, id2 = 0;
  std::int64_t created = 0;
  std::string description;
  std::string customset;
};

struct Message {
  std::int64_t msgid = 0;
  std::string to_uid;    // whose inbox
  std::string from_uid;  // shown as "cluid"
  std::string subject, message;
  std::int64_t timestamp = 0;
  bool read = false;
};

struct Complaint {
  std::int64_t tcldbid = 0, fcldbid = 0;
  std::string tname, fname, message;
  std::int64_t timestamp = 0;
};

struct TempPassword {
  std::string nickname, uid, desc, pw_clear, tcpw;
  std::int64_t start = 0, end = 0, tcid = 0;
};

// A stored file or directory of a channel's file area. The bytes live in a shared buffer so
// that a running download keeps the version it started with.
struct StoredFile {
  bool dir = false;
  std::shared_ptr<std::string> data = std::make_shared<std::string>();
  std::int64_t size = 0;  // announced size; data->size() is what has arrived
  std::int64_t datetime = 0;
  bool complete = true;
};

struct VirtualServer {
  std::int64_t sid = 0;
  std::int64_t port = 0;
  bool running = true;
  std::int64_t started_at = 0;  // seconds since the epoch
  std::int64_t created = 0;
  Props props;  // virtualserver_* properties that are stored (the rest is computed)
  std::map<std::int64_t, Channel> channels;
  std::map<std::int64_t, std::vector<std::int64_t>> children;  // pid -> cids in order
  std::map<std::int64_t, Client> clients;
  std::map<std::int64_t, DbClient> db;
  std::map<std::int64_t, Group> server_groups;
  std::map<std::int64_t, Group> channel_groups;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> channel_group_of;  // (cid, cldbid) -> cgid
  std::map<std::pair<std::int64_t, std::int64_t>, PermMap> channel_client_perms;   // (cid, cldbid)
  std::map<std::int64_t, Ban> bans;
  std::vector<Token> tokens;
  std::map<std::int64_t, Message> messages;
  std::vector<Complaint> complaints;
  std::vector<TempPassword> temp_passwords;
  std::map<std::int64_t, std::map<std::string, StoredFile>> files;  // cid -> path -> file
  std::int64_t client_connections = 0;
  std::int64_t query_client_connections = 0;
  // The desktop client's view of this server (client dialect): its own client, and the
  // clients it has muted for itself.
  std::int64_t own_clid = 0;
  std::set<std::int64_t> muted;
  std::int64_t next_clid = 1, next_cid = 1, next_cldbid = 1, next_sgid = 1, next_cgid = 1, next_banid = 1,
               next_msgid = 1;
};

struct LogEntry {
  std::int64_t timestamp = 0;  // seconds since the epoch
  int level = 4;               // 1 error, 2 warning, 3 debug, 4 info
  std::string channel;         // "VirtualServer", "Query", ...
  std::int64_t sid = 0;        // 0: the instance log
  std::string msg;
};

// A file transfer announced by ftinitupload/ftinitdownload, until its connection ends.
struct Transfer {
  std::int64_t serverftfid = 0;
  std::int64_t clientftfid = 0;
  std::string key;
  bool upload = true;
  std::int64_t sid = 0, cid = 0;
  std::string path;  // full path in the channel's file area
  std::int64_t clid = 0, cldbid = 0;
  std::int64_t size = 0;     // the whole file
  std::int64_t seekpos = 0;  // where the bytes on the connection start
  std::int64_t done = 0;     // bytes moved on the connection so far
  std::int64_t started_ms = 0;
  int fd = -1;  // the transfer connection once it has presented the key
  bool stop = false;
  bool delete_on_stop = false;
  std::shared_ptr<std::string> data;  // the file's buffer
};

struct Instance {
  std::map<std::int64_t, VirtualServer> servers;
  Props props;  // serverinstance_*
  std::vector<LogEntry> log;
  std::int64_t started_at = 0;
  std::int64_t next_sid = 1;
  std::map<std::string, std::string> logins;  // query login name -> password (the main one aside)
  std::map<std::int64_t, Transfer> transfers;
  std::int64_t next_serverftfid = 1;
  std::int64_t ft_bytes_sent = 0;
  std::int64_t ft_bytes_received = 0;
};

}  // namespace velmoran::sim::detail
