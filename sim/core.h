// The simulated server's state machine: every command, every notification, the simulated
// clients and the bookkeeping of file transfers. One mutex guards all of it; sockets are
// handled elsewhere (session.cpp, simulated_server.cpp), which is why this header knows the
// session and the public types by name only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "state.h"
#include "wire.h"

namespace velmoran::sim {
struct SimulatedClient;
struct SentText;
enum class TextTarget : int;
enum class LeaveReason : int;
}  // namespace velmoran::sim

namespace velmoran::sim::detail {

class Session;

// Seconds and milliseconds since the epoch.
std::int64_t Now();
std::int64_t NowMs();
// `length` characters drawn from `alphabet` by the system's random source.
std::string RandomText(std::size_t length, std::string_view alphabet);
// A unique identifier in the usual form (28 base64 characters, the last one "="), the same
// for the same seed.
std::string DerivedUid(std::string_view seed);

// What a running command sees.
struct Ctx {
  Session& session;
  const Command& cmd;
  Reply& reply;
  VirtualServer* vs;  // the selected virtual server, for commands that need one
  VirtualServer& Vs() const { return *vs; }
};

// A transfer connection that presented a valid key.
struct ClaimedTransfer {
  std::int64_t serverftfid = 0;
  bool upload = true;
  std::shared_ptr<std::string> data;
  std::int64_t offset = 0;  // first byte on the connection
  std::int64_t length = 0;  // bytes to move
};

class Core {
 public:
  static constexpr std::size_t kFtKeyLength = 32;

  Core(std::string login_name, int clients, std::string bind_address, std::string password);

  void SetFileTransferPort(std::uint16_t port) { ft_port_ = port; }
  // The flood limit the instance reports (the sessions enforce it); 0 commands: the usual one.
  void SetFloodLimit(std::size_t commands, std::int64_t time_ms) {
    flood_commands_ = commands;
    flood_time_ms_ = time_ms;
  }
  // Speaks the desktop client's dialect instead of a server's; takes effect with the next Reset.
  void SetClientDialect(bool on) { client_dialect_ = on; }

  // Sessions.
  std::string Greeting() const;
  void Attach(const std::shared_ptr<Session>& session, const std::string& login_as);
  void Detach(Session& session);
  // Runs one command line and queues its reply; false when the session is to end (quit). The
  // line is parsed before the lock is taken; a failure of any kind becomes an error reply.
  bool Execute(Session& session, std::string_view line);
  std::size_t SessionCount() const;
  // Ends every session and forgets them.
  void DropSessions(bool reset = false);
  // Back to the initial state (sessions must have been dropped first).
  void Reset();

  // The simulated clients (std::invalid_argument for unknown ids).
  std::int64_t AddClient(const SimulatedClient& client, std::int64_t sid);
  std::vector<std::int64_t> AddClients(int count, const std::string& prefix, std::int64_t cid, std::int64_t sid);
  void RemoveClient(std::int64_t clid, LeaveReason reason, const std::string& reasonmsg, std::int64_t sid);
  void MoveClient(std::int64_t clid, std::int64_t cid, std::int64_t sid);
  void ClientSays(std::int64_t clid, TextTarget target, const std::string& text, std::int64_t target_clid,
                  std::int64_t sid);
  void UseToken(std::int64_t clid, const std::string& token, std::int64_t sid);
  std::int64_t FindClient(const std::string& nickname, std::int64_t sid) const;
  std::vector<SentText> SentTexts() const;
  // Client dialect: a client starts or stops talking (notifytalkstatuschange to the sessions
  // registered for its handler); TalkInTurn lets the clients of handler 1 talk one after another.
  void SetTalking(std::int64_t clid, bool talking, std::int64_t sid);
  void TalkInTurn();

  // The file-transfer port.
  std::optional<ClaimedTransfer> ClaimTransfer(std::string_view key, int fd);
  // Stores received bytes; false when the transfer was stopped or is complete.
  bool UploadChunk(std::int64_t serverftfid, std::string_view bytes);
  void SentChunk(std::int64_t serverftfid, std::int64_t bytes);
  bool Stopped(std::int64_t serverftfid) const;
  void EndTransfer(std::int64_t serverftfid);
  // Forgets every transfer; returns the connections to shut down.
  std::vector<int> TakeTransferFds();

