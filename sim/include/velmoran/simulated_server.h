/// @file simulated_server.h
/// @brief A simulated TS3 server query port to develop and test against (POSIX only).
///
/// SimulatedServer serves the server query protocol on loopback: virtual servers with
/// channels, simulated voice clients, server and channel groups, a permission catalogue,
/// bans, privilege keys, offline messages, complaints, the server log and stored files, plus
/// a file-transfer port that really moves bytes. State changes stick (a ban added shows in
/// the ban list, a channel created in the channel list), and query sessions registered with
/// `servernotifyregister` receive notifications of what other sessions and the simulated
/// clients do. Link `velmoran::sim`; the program `ts3-sim-server` wraps the same class.
///
/// @code
///   velmoran::sim::SimulatedServer server;  // ephemeral ports on 127.0.0.1, random password
///   velmoran::TVelmoranTS3 ts3("127.0.0.1", server.QueryPort(), false);
///   ts3.Login(server.LoginName(), server.Password());
///   ts3.Use(1, false);
///   const std::int64_t clid = server.AddClient("Dave");  // registered sessions see it enter
/// @endcode
///
/// One thread serves every query session; each file transfer has a thread of its own. What a
/// client can make the server hold is bounded (see the budgets in SimulatedServerOptions).
/// Every method may be called from any thread. The destructor closes every connection and
/// joins every thread it started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::sim {

/// Where and how a SimulatedServer listens.
struct SimulatedServerOptions {
  /// A numeric address to bind: "127.0.0.1" or "::1" (any literal works; loopback is meant).
  std::string bind_address = "127.0.0.1";
  /// Query port; 0 picks a free one (see QueryPort()).
  std::uint16_t query_port = 0;
  /// False: no query port at all, sessions come only through ServeStream().
  bool listen_query = true;
  /// File-transfer port; 0 picks a free one (see FileTransferPort()).
  std::uint16_t ft_port = 0;
  /// The query login that Login() accepts.
  std::string login_name = "serveradmin";
  /// Its password; empty: a random one is made (read it with Password()).
  std::string password;
  /// Simulated voice clients on virtual server 1 at start (Alice, Bob, Carol, ...).
  int clients = 3;

  /// @name Budgets
  /// What one peer can make the server hold. A session that goes over a line limit or its
  /// output budget is closed; the others go on undisturbed.
  ///@{
  /// Longest command line before login, in bytes (LF and CR excluded).
  std::size_t max_line_before_login = 8 << 10;
  /// Longest command line once logged in.
  std::size_t max_line = 1 << 20;
  /// Query sessions at once (ServeStream's included); a connection beyond it is closed at once.
  /// File-transfer connections have the same limit of their own.
  std::size_t max_connections = 4096;
  /// Output waiting for one session that does not read it.
  std::size_t max_output_per_session = std::size_t{16} << 20;
  /// Output waiting for all sessions together; over it, the session with the most waiting is
  /// closed until the total fits again.
  std::size_t max_output_total = std::size_t{256} << 20;
  ///@}

  /// @name Flood protection
  /// A session that sends more than `flood_commands` commands within `flood_time_ms` gets
  /// `error id=524 msg=client\sis\sflooding extra_msg=please\swait\sS\sseconds` instead of
  /// the reply, S being the whole seconds (at least 1) until the oldest command of the window
  /// leaves it; the command is not run and does not count. Commands before login count;
  /// `quit` is never refused. `instanceinfo` reports the limit (the window in whole seconds,
  /// rounded up); with the protection off, a server's usual 50 commands in 3 seconds.
  ///@{
  /// Commands allowed within the window; 0 (the default) turns the protection off.
  std::size_t flood_commands = 0;
  /// The window, in milliseconds.
  std::int64_t flood_time_ms = 3000;
  ///@}

  /// @name The desktop client's query port
  /// With `client_query` the port speaks the desktop client's dialect instead: greeting
  /// "TS3 Client ... selected schandlerid=1", `auth apikey=` with `password` as the API key
  /// before anything else, and virtual servers 1 and 2 (both running) as its server
  /// connection handlers 1 and 2, on each of which it is connected as the client "You":
  /// `use schandlerid=`, `currentschandlerid`, `serverconnectionhandlerlist`, `whoami`,
  /// `clientlist`, `clientvariable`, `clientmute`, `clientunmute`, `clientupdate` (its own
  /// muting, away state and nickname), `clientnotifyregister` (talk status), and the commands
  /// that only inform the desktop client, which answer ok.
  ///@{
  /// True: the desktop client's dialect on the query port (see above).
  bool client_query = false;
  /// How often, in milliseconds, a client of handler 1 starts or stops talking, one after
  /// another; 0 (the default): only when SetTalking says so.
  std::int64_t talk_interval_ms = 0;
  ///@}
};

/// How a simulated client says something (the `targetmode` of notifytextmessage).
enum class TextTarget : int { kPrivate = 1, kChannel = 2, kServer = 3 };

/// Why a simulated client leaves (the `reasonid` of notifyclientleftview).
enum class LeaveReason : int { kTimeout = 3, kLeft = 8 };