 private:
  using Handler = void (Core::*)(Ctx&);
  enum Need { kNothing, kLogin, kServer };
  struct CommandEntry {
    std::string_view word;
    Handler handler;
    Need need;
  };
  static const std::vector<CommandEntry>& Commands();
  static const std::vector<CommandEntry>& ClientCommands();
  // The commands of the dialect this server speaks.
  const std::vector<CommandEntry>& Table() const { return client_dialect_ ? ClientCommands() : Commands(); }

  void Dispatch(Session& s, const Command& cmd, Reply& reply);
  static void DropExpiredBans(VirtualServer& vs);

  // Lookups (QueryError for the client, std::invalid_argument from the API).
  VirtualServer& ServerById(std::int64_t sid);
  VirtualServer& ApiServer(std::int64_t sid);
  static Channel& ChannelOf(VirtualServer& vs, std::int64_t cid);
  static Client& ClientOf(VirtualServer& vs, std::int64_t clid);
  static DbClient& DbOf(VirtualServer& vs, std::int64_t cldbid);
  static Group& ServerGroupOf(VirtualServer& vs, std::int64_t sgid);
  static Group& ChannelGroupOf(VirtualServer& vs, std::int64_t cgid);
  static Client* ClientByUid(VirtualServer& vs, std::string_view uid);
  static DbClient* DbByUid(VirtualServer& vs, std::string_view uid);

  // The virtual servers and what is on them.
  void BuildInitialState();
  VirtualServer MakeServer(std::int64_t sid, const std::string& name, std::int64_t port, bool running);
  std::int64_t AddChannel(VirtualServer& vs, std::int64_t pid, const Props& props);
  static std::int64_t DefaultChannel(const VirtualServer& vs);
  static std::vector<std::int64_t> TreeOrder(const VirtualServer& vs);
  static void Descendants(const VirtualServer& vs, std::int64_t cid, std::vector<std::int64_t>& out);
  static std::int64_t ChannelOrder(const VirtualServer& vs, std::int64_t cid);
  static void PlaceChannel(VirtualServer& vs, std::int64_t cid, std::int64_t pid, std::int64_t after);
  static std::int64_t ChannelGroupIdOf(const VirtualServer& vs, std::int64_t cid, std::int64_t cldbid);
  static std::vector<std::int64_t> GroupsOf(const VirtualServer& vs, std::int64_t cldbid);
  static std::int64_t TalkPower(const VirtualServer& vs, const Client& cl);
  DbClient& Identity(VirtualServer& vs, const std::string& uid, const std::string& nickname, const std::string& ip);
  DbClient& QueryIdentity(VirtualServer& vs, const std::string& login_name);
  std::int64_t ConnectClient(VirtualServer& vs, const SimulatedClient& profile);
  void JoinQueryClient(Session& s, VirtualServer& vs);
  void LeaveQueryClient(Session& s);
  std::string QueryNickname(const Session& s) const;
  void Log(std::int64_t sid, int level, const std::string& channel, const std::string& msg);

  // Reply rows.
  void ServerInfoRow(VirtualServer& vs, Row& row);
  void ChannelInfoRow(const VirtualServer& vs, const Channel& ch, Row& row) const;
  void ClientInfoRow(VirtualServer& vs, const Client& cl, Row& row);
  static void GroupRow(const Group& g, Row& row, std::string_view id_key);
  static void PermRows(const PermMap& perms, bool by_permsid, Reply& reply);

  // Notifications. Each goes to the sessions on the virtual server that `wants` picks.
  // `running` is the session whose command causes it (nullptr when the API or the server
  // itself does): that session gets it after the command's reply, and is the invoker where
  // the line names one.
  void Notify(Session* running, const VirtualServer& vs, const std::function<bool(const Session&)>& wants,
              const std::string& line);
  void NotifyEnter(Session* running, VirtualServer& vs, const Client& cl, std::int64_t cfid, int reasonid,
                   std::string* batch);
  void NotifyLeft(Session* running, VirtualServer& vs, const Client& cl, int reasonid, const std::string& msg,
                  std::int64_t bantime);
  void NotifyMoved(Session* running, VirtualServer& vs, const std::vector<std::int64_t>& clids, std::int64_t from_cid,
                   std::int64_t ctid, int reasonid, const std::string& msg);
  void NotifyChannel(Session* running, VirtualServer& vs, std::int64_t cid, std::int64_t pid, const std::string& line);
  void NotifyText(Session* running, VirtualServer& vs, int targetmode, const std::string& msg, std::int64_t target,
                  std::int64_t from_clid, std::int64_t channel_cid);
  void NotifyTokenUsed(Session* running, VirtualServer& vs, const Client& cl, const Token& token);
  // invokerid, invokername and invokeruid of a session's client (the server itself when none).
  void Invoker(const VirtualServer& vs, const Session* s, Row& row) const;
  bool ApplyToken(Session* running, VirtualServer& vs, Client& cl, const std::string& token);

  // Moves and removals shared by commands and the API (`running` as for notifications).
  void MoveClients(Session* running, VirtualServer& vs, const std::vector<std::int64_t>& clids, std::int64_t cid,
                   int reasonid, const std::string& msg);
  void DisconnectClient(Session* running, VirtualServer& vs, std::int64_t clid, int reasonid, const std::string& msg,
                        std::int64_t bantime);
  void StopServer(Session* running, VirtualServer& vs);

  // File areas.
  static std::string NormalizePath(std::string_view path, bool allow_root);
  // The file a transfer names, or empty when the name is no valid path.
  static std::string TransferPath(const Command& cmd);
  void CheckChannelPassword(const Channel& ch, const std::string& cpw) const;
  std::map<std::string, StoredFile>& FilesOf(VirtualServer& vs, std::int64_t cid, const std::string& cpw);
  // A transfer the file port will accept by its key, answered in the initiation reply's row.
  Row& OpenTransfer(Ctx& c, Transfer t);

  // The desktop client's dialect (cmd_clientquery.cpp).
  void BuildClientView();
  void Talk(VirtualServer& vs, Client& cl, bool talking);
  VirtualServer& HandlerServer(std::int64_t schandlerid);
  void CmdAuth(Ctx& c);
  void CmdUseHandler(Ctx& c);
  void CmdCurrentHandler(Ctx& c);
  void CmdHandlerList(Ctx& c);
  void CmdOwnWhoAmI(Ctx& c);
  void CmdClientVariable(Ctx& c);
  void MuteLocally(Ctx& c, bool muted);
  void CmdClientMute(Ctx& c);
  void CmdClientUnmute(Ctx& c);
  void CmdOwnUpdate(Ctx& c);
  void CmdClientNotifyRegister(Ctx& c);
  void CmdClientNotifyUnregister(Ctx& c);
  void CmdOk(Ctx& c);