/// A simulated voice client to add; empty or zero fields take plausible defaults.
struct SimulatedClient {
  std::string nickname;
  std::int64_t cid = 0;                    ///< 0: the default channel
  std::string unique_identifier;           ///< empty: derived from the nickname
  std::vector<std::int64_t> server_groups;  ///< empty: the identity's groups, else the default group
  std::string country = "DE";
  std::string ip = "203.0.113.10";
  bool away = false;
  std::string away_message;
  std::string description;
};

/// A chat message a query session sent with `sendtextmessage`, as the server took it.
struct SentText {
  std::int64_t sid = 0;
  int targetmode = 0;       ///< 1 private, 2 channel, 3 server
  std::int64_t target = 0;  ///< the client (1), the sender's channel (2), the virtual server (3)
  std::string sender;       ///< the sending session's nickname
  std::string msg;
};

/// The simulated server. Not copyable.
class SimulatedServer {
 public:
  using Options = SimulatedServerOptions;

  /// Builds the initial state and starts listening.
  /// @throws std::system_error when an address cannot be bound.
  /// @throws std::invalid_argument for a bind address that is no numeric address, or flood
  /// protection with a window that is not positive.
  explicit SimulatedServer(Options options = {});
  /// Closes every connection and stops every thread.
  ~SimulatedServer();
  SimulatedServer(const SimulatedServer&) = delete;
  SimulatedServer& operator=(const SimulatedServer&) = delete;

  std::uint16_t QueryPort() const;         ///< 0 without a query port
  std::uint16_t FileTransferPort() const;
  const std::string& BindAddress() const;
  const std::string& LoginName() const;
  const std::string& Password() const;

  /// Serves one query session on the given descriptors (a pipe pair, a socket twice, standard
  /// input and output) in the calling thread, with the same greeting as the query port.
  /// Returns at end of input or after `quit`, once everything owed is written. A non-empty
  /// `login_as` starts the session logged in under that name (its transport authenticated
  /// it). The descriptors are left open.
  void ServeStream(int in_fd, int out_fd, const std::string& login_as = "");

  /// @name Simulated voice clients
  /// Each change is announced to the query sessions registered for it, in order.
  /// Unknown virtual servers, channels and clients raise std::invalid_argument.
  ///@{

  /// Connects a simulated client (notifycliententerview); returns its client id.
  std::int64_t AddClient(const SimulatedClient& client, std::int64_t sid = 1);
  std::int64_t AddClient(const std::string& nickname, std::int64_t cid = 0, std::int64_t sid = 1);
  /// Connects `count` clients named prefix1, prefix2, ... at once: their enter notifications
  /// go out together, to stress a client's reader.
  std::vector<std::int64_t> AddClients(int count, const std::string& prefix, std::int64_t cid = 0,
                                       std::int64_t sid = 1);
  /// Disconnects a simulated client (notifyclientleftview with `reasonmsg` when not empty).
  void RemoveClient(std::int64_t clid, LeaveReason reason = LeaveReason::kLeft, const std::string& reasonmsg = "",
                    std::int64_t sid = 1);
  /// Moves a simulated client by itself (notifyclientmoved, reason 0).
  void MoveClient(std::int64_t clid, std::int64_t cid, std::int64_t sid = 1);
  /// The client says `text` to the server, its channel, or one client (`target_clid`; 0 sends
  /// it privately to every query session on the virtual server).
  void ClientSays(std::int64_t clid, TextTarget target, const std::string& text, std::int64_t target_clid = 0,
                  std::int64_t sid = 1);
  /// The client uses a privilege key (notifytokenused); raises std::invalid_argument for an
  /// unknown key.
  void UseToken(std::int64_t clid, const std::string& token, std::int64_t sid = 1);
  /// The client starts or stops talking: notifytalkstatuschange to the sessions of the desktop
  /// client's dialect registered for handler `sid`.
  void SetTalking(std::int64_t clid, bool talking, std::int64_t sid = 1);
  /// The client id of a connected client with this nickname, or -1.
  std::int64_t FindClient(const std::string& nickname, std::int64_t sid = 1) const;
  /// Every chat message query sessions have sent since the server was made, in order (Restart
  /// keeps them): what the simulated clients were told.
  std::vector<SentText> SentTexts() const;
  ///@}

  /// @name Connections and state
  ///@{

  /// Query sessions currently connected (ServeStream's included).
  std::size_t SessionCount() const;
  /// Drops every query connection and file transfer, and resets the state to the initial
  /// one; keeps listening.
  void Restart();
  ///@}

  /// @name Driving language
  /// One command per line, as `ts3-sim-server` reads them from standard input or a script:
  /// join NICK [CID], leave NICK [REASON TEXT], timeout NICK, move NICK CID,
  /// say NICK server|channel|private[:CLID] TEXT, burst N [PREFIX] [CID], token NICK KEY,
  /// talk NICK [off],
  /// server SID, restart, sleep MS, quit. Empty lines and lines starting with "#" do nothing.
  ///@{

  /// Runs one line; returns false for `quit`. Raises std::invalid_argument for a bad line.
  bool RunScriptLine(std::string_view line);
  /// The language's description, for a usage text.
  static const char* ScriptHelp();
  ///@}

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmoran::sim