  // Commands: login and connection.
  void CmdQuit(Ctx& c);
  void CmdLogin(Ctx& c);
  void CmdLogout(Ctx& c);
  void CmdVersion(Ctx& c);
  void CmdHelp(Ctx& c);
  void CmdUse(Ctx& c);
  void CmdWhoAmI(Ctx& c);
  void CmdNotifyRegister(Ctx& c);
  void CmdNotifyUnregister(Ctx& c);
  // Instance and virtual servers.
  void CmdHostInfo(Ctx& c);
  void CmdInstanceInfo(Ctx& c);
  void CmdInstanceEdit(Ctx& c);
  void CmdBindingList(Ctx& c);
  void CmdServerList(Ctx& c);
  void CmdServerIdGetByPort(Ctx& c);
  void CmdServerCreate(Ctx& c);
  void CmdServerDelete(Ctx& c);
  void CmdServerStart(Ctx& c);
  void CmdServerStop(Ctx& c);
  void CmdServerProcessStop(Ctx& c);
  void CmdServerInfo(Ctx& c);
  void CmdServerRequestConnectionInfo(Ctx& c);
  void CmdServerEdit(Ctx& c);
  void CmdTempPasswordAdd(Ctx& c);
  void CmdTempPasswordDel(Ctx& c);
  void CmdTempPasswordList(Ctx& c);
  void CmdSnapshotCreate(Ctx& c);
  void CmdSnapshotDeploy(Ctx& c);
  void CmdSendTextMessage(Ctx& c);
  void CmdGm(Ctx& c);
  void CmdLogView(Ctx& c);
  void CmdLogAdd(Ctx& c);
  // Clients and the client database.
  void CmdClientList(Ctx& c);
  void CmdClientInfo(Ctx& c);
  void CmdClientFind(Ctx& c);
  void CmdClientEdit(Ctx& c);
  void CmdClientUpdate(Ctx& c);
  void CmdClientMove(Ctx& c);
  void CmdClientKick(Ctx& c);
  void CmdClientPoke(Ctx& c);
  void CmdSetServerQueryLogin(Ctx& c);
  void CmdClientDbList(Ctx& c);
  void CmdClientDbInfo(Ctx& c);
  void CmdClientDbFind(Ctx& c);
  void CmdClientDbEdit(Ctx& c);
  void CmdClientDbDelete(Ctx& c);
  void CmdClientGetIds(Ctx& c);
  void CmdClientGetDbIdFromUid(Ctx& c);
  void CmdClientGetNameFromUid(Ctx& c);
  void CmdClientGetNameFromDbId(Ctx& c);
  void CmdCustomSearch(Ctx& c);
  void CmdCustomInfo(Ctx& c);
  void CmdCustomSet(Ctx& c);
  void CmdCustomDelete(Ctx& c);
  // Channels.
  void CmdChannelList(Ctx& c);
  void CmdChannelInfo(Ctx& c);
  void CmdChannelFind(Ctx& c);
  void CmdChannelCreate(Ctx& c);
  void CmdChannelEdit(Ctx& c);
  void CmdChannelDelete(Ctx& c);
  void CmdChannelMove(Ctx& c);
  // Groups and permissions.
  void CmdServerGroupList(Ctx& c);
  void CmdServerGroupAdd(Ctx& c);
  void CmdServerGroupDel(Ctx& c);
  void CmdServerGroupCopy(Ctx& c);
  void CmdServerGroupRename(Ctx& c);
  void CmdServerGroupAddClient(Ctx& c);
  void CmdServerGroupDelClient(Ctx& c);
  void CmdServerGroupClientList(Ctx& c);
  void CmdServerGroupsByClientId(Ctx& c);
  void CmdChannelGroupList(Ctx& c);
  void CmdChannelGroupAdd(Ctx& c);
  void CmdChannelGroupDel(Ctx& c);
  void CmdChannelGroupCopy(Ctx& c);
  void CmdChannelGroupRename(Ctx& c);
  void CmdChannelGroupClientList(Ctx& c);
  void CmdSetClientChannelGroup(Ctx& c);
  PermMap& PermTarget(Ctx& c);
  void CmdPermList(Ctx& c);
  void CmdPermAdd(Ctx& c);
  void CmdPermDel(Ctx& c);
  void CmdAutoAddPerm(Ctx& c);
  void CmdAutoDelPerm(Ctx& c);
  void CmdPermissionList(Ctx& c);
  void CmdPermIdGetByName(Ctx& c);
  void CmdPermOverview(Ctx& c);
  void CmdPermFind(Ctx& c);
  void CmdPermGet(Ctx& c);
  void CmdPermReset(Ctx& c);
  // Privilege keys, offline messages, complaints, bans.
  void CmdKeyList(Ctx& c);
  void CmdKeyAdd(Ctx& c);
  void CmdKeyDelete(Ctx& c);
  void CmdKeyUse(Ctx& c);
  void CmdMessageList(Ctx& c);
  void CmdMessageAdd(Ctx& c);
  void CmdMessageDel(Ctx& c);
  void CmdMessageGet(Ctx& c);
  void CmdMessageUpdateFlag(Ctx& c);
  void CmdComplainList(Ctx& c);
  void CmdComplainAdd(Ctx& c);
  void CmdComplainDel(Ctx& c);
  void CmdComplainDelAll(Ctx& c);
  void CmdBanClient(Ctx& c);
  void CmdBanList(Ctx& c);
  void CmdBanAdd(Ctx& c);
  void CmdBanDel(Ctx& c);
  void CmdBanDelAll(Ctx& c);
  void CmdPluginCmd(Ctx& c);
  // Files.
  void CmdFtInitUpload(Ctx& c);
  void CmdFtInitDownload(Ctx& c);
  void CmdFtList(Ctx& c);
  void CmdFtGetFileList(Ctx& c);
  void CmdFtGetFileInfo(Ctx& c);
  void CmdFtStop(Ctx& c);
  void CmdFtDeleteFile(Ctx& c);
  void CmdFtCreateDir(Ctx& c);
  void CmdFtRenameFile(Ctx& c);

  std::string login_name_;
  int initial_clients_;
  std::string bind_address_;
  std::string password_;
  std::uint16_t ft_port_ = 0;
  std::size_t flood_commands_ = 0;
  std::int64_t flood_time_ms_ = 0;
  bool client_dialect_ = false;
  std::size_t talks_ = 0;  // TalkInTurn's turns so far

  mutable std::mutex mutex_;
  Instance inst_;
  std::vector<SentText> sent_texts_;  // kept across Reset
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace velmoran::sim::detail
