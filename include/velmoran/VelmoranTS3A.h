/// @file VelmoranTS3A.h
/// @brief The query client TVelmoranTS3: the one header a user includes.
///
/// One TVelmoranTS3 object holds one TCP connection. Every command method sends one command
/// line, reads the reply up to its error line, raises TTS3Error for an error reply and fills
/// the caller's response record. Records are plain structs owned by the caller; methods never
/// clear them, and an array that a call does not request keeps what it held.
///
/// @code
///   velmoran::TVelmoranTS3 ts3("127.0.0.1", 10011, false);
///   ts3.Login("serveradmin", password);
///   ts3.Use(1, false);
///   velmoran::TWhoAmIResponse me;
///   ts3.WhoAmI(me);
/// @endcode
///
/// Text is UTF-8 throughout. Reading a key the reply lacks never raises: integers read -1,
/// texts empty, Booleans false, floats -1.0 (see text.h for the exact rules). The records are
/// in records.h, the exceptions in errors.h, server events in events.h, the options structs of
/// the list commands in command_options.h and the row walker of list records in rows.h; this
/// header includes them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_options.h"
#include "errors.h"
#include "events.h"
#include "export.h"
#include "flood.h"
#include "records.h"
#include "rows.h"
#include "text.h"
#include "transport.h"

/// Everything of the library.
namespace velmoran {

namespace detail {
class Connection;
struct ExchangeLimits;
}  // namespace detail

/// Holds a TVelmoranTS3 object's connection for the thread that took it (TVelmoranTS3::Lock):
/// calls from other threads wait until it is released, calls from this thread go on. Movable,
/// not copyable; released when destroyed.
class VELMORAN_API TConnectionLock {
 public:
  /// Holds nothing.
  TConnectionLock() = default;
  /// Takes the lock of `connection` (TVelmoranTS3::Lock makes one).
  explicit TConnectionLock(detail::Connection& connection);
  /// Holds the lock of `connection`, which this thread has taken already (TVelmoranTS3::TryLock).
  TConnectionLock(detail::Connection& connection, bool adopt);
  /// Takes over what `other` holds.
  TConnectionLock(TConnectionLock&& other) noexcept;
  /// Releases what this holds and takes over what `other` holds.
  TConnectionLock& operator=(TConnectionLock&& other) noexcept;
  /// Not copyable: one holder per lock.
  TConnectionLock(const TConnectionLock&) = delete;
  /// Not copyable: one holder per lock.
  TConnectionLock& operator=(const TConnectionLock&) = delete;
  /// Releases the lock.
  ~TConnectionLock();
  /// Releases the lock now; nothing happens when none is held.
  void unlock();
  /// Whether this holds a lock.
  bool owns_lock() const noexcept { return connection_ != nullptr; }

 private:
  detail::Connection* connection_ = nullptr;
};

/// How a connection made from a transport keeps its traffic log.
struct TConnectionOptions {
  bool log_traffic = false;  ///< write the traffic log (see TVelmoranTS3::TVelmoranTS3)
  std::string log_path;      ///< where; empty: VelmoranTS3.log beside the running program
};

/// @addtogroup ftmove
/// @{

/// Called as a file transfer goes on: `done` bytes of the file are in place (counting those a
/// resumed transfer started from), out of `total`. Return false to cancel the transfer.
using TFtProgressFunction = std::function<bool(std::int64_t done, std::int64_t total)>;

/// Gives the bytes of a file to upload: stores up to `size` bytes of the file, starting at
/// byte `position`, at `buffer` and returns how many it stored. Called with consecutive
/// positions, from where the transfer starts (the server's `seekpos`) to the end; returning 0
/// before the end fails the transfer, and an exception ends it and passes through.
using TFtReadFunction = std::function<std::size_t(std::int64_t position, char* buffer, std::size_t size)>;

/// Takes the bytes of a downloaded file in order: `bytes` are the file's bytes from `position`
/// on. An exception ends the transfer and passes through.
using TFtWriteFunction = std::function<void(std::int64_t position, std::string_view bytes)>;

/// How a file transfer runs (TVelmoranTS3::FtUploadFile, FtDownloadFile, FtUpload, FtDownload).
struct TFileTransferOptions {
  /// Upload: replace a file of that name on the server (`overwrite=1`). Download to a file:
  /// replace an existing local file; without it (and without `resume`) an existing local file
  /// fails the call before anything is sent.
  bool overwrite = false;
  /// Continue a transfer that stopped. Upload: asks the server (`resume=1`), which answers with
  /// the position it has, and only the rest is sent. Download to a file: the local file's bytes
  /// are taken as the start of the server's file and only the rest is fetched (the finished
  /// file still replaces the local one in one step). The stream and callback downloads take
  /// their start as a parameter instead.
  bool resume = false;
  /// Called once at the start and after every piece that moved; may cancel by returning false.
  TFtProgressFunction progress;
  /// Time to make the data connection, in ms.
  int connect_timeout_ms = 5000;
  /// Time a read or write on the data connection may go without moving a byte, in ms; 0 or
  /// less: no limit. Also the time the server has to close the connection after the last byte:
  /// an upload that sees no close fails, a download that has every byte ends after it.
  int io_timeout_ms = 30000;
  /// Time the whole transfer may take, in ms, from the initiation command to the last byte; 0
  /// or less: no limit (the default). A server that keeps a transfer alive with a byte now and
  /// then never trips io_timeout_ms; this ends it. Checked whenever the data connection is
  /// waited on and between the pieces an upload writes (64 KiB each).
  int total_timeout_ms = 0;
  /// Least average speed of the data connection, in bytes per second, over each stretch of
  /// rate_window_ms from its start; 0: no minimum (the default). The last stretch of a transfer
  /// counts only when it is complete.
  std::int64_t min_bytes_per_second = 0;
  /// The stretch min_bytes_per_second is measured over, in ms; below 1000 counts as 1000.
  int rate_window_ms = 10000;
  /// Download to a file: the finished file is readable and writable by its owner only (0600; on
  /// Windows an owner-only ACL), new or replaced. Without it a new file gets the usual mode of a
  /// new file (0666 less the process's umask; on Windows the folder's permissions) and a
  /// replaced file keeps its mode.
  bool owner_only = false;
  /// Host of the data connection; empty: the address the query connection is connected to
  /// (TTransport::PeerAddress), so that the name is not looked up a second time.
  /// Needed when the query runs over a transport without one (pipes to an `ssh` command).
  std::string host;
  /// Port of the data connection; 0: the port of the initiation reply. With `host`, for a
  /// tunnel that forwards the file-transfer port.
  std::uint16_t port = 0;
  /// The client's id for the transfer (`clientftfid`); 0: the next of the library's own count.
  std::uint16_t clientftfid = 0;
};

/// What a finished file transfer moved.
struct TFileTransferResult {
  std::int64_t clientftfid = 0;  ///< the transfer's client id
  std::int64_t serverftfid = 0;  ///< the server's transfer id; -1 when the reply had none
  std::int64_t seekpos = 0;      ///< where the transfer started: bytes that were in place before
  std::int64_t size = 0;         ///< the file's size in bytes
  std::int64_t transferred = 0;  ///< bytes that moved over the data connection (size - seekpos)
};

/// @}

/// The query client: one object, one TCP connection to a query port (a server's, or the
/// desktop client's on localhost port 25639).
///
/// @code
///   velmoran::TVelmoranTS3 ts3("127.0.0.1", 10011, false);
///   ts3.Login("serveradmin", password);
///   ts3.Use(1, false);
///   velmoran::TClientListResponse clients;
///   ts3.ClientList({.uid = true}, clients);
///   for (const velmoran::TRow row : velmoran::EachRow(clients))
///     std::cout << row.At(clients.client_nickname) << ' ' << row.At(clients.client_unique_identifier) << '\n';
///   ts3.SendTextMessage(3, 0, "Maintenance at 22:00");  // 3: the whole virtual server
/// @endcode
///
/// ### The command families
/// Each page lists a family's methods with their records.
/// - @ref login "Login and connection": Login, Auth, Use, WhoAmI, Version, Quit
/// - @ref instance "Server instance": HostInfo, InstanceInfo, InstanceEdit, BindingList
/// - @ref servers "Virtual server list and lifecycle": ServerList, ServerCreate, ServerStart, ServerStop
/// - @ref serverinfo "Virtual server information": ServerInfo and its three smaller forms
/// - @ref serversettings "Virtual server settings": ServerEdit, temporary passwords, snapshots
/// - @ref messages "Text messages and server log": SendTextMessage, GM, LogView, LogAdd
/// - @ref clients "Clients": ClientList, ClientInfo, ClientMove, ClientKick, ClientPoke
/// - @ref clientdb "Client database": ClientDBList, ClientDBFind, ClientGetIDs
/// - @ref channels "Channels": ChannelList, ChannelInfo, ChannelCreate, ChannelEdit
/// - @ref servergroups "Server groups": ServerGroupList, members, permissions
/// - @ref channelgroups "Channel groups": ChannelGroupList, members, permissions
/// - @ref permissions "Channel and client permissions"
/// - @ref permcatalogue "Permission catalogue": PermissionList, PermGet, PermFind, PermOverview
/// - @ref privilegekeys "Privilege keys", @ref offlinemessages "Offline messages",
///   @ref moderation "Complaints and bans"
/// - @ref ftinit "File transfer initiation", @ref ftfiles "Files and running transfers",
///   @ref ftmove "Moving files"
/// - @ref custom "Custom properties and plugin commands", @ref clientquery "Client query port only"
/// - @ref options "Options structs" (named flags instead of rows of Booleans) and
///   @ref rows "Walking list rows"
/// - @ref core "Core plumbing": SendCommand, the getters, FormatParam, CheckError: what every
///   command is built on, for overriding and for commands the class lacks
/// - @ref clientport "The desktop client's everyday commands": CurrentSCHandlerID, UseSCHandler,
///   ClientWhoAmI, ClientVariable, muting
///
/// ### How a command method works
/// It builds one command line: the command word, which is the method's name in lower case
/// unless the method says otherwise (ClientDBList sends `clientdblist`); then one `key=value`
/// pair per parameter, keyed like the parameter and in parameter order, the value escaped
/// (FormatParam), numbers in decimal and Booleans as `1` or `0`; then an option word such as
/// `-uid` for each Boolean option that is true, in parameter order. Records and other non-const references
/// are results and are not sent. It sends the line, waits for the reply, checks the error line
/// (CheckError), and only then fills what you passed (Version is the one exception).
///
/// ### How records are filled
/// - A single-object reply sets every field of its record, whether the reply holds the key or not.
/// - A list reply is cut into rows at "|"; every column the call fills is resized to the number
///   of rows, element i of each column belonging to row i. Columns of options that were not
///   requested are neither resized nor written: they keep what they held.
/// - Records are never cleared. A key the reply lacks reads -1 (integers), empty (texts), false
///   (Booleans, which are true only for 1) or -1.0 (floats); 8- and 16-bit fields keep the low
///   bits of the number, so a missing one reads 255 or 65535.
/// - RowCount, EachRow and TRow::At (rows.h) walk a list record's rows without indexing past the
///   end of a column that was not filled.
///
/// ### What a command method raises
/// - TTS3Error: the error line has an id above 0 (id 1281, an empty result, passes when
///   IgnoreEmptyResult is set). Records and output parameters are left as they were, and the
///   connection stays usable.
/// - TTimeoutError: no complete reply within the read time-out (5 s, see SetTimeout) or within
///   MaxReplyTime in all, or the connection is lost or already closed (after Quit,
///   FreeConnection or an earlier time-out); its Reason says which. The connection is closed
///   for good: reconnect with a new object.
/// - TMalformedReplyError, a TTS3Error with id -1: the reply ended without a readable error line.
/// - TSocketError: writing the line failed; the connection is closed too.
/// - TReplyTooLargeError: the reply outgrew MaxReplySize; the connection is closed.
/// - TLogFileError: the traffic log could not be written.
/// - std::invalid_argument: input that would break the command line (a property name that is
///   not a plain word, arrays of unequal length, CR or LF in text sent as it stands), found
///   before anything is sent.
/// - TConvertError: a float with a malformed fraction, or a server group id that is no
///   number; the record is then filled up to that point.
///
/// ### Threads
/// One object may be shared between threads with no lock of your own: every method call is
/// atomic (sending, waiting, checking, naming a missing permission and filling the record), so
/// calls from other threads wait for it and every thread gets its own command's result.
/// Several calls that must go together (SendCommand, then LastDataLine) hold Lock() around
/// them. Change the settings only between calls.
///
/// Events: one thread may wait in WaitForEvent while others run commands on the same object.
/// The waiting thread holds the connection only while it takes in bytes that have arrived, not
/// while it waits for them, so a command from another thread starts at once; while a command
/// runs, the notifications that arrive with its reply go to the queue and wake the waiting
/// thread. Several threads may wait at once: each event goes to one of them. A handler may
/// call commands on the object it got the event from. (A transport of your own that does not
/// implement TTransport::WaitReadable makes the waiting thread hold the connection for slices
/// of 20 ms; so does TCP on Windows.) Destroying the object wakes the threads waiting on it
/// (they get no event) and waits until they have left.
///
/// ### Overriding
/// Every method is virtual. Commands format values through FormatParam and Escape and read
/// replies through the getters, and the overloads that fill in missing arguments (one
/// permission, no password, no filter) and the forms that take an options struct call their
/// full form, so an override of those serves every command that uses them. A subclass that
/// overrides one form of a name hides the others (C++ name hiding): `using
/// TVelmoranTS3::ClientList;` in the subclass makes `ClientList({.uid = true}, r)` callable on it again. Replies are
/// decoded through DecodeUTF8 and values unescaped through Unescape, so overriding those
/// changes how every reply is read.
class VELMORAN_API TVelmoranTS3 {
 public:
  /// @name Construction
  ///@{

  /// Connects before it returns (5 s connect time-out). An IPv6 address, bracketed ("[::1]") or
  /// bare ("::1"), connects over IPv6; any other host is resolved over IPv4. With `log_traffic`,
  /// VelmoranTS3.log is created (or truncated) beside the running program first: the raw bytes
  /// in both directions, credentials masked, readable by its owner only.
  /// @throws TSocketError when the host cannot be resolved or connected to.
  /// @throws TLogFileError when the log cannot be created (before any connection attempt), also
  ///         when its name holds anything but a plain file of the effective user with no other
  ///         name (a FIFO, a link, another user's file), or when another process is writing it.
  TVelmoranTS3(std::string host, std::uint16_t port, bool log_traffic);
  /// Runs the client over a stream that is already open: ConnectTcp, AdoptSocket, AdoptPipes,
  /// or a TTransport of your own. Nothing is sent; a greeting the peer sends becomes the start
  /// of the first reply, as on TCP.
  /// @throws TLogFileError when the log is asked for and cannot be created.
  explicit TVelmoranTS3(std::unique_ptr<TTransport> transport, const TConnectionOptions& options = {});
  /// Closes the socket and the log; sends nothing (see Quit).
  virtual ~TVelmoranTS3();
  /// Not copyable: one object is one connection.
  TVelmoranTS3(const TVelmoranTS3&) = delete;
  /// Not copyable: one object is one connection.
  TVelmoranTS3& operator=(const TVelmoranTS3&) = delete;
  ///@}

  /// @name Settings
  /// Public data; change them only between commands.
  ///@{
  std::int32_t SnapshotTimeout = 0;                   ///< ms read time-out for snapshot commands that ask for it; 0: none
  bool ResolvePermissionNames = true;                 ///< let CheckError ask the server for a missing permission's name
  bool IgnoreEmptyResult = false;                     ///< accept error id 1281 (empty result) as success
  std::int32_t MinCommandInterval = 0;                ///< ms between the starts of two command lines
  /// Keeps under the server's flood limit (flood.h): at most `commands` lines per `window`,
  /// and with `retry` one more try after a "flooding" refusal, once the wait it asks for has
  /// passed (the calling thread sleeps, holding the connection). Off by default.
  TFloodPolicy Flood;
  std::size_t MaxReplySize = std::size_t{256} << 20;  ///< bytes; a longer reply fails and closes; 0: no limit
  /// ms for a whole reply, however it trickles in; a slower one fails like a time-out and
  /// closes; 0: no limit. Applies only while a read time-out is on (SetTimeout above 0): a
  /// caller who asked for no limit gets none.
  std::int32_t MaxReplyTime = 60000;
  /// Notifications the event queue holds at most; more are dropped and counted (LostEvents,
  /// TNotification::lost_before). 0: no limit.
  std::size_t MaxQueuedEvents = 10000;
  /// Bytes of the notifications the event queue holds at most; more are dropped and counted
  /// like those beyond MaxQueuedEvents. 0: no limit.
  std::size_t MaxQueuedEventBytes = std::size_t{64} << 20;
  /// Bytes of one notification line once events are queued; a longer one is dropped as it
  /// arrives (never held whole) and counted. 0: no limit.
  std::size_t MaxEventSize = std::size_t{1} << 20;
  /// ms: WaitForEvent and PollEvent send a keep-alive when nothing has been sent for this long,
  /// so that the server does not drop an idle connection: a `whoami` whose reply the waiting
  /// thread reads itself (never a stray reply for the next command); 0: never.
  std::int32_t EventKeepAliveInterval = 60000;
  /// What LogCallback is told about.
  enum class TLogKind {
    kSent,        ///< a command line as sent, credentials masked
    kReceived,    ///< bytes as received, credentials masked (a value cut between two reads is held back until it ends)
    kDiagnostic,  ///< a line in English about the connection: lost, reconnecting, reconnected
  };
  /// Told about the connection's traffic and diagnostics, credentials masked as in the traffic
  /// log, on the thread that sends or reads at that moment. It must not call this object; an
  /// exception from it is ignored. Empty: nothing is told.
  std::function<void(TLogKind kind, std::string_view text)> LogCallback;
  /// Called once a reconnection has logged in, selected the server and registered again, and
  /// before the `reconnected` mark is queued, on the thread that reconnected: restore a
  /// nickname or a channel here (commands may be called on `object`). An exception from it is
  /// told to LogCallback and does not undo the reconnection.
  std::function<void(TVelmoranTS3& object)> OnReconnected;
  ///@}

  /// @addtogroup core
  /// @{

  /// Holds the connection for this thread: calls from other threads wait until the lock is
  /// released. Every method holds it for its whole call; hold it yourself to make several
  /// calls one unit, such as SendCommand followed by reading LastDataLine or ReplyLines.
  [[nodiscard]] TConnectionLock Lock();
  /// Lock without waiting: the lock holds nothing (owns_lock() is false) while another thread
  /// holds the connection.
  [[nodiscard]] TConnectionLock TryLock();
  /// Every line of the last reply, decoded, the error line last: lines that arrived unasked
  /// (a greeting, a notification) come first. Valid until the next command.
  const std::vector<std::string>& ReplyLines() const;

  /// Closes the socket and the log after a running exchange; the object stays valid, and
  /// later commands fail at once (TTimeoutError).
  virtual void FreeConnection();
  /// The reply's data line: the last line before the error line that is not a notification
  /// (a line whose first word starts with "notify"); empty when there is none. A greeting
  /// comes before a reply's own lines, so this still finds the data line. Every reader of a
  /// reply (the short getters, the list and record fillers) reads it through this method.
  /// A copy: the next command, from any thread, replaces the reply.
  virtual std::string LastDataLine() const;
  /// Writes one line and, when `wait_for_reply`, reads its reply up to its error line; with
  /// `append_terminator` the line ends in LF CR. Raises std::invalid_argument when `command`
  /// holds CR, LF or NUL; anything else goes out as it stands. On a closed connection a waiting command raises TTimeoutError and one that
  /// does not wait does nothing. A time-out or failed write closes the connection (TTimeoutError,
  /// TSocketError). Waits while another thread's exchange runs; honours MinCommandInterval. A
  /// line that waits for nothing leaves the name of the last command (for CheckError) alone.
  /// The line goes out as it stands: escape values with FormatParam or Escape.
  virtual void SendCommand(const std::string& command, bool wait_for_reply, bool append_terminator);
  /// The reverse of Escape (velmoran::Unescape); every value read from a reply goes through it.
  virtual std::string Unescape(std::string_view text) const;
  /// Decodes a reply's raw bytes leniently (velmoran::DecodeUTF8); every reply goes through it.
  virtual std::string DecodeUTF8(std::string_view raw) const;
  /// " " + name + "=" + Escape(value): the name goes out as it stands.
  virtual std::string FormatParam(std::string_view name, std::string_view value) const;
  /// The unescaped value of `key` in `line`; empty when absent (velmoran::GetStringFrom).
  virtual std::string GetStringFrom(std::string_view key, std::string_view line) const;
  /// GetStringFrom on LastDataLine.
  virtual std::string GetString(std::string_view key) const;
  /// The integer value of `key` in `line`: -1 when absent, -3 or 0 when not a number
  /// (velmoran::GetInt64From).
  virtual std::int64_t GetInt64From(std::string_view key, std::string_view line) const;
  /// GetInt64From on LastDataLine.
  virtual std::int64_t GetInt64(std::string_view key) const;
  /// The unsigned value of `key` in `line`, up to 2^64-1; 0 when absent or not all digits
  /// (velmoran::GetUnsignedFrom).
  virtual std::uint64_t GetUnsignedFrom(std::string_view key, std::string_view line) const;
  /// GetUnsignedFrom on LastDataLine.
  virtual std::uint64_t GetUnsigned(std::string_view key) const;
  /// The decimal value of `key` in `line`: -1.0 when absent, -2.0 when no "=" follows the key;
  /// TConvertError for a malformed fraction (velmoran::GetFloatFrom).
  virtual double GetFloatFrom(std::string_view key, std::string_view line) const;
  /// GetFloatFrom on LastDataLine.
  virtual double GetFloat(std::string_view key) const;
  /// Fills `error` from the last reply's error line and raises TTS3Error for an id above 0
  /// (1281 passes with IgnoreEmptyResult). With ResolvePermissionNames and a `failed_permid`
  /// above 0 it first names the permission with PermGet, an ordinary command with the read
  /// time-out: afterwards LastDataLine holds that reply. Raises TMalformedReplyError
  /// when the last line is no error line or its id is missing, not a number or negative, and
  /// std::out_of_range when no reply has been read yet.
  virtual void CheckError(TError& error);
  /// Fills `error` from the data line and raises TTS3FtInitError when it carries a status >= 0.
  virtual void CheckFtInitError(TFtInitError& error);
  /// Read time-out per wait for data; 0 or less: no limit. 5000 ms after construction and
  /// after every snapshot command.
  virtual void SetTimeout(std::int32_t milliseconds);
  /// Fills `response` from the last reply (see TGenericPermListResponse); sends nothing.
  virtual void ParsePermList(bool by_permsid, TGenericPermListResponse& response);
  /// command + FormatParam(name, value): send, wait, check. Property names must be plain
  /// words (no blank, control character, "=", "|" or "\"): std::invalid_argument otherwise.
  virtual void ExecuteWithParam(const std::string& command, const std::string& name, const std::string& value);
  /// As above for each pair; names and values must have the same length (std::invalid_argument).
  /// Empty arrays send `command` alone.
  virtual void ExecuteWithParams(const std::string& command, const std::vector<std::string>& names,
                                 const std::vector<std::string>& values);
  /// Sends the bare line terminator (LF CR) and waits for nothing. It cannot tell a dead
  /// connection (on a closed one it does nothing); anything the server answers becomes part
  /// of the next reply, so with a server or proxy that answers blank lines every later call
  /// would read the previous call's reply: use WhoAmI there. A command with a reply, such as
  /// WhoAmI, also shows a lost connection.
  virtual void SendKeepAlive();
  /// Backslash escapes for a value that is sent (velmoran::Escape); every value goes through it.
  virtual std::string Escape(std::string_view text) const;
  /// @}

  /// @addtogroup login
  /// @{

  /// @name Login and connection
  /// Who the connection acts as. The server keeps the login and the selected virtual server
  /// for the connection; the object keeps no state of its own.
  ///@{

  /// Authenticates on the desktop client's query port with its API key (`auth apikey=...`).
  virtual void Auth(const std::string& apikey);
  /// Sends `quit` without waiting; never raises. The server closes the connection, and later
  /// commands on this object fail at once (TTimeoutError).
  virtual void Quit();
  /// Logs in on a server's query port with query credentials; the password is masked in the
  /// traffic log.
  virtual void Login(const std::string& client_login_name, const std::string& client_login_password);
  /// Drops the login (`logout`).
  virtual void Logout();
  /// The server's version, build number and platform. Reads the record before checking the
  /// reply, so a failure may leave defaults in it.
  virtual void Version(TVersionResponse& response);
  ///@}
  /// @}

  /// @addtogroup instance
  /// @{

  /// @name Server instance
  /// The instance as a whole, not one virtual server.
  ///@{

  /// The instance's uptime, time stamp, totals over all virtual servers and traffic counters.
  virtual void HostInfo(THostInfoResponse& response);
  /// The instance settings (`instanceinfo`).
  virtual void InstanceInfo(TInstanceInfoResponse& response);
  /// `instanceedit` with one property: the name as it stands (a plain word, else
  /// std::invalid_argument), the value escaped. Numbers go as decimal text.
  virtual void InstanceEdit(const std::string& name, const std::string& value);
  /// Several properties in one line, in array order; the arrays must be of equal length.
  virtual void InstanceEdit(const std::vector<std::string>& names, const std::vector<std::string>& values);
  /// The addresses the instance is bound to, one row each.
  virtual void BindingList(TBindingListResponse& response);
  ///@}
  /// @}

  /// @addtogroup login
  /// @{

  /// @name Selecting a virtual server
  /// Later commands work on the selected virtual server.
  ///@{

  /// Selects virtual server `sid` (`use sid=N`); `with_virtual` adds `-virtual`. Options form:
  /// Use(std::int64_t, const TUseOptions&).
  virtual void Use(std::int64_t sid, bool with_virtual);
  /// Selects the virtual server on voice port `port` (`use port=N`); `with_virtual` adds `-virtual`.
  virtual void UseByPort(std::uint16_t port, bool with_virtual);
  ///@}
  /// @}

  /// @addtogroup servers
  /// @{

  /// @name Virtual server list and lifecycle
  ///@{

  /// The virtual servers, one row each: `serverlist` with the option words `-uid`, `-all`,
  /// `-short`, `-onlyoffline` for the flags that are set. With `short_` only the first three
  /// columns are filled; the unique identifier needs `uid` and not `short_`. Options form:
  /// ServerList(const TServerListOptions&, TServerListResponse&).
  virtual void ServerList(bool uid, bool all, bool short_, bool onlyoffline, TServerListResponse& response);
  /// The ids of the virtual servers on voice port `virtualserver_port`, one row each.
  virtual void ServerIDGetByPort(std::uint16_t virtualserver_port, TServerIDGetByPortResponse& response);
  /// Deletes virtual server `sid`.
  virtual void ServerDelete(std::int32_t sid);
  /// Creates a virtual server: `servercreate` with the given properties (names as they stand,
  /// values escaped, arrays of equal length); empty arrays send the bare word. Fills the new
  /// server's id, its port and the privilege key of its admin group.
  virtual void ServerCreate(const std::vector<std::string>& names, const std::vector<std::string>& values,
                            TServerCreateResponse& response);
  /// Starts virtual server `sid`.
  virtual void ServerStart(std::int32_t sid);
  /// Stops virtual server `sid`.
  virtual void ServerStop(std::int32_t sid);
  /// Stops the whole server process.
  virtual void ServerProcessStop();
  ///@}
  /// @}

  /// @addtogroup serverinfo
  /// @{

  /// @name Virtual server information
  /// All four send `serverinfo` and differ only in the record they fill; ServerInfo fills
  /// every key, whichever antiflood set the server reports.
  ///@{

  /// Every property and counter of the selected virtual server.
  virtual void ServerInfo(TServerInfoResponse& response);
  /// The same, into the record of a server with the kick/ban antiflood keys.
  virtual void ServerInfoKickBan(TServerInfoKickBanResponse& response);
  /// The same, into the record of a server with the command-stop/IP-ban antiflood keys.
  virtual void ServerInfoCommandStop(TServerInfoCommandStopResponse& response);
  /// The same, into the record of a server with the command-block/IP-block antiflood keys.
  virtual void ServerInfoCommandBlock(TServerInfoCommandBlockResponse& response);
  ///@}
  /// @}

  /// @addtogroup serversettings
  /// @{

  /// @name Virtual server settings and temporary passwords
  /// The selected virtual server.
  ///@{

  /// The selected virtual server's traffic counters (`serverrequestconnectioninfo`).
  virtual void ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response);
  /// Adds the temporary server password `pw`, described by `desc`, valid for `duration`
  /// seconds; a client that connects with it joins channel `tcid`, whose password is `tcpw`.
  /// `duration` and `tcid` are always sent; an empty `tcpw` is left out.
  virtual void ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration,
                                     std::int64_t tcid, const std::string& tcpw);
  /// Deletes the temporary password `pw`.
  virtual void ServerTempPasswordDel(const std::string& pw);
  /// The temporary passwords, one row each.
  virtual void ServerTempPasswordList(TServerTempPasswordListResponse& response);
  /// `serveredit` with one property: the name as it stands (a plain word, else
  /// std::invalid_argument), the value escaped.
  virtual void ServerEdit(const std::string& name, const std::string& value);
  /// Several properties in one line, in array order; the arrays must be of equal length.
  virtual void ServerEdit(const std::vector<std::string>& names, const std::vector<std::string>& values);
  ///@}
  /// @}

  /// @addtogroup servergroups
  /// @{

  /// @name Server groups
  /// A group's `type`: 0 a template group, 1 a regular group, 2 a query group.
  ///@{

  /// The virtual server's server groups, one row each.
  virtual void ServerGroupList(TServerGroupListResponse& response);
  /// Creates server group `name` of `type`; `sgid` receives the new group's id (-1 when the
  /// reply has none).
  virtual void ServerGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& sgid);
  /// Deletes server group `sgid`; with `force` also when it has members. `force` goes out as
  /// `force=1` or `force=0`.
  virtual void ServerGroupDel(std::int64_t sgid, bool force);
  /// Copies `ssgid` onto `tsgid` (0: a new group named `name` of `type`); `sgid` receives the
  /// id the reply names (-1 when none).
  virtual void ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name, std::uint8_t type,
                               std::int64_t& sgid);
  /// Renames server group `sgid` to `name`.
  virtual void ServerGroupRename(std::int64_t sgid, const std::string& name);
  ///@}

  /// @name Server group permissions
  /// Every permission family has four forms: arrays by numeric id, arrays by string id (BySID),
  /// and one permission of each. A batch goes out in one line after the target keys and one
  /// blank: `permid=1 permvalue=5 permnegated=0 permskip=0|permid=2 ...` (BySID: `permsid=`).
  /// Value arrays must be as long as the id array (std::invalid_argument). An empty batch still
  /// sends the command, ending in the blank. Pass it as std::vector<std::int64_t>{}: a bare {}
  /// selects the one-permission form with id 0. The list methods add `-permsid` with
  /// `by_permsid` and fill the id column the request used (see TGenericPermListResponse).
  ///
  /// What each family's add sends per permission: server groups and server-group types
  /// `permvalue`, `permnegated`, `permskip`; clients `permvalue`, `permskip`; channel groups,
  /// channels and clients within a channel `permvalue` only.
  ///@{

  /// The permissions granted to server group `sgid`. Options form:
  /// ServerGroupPermList(std::int64_t, const TPermListOptions&, TGenericPermListResponse&).
  virtual void ServerGroupPermList(std::int64_t sgid, bool by_permsid, TGenericPermListResponse& response);
  /// Grants server group `sgid` the permissions `permid`, each with the value, negated and
  /// skip flag of the same index.
  virtual void ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid,
                                  const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated,
                                  const std::vector<bool>& permskip);
  /// The same by string ids.
  virtual void ServerGroupAddPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid,
                                       const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated,
                                       const std::vector<bool>& permskip);
  /// Grants server group `sgid` one permission.
  virtual void ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue, bool permnegated,
                                  bool permskip);
  /// Grants server group `sgid` one permission, by string id.
  virtual void ServerGroupAddPermBySID(std::int64_t sgid, const std::string& permsid, std::int64_t permvalue,
                                       bool permnegated, bool permskip);
  /// Removes the permissions `permid` from server group `sgid`.
  virtual void ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid);
  /// The same by string ids.
  virtual void ServerGroupDelPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid);
  /// Removes one permission from server group `sgid`.
  virtual void ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid);
  /// Removes one permission from server group `sgid`, by string id.
  virtual void ServerGroupDelPermBySID(std::int64_t sgid, const std::string& permsid);
  ///@}

  /// @name Server group members
  /// Clients are named by their database id (cldbid).
  ///@{

  /// Adds client `cldbid` to server group `sgid`.
  virtual void ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid);
  /// Removes client `cldbid` from server group `sgid`.
  virtual void ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid);
  /// The members of server group `sgid`, one row each. `with_names` adds `-names` and fills the
  /// nickname and identifier columns, which keep what they held without it. Options form:
  /// ServerGroupClientList(std::int64_t, const TServerGroupClientListOptions&, TServerGroupClientListResponse&).
  virtual void ServerGroupClientList(std::int64_t sgid, bool with_names, TServerGroupClientListResponse& response);
  /// The server groups of client `cldbid`, one row each.
  virtual void ServerGroupsByClientID(std::int64_t cldbid, TServerGroupsByClientIDResponse& response);
  ///@}

  /// @name Server group type permissions (auto-permissions)
  /// Permissions by server group type (`sgtype`, sent as 0 to 255) rather than by group, in
  /// the four forms of the server group permissions. There is no list command.
  ///@{

  /// Grants the server groups of type `sgtype` the permissions `permid`, each with the value,
  /// negated and skip flag of the same index.
  virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid,
                                      const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated,
                                      const std::vector<bool>& permskip);
  /// The same by string ids.
  virtual void ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid,
                                           const std::vector<std::int64_t>& permvalue,
                                           const std::vector<bool>& permnegated, const std::vector<bool>& permskip);
  /// Grants the server groups of type `sgtype` one permission.
  virtual void ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid, std::int64_t permvalue,
                                      bool permnegated, bool permskip);
  /// Grants the server groups of type `sgtype` one permission, by string id.
  virtual void ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::string& permsid, std::int64_t permvalue,
                                           bool permnegated, bool permskip);
  /// Removes the permissions `permid` from the server groups of type `sgtype`.
  virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid);
  /// The same by string ids.
  virtual void ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid);
  /// Removes one permission from the server groups of type `sgtype`.
  virtual void ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid);
  /// Removes one permission from the server groups of type `sgtype`, by string id.
  virtual void ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::string& permsid);
  ///@}
  /// @}

  /// @addtogroup serversettings
  /// @{

  /// @name Snapshots
  /// The whole virtual server as one line of text. With `use_snapshot_timeout` the read
  /// time-out is SnapshotTimeout while the command runs (0: no limit); either way it is 5000 ms
  /// afterwards, whatever it was before, also when the command fails.
  ///@{

  /// Takes a snapshot of the selected virtual server: `snapshot` receives the data line as
  /// received, still escaped, to be stored and handed back to ServerSnapshotDeploy unchanged.
  virtual void ServerSnapshotCreate(bool use_snapshot_timeout, std::string& snapshot);
  /// Deploys a snapshot and fills the id and port the reply names. Sends
  /// `serversnapshotdeploy ` followed by `snapshot` as it stands, unescaped; CR or LF in it
  /// raise std::invalid_argument before anything is sent.
  virtual void ServerSnapshotDeploy(const std::string& snapshot, bool use_snapshot_timeout,
                                    TServerSnapshotDeployResponse& response);
  ///@}
  /// @}

  /// @addtogroup messages
  /// @{

  /// @name Text messages and server log
  /// Log levels: 1 error, 2 warning, 3 debug, 4 info.
  ///@{

  /// Sends the text message `msg`. `targetmode` 1: to the client whose clid is `target`;
  /// 2: to the channel this connection's client is in; 3: to the whole virtual server. For 2
  /// and 3 the server takes the channel or server from the connection (send the channel or
  /// server id, or 0). `target` goes out as a full 64-bit number.
  virtual void SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg);
  /// The last `limitcount` entries of the server log, split into time stamp, level, channel
  /// and message: `logview limitcount=N` and nothing else.
  virtual void LogView(std::uint16_t limitcount, TLogViewResponse& response);
  /// The same, filtered by time: `comparator` (one character such as `<` or `>`) is applied
  /// by the server to `timestamp`. A negative `timestamp` leaves `comparator` and `timestamp`
  /// out; 0 or more sends both, the comparator as a one-character value.
  virtual void LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp, TLogViewResponse& response);
  /// `lines` raw log lines from byte position `begin_pos` of the log file, with the position
  /// reached and the file's size in bytes: `logview lines=N reverse=1|0 instance=1|0
  /// begin_pos=N`. `reverse`: read backwards from `begin_pos`, newest first; `instance`: the
  /// instance's log rather than the selected virtual server's.
  virtual void LogView301(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos,
                          TLogView301Response& response);
  /// Writes `logmsg` into the server log at level `loglevel` (1 error, 2 warning, 3 debug, 4 info).
  virtual void LogAdd(std::uint8_t loglevel, const std::string& logmsg);
  /// `gm msg=TEXT`: a message to every virtual server.
  virtual void GM(const std::string& msg);
  ///@}
  /// @}

  /// @addtogroup channels
  /// @{

  /// @name Channels
  ///@{

  /// The channels, one row each: `channellist` with `-topic`, `-flags`, `-voice`, `-limits`,
  /// `-icon`, `-secondsempty` for the flags that are set; fills the always-filled columns and
  /// those of each requested option. Options form:
  /// ChannelList(const TChannelListOptions&, TChannelListResponse&).
  virtual void ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon, bool secondsempty,
                           TChannelListResponse& response);
  /// Every property of channel `cid`.
  virtual void ChannelInfo(std::int64_t cid, TChannelInfoResponse& response);
  /// The channels whose name matches `pattern`, one row each. The `pattern` key is sent even
  /// when the pattern is empty.
  virtual void ChannelFind(const std::string& pattern, TChannelFindResponse& response);
  /// Moves channel `cid` under parent channel `cpid` (0: the top level), at `order` (sent as
  /// the server's channel_order). An `order` of 0 or less is left out.
  virtual void ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order);
  /// Creates a channel: `channelcreate channel_name=TEXT` followed by the given properties
  /// (names as they stand, values escaped, arrays of equal length); `cid` receives the new
  /// channel's id (-1 when the reply has none).
  virtual void ChannelCreate(const std::string& channel_name, const std::vector<std::string>& names,
                             const std::vector<std::string>& values, std::int64_t& cid);
  /// Creates a channel with a name only; the new id is dropped.
  virtual void ChannelCreate(const std::string& channel_name);
  /// Creates a channel with one property; `cid` is not used and the new id is dropped.
  virtual void ChannelCreate(const std::string& channel_name, const std::string& name, const std::string& value,
                             std::int32_t cid);
  /// Deletes channel `cid`; with `force` also when it is not empty. `force` is always sent,
  /// as `force=1` or `force=0`.
  virtual void ChannelDelete(std::int64_t cid, bool force);
  /// `channeledit cid=N` and one property: the name as it stands (a plain word, else
  /// std::invalid_argument), the value escaped.
  virtual void ChannelEdit(std::int64_t cid, const std::string& name, const std::string& value);
  /// Several properties in one line; empty arrays send `channeledit cid=N` alone.
  virtual void ChannelEdit(std::int64_t cid, const std::vector<std::string>& names,
                           const std::vector<std::string>& values);
  ///@}
  /// @}

  /// @addtogroup channelgroups
  /// @{

  /// @name Channel groups
  /// Lists, membership per channel, and the channel group permissions (whose add sends
  /// `permvalue` only; see the server group permissions for the four forms). A group's `type`:
  /// 0 a template group, 1 a regular group, 2 a query group.
  ///@{

  /// The virtual server's channel groups, one row each.
  virtual void ChannelGroupList(TChannelGroupListResponse& response);
  /// Creates channel group `name` of `type`; `cgid` receives the new group's id (-1 when the
  /// reply has none).
  virtual void ChannelGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& cgid);
  /// Deletes channel group `cgid`; with `force` also when it is in use. `force` goes out as
  /// `force=1` or `force=0`.
  virtual void ChannelGroupDel(std::int64_t cgid, bool force);
  /// Copies `scgid` onto `tcgid` (0: a new group named `name` of `type`); `cgid` receives the
  /// id the reply names (-1 when none).
  virtual void ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name, std::uint8_t type,
                                std::int64_t& cgid);
  /// Renames channel group `cgid` to `name`.
  virtual void ChannelGroupRename(std::int64_t cgid, const std::string& name);
  /// Grants channel group `cgid` the permissions `permid` with the values of the same index.
  virtual void ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid,
                                   const std::vector<std::int64_t>& permvalue);
  /// The same by string ids.
  virtual void ChannelGroupAddPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid,
                                        const std::vector<std::int64_t>& permvalue);
  /// Grants channel group `cgid` one permission.
  virtual void ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid, std::int64_t permvalue);
  /// Grants channel group `cgid` one permission, by string id.
  virtual void ChannelGroupAddPermBySID(std::int64_t cgid, const std::string& permsid, std::int64_t permvalue);
  /// The permissions granted to channel group `cgid`. Options form:
  /// ChannelGroupPermList(std::int64_t, const TPermListOptions&, TGenericPermListResponse&).
  virtual void ChannelGroupPermList(std::int64_t cgid, bool by_permsid, TGenericPermListResponse& response);
  /// Removes the permissions `permid` from channel group `cgid`.
  virtual void ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid);
  /// The same by string ids.
  virtual void ChannelGroupDelPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid);
  /// Removes one permission from channel group `cgid`.
  virtual void ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid);
  /// Removes one permission from channel group `cgid`, by string id.
  virtual void ChannelGroupDelPermBySID(std::int64_t cgid, const std::string& permsid);
  /// Which client holds which channel group in which channel, one row each. Filters in the
  /// order `cid`, `cldbid`, `cgid`; a negative one is left out.
  virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                      TChannelGroupClientListResponse& response);
  /// All channel group assignments: the bare word, no filter.
  virtual void ChannelGroupClientList(TChannelGroupClientListResponse& response);
  /// The assignments in channel `cid` of group `cgid`: without the `cldbid` filter.
  virtual void ChannelGroupClientList(std::int64_t cid, std::int64_t cgid, TChannelGroupClientListResponse& response);
  /// The assignments of client `cldbid`: the `cldbid` filter only.
  virtual void ChannelGroupClientList(std::int64_t cldbid, TChannelGroupClientListResponse& response);
  /// Gives client `cldbid` the channel group `cgid` in channel `cid`.
  virtual void SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid);
  ///@}
  /// @}

  /// @addtogroup permissions
  /// @{

  /// @name Channel permissions
  /// The add sends `permvalue` only; see the server group permissions for the four forms.
  ///@{

  /// The permissions granted to channel `cid`. Options form:
  /// ChannelPermList(std::int64_t, const TPermListOptions&, TGenericPermListResponse&).
  virtual void ChannelPermList(std::int64_t cid, bool by_permsid, TGenericPermListResponse& response);
  /// Grants channel `cid` the permissions `permid` with the values of the same index.
  virtual void ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permid,
                              const std::vector<std::int64_t>& permvalue);
  /// The same by string ids.
  virtual void ChannelAddPermBySID(std::int64_t cid, const std::vector<std::string>& permsid,
                                   const std::vector<std::int64_t>& permvalue);
  /// Grants channel `cid` one permission.
  virtual void ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue);
  /// Grants channel `cid` one permission, by string id.
  virtual void ChannelAddPermBySID(std::int64_t cid, const std::string& permsid, std::int64_t permvalue);
  /// Removes the permissions `permid` from channel `cid`.
  virtual void ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permid);
  /// The same by string ids.
  virtual void ChannelDelPermBySID(std::int64_t cid, const std::vector<std::string>& permsid);
  /// Removes one permission from channel `cid`.
  virtual void ChannelDelPerm(std::int64_t cid, std::int64_t permid);
  /// Removes one permission from channel `cid`, by string id.
  virtual void ChannelDelPermBySID(std::int64_t cid, const std::string& permsid);
  ///@}
  /// @}

  /// @addtogroup clients
  /// @{

  /// @name Clients
  /// Connected clients, named by their client id (clid).
  ///@{

  /// The connected clients, one row each: `clientlist` with `-uid`, `-away`, `-voice`, `-times`,
  /// `-groups`, `-info`, `-icon`, `-country`, `-ip`, `-badges` for the flags that are set. Fills
  /// the five fixed columns and those of each requested option; the others keep what they held.
  /// A server group id that is no number raises TConvertError, the columns then sized and
  /// filled up to that row. Options form: ClientList(const TClientListOptions&, TClientListResponse&).
  virtual void ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon, bool country,
                          bool ip, bool badges, TClientListResponse& response);
  /// Every property of connected client `clid`.
  virtual void ClientInfo(std::int64_t clid, TClientInfoResponse& response);
  /// The client whose nickname matches `pattern`; fills the first match only (see
  /// TClientFindResponse).
  virtual void ClientFind(const std::string& pattern, TClientFindResponse& response);
  /// `clientedit clid=N` and one property: the name as it stands (a plain word, else
  /// std::invalid_argument), the value escaped.
  virtual void ClientEdit(std::int64_t clid, const std::string& name, const std::string& value);
  /// Several properties in one line; the arrays must be of equal length.
  virtual void ClientEdit(std::int64_t clid, const std::vector<std::string>& names,
                          const std::vector<std::string>& values);
  ///@}
  /// @}

  /// @addtogroup clientdb
  /// @{

  /// @name Client database
  /// Every client that ever connected, named by its database id (cldbid) or unique
  /// identifier (cluid).
  ///@{

  /// One page of the database: `duration` rows from row `start` (from 0); `with_count` adds
  /// `-count`, and `count` reads -1 without it. Options form:
  /// ClientDBList(std::int64_t, std::int64_t, const TClientDBListOptions&, TClientDBListResponse&).
  virtual void ClientDBList(std::int64_t start, std::int64_t duration, bool with_count,
                            TClientDBListResponse& response);
  /// The database entry of client `cldbid`.
  virtual void ClientDBInfo(std::int64_t cldbid, TClientDBInfoResponse& response);
  /// The database ids whose nickname matches `pattern`, one row each; `uid` adds `-uid`: the
  /// pattern is a unique identifier rather than a nickname. Options form:
  /// ClientDBFind(const std::string&, const TClientDBFindOptions&, TClientDBFindResponse&).
  virtual void ClientDBFind(const std::string& pattern, bool uid, TClientDBFindResponse& response);
  /// `clientdbedit cldbid=N` and one property, as the array form with one pair.
  virtual void ClientDBEdit(std::int64_t cldbid, const std::string& name, const std::string& value);
  /// Several properties in one line; the arrays must be of equal length.
  virtual void ClientDBEdit(std::int64_t cldbid, const std::vector<std::string>& names,
                            const std::vector<std::string>& values);
  /// Deletes client `cldbid` from the database.
  virtual void ClientDBDelete(std::int64_t cldbid);
  /// The connected clients with unique identifier `cluid`, one row each.
  virtual void ClientGetIDs(const std::string& cluid, TClientGetIDsResponse& response);
  /// The database id of unique identifier `cluid`.
  virtual void ClientGetDBIDFromUID(const std::string& cluid, TClientGetDBIDFromUIDResponse& response);
  /// The database id and name of unique identifier `cluid`.
  virtual void ClientGetNameFromUID(const std::string& cluid, TClientGetNameFromUIDResponse& response);
  /// The unique identifier and name of database id `cldbid`.
  virtual void ClientGetNameFromDBID(std::int64_t cldbid, TClientGetNameFromDBIDResponse& response);
  ///@}
  /// @}

  /// @addtogroup clients
  /// @{

  /// @name Client actions
  /// Changing, moving, kicking and poking connected clients, and this connection's own client.
  ///@{

  /// Creates query credentials for this connection's client; `client_login_password` receives
  /// the password the server made (empty when the reply has none).
  virtual void ClientSetServerQueryLogin(const std::string& client_login_name, std::string& client_login_password);
  /// Changes a property of this connection's own client (name as it stands, value escaped).
  virtual void ClientUpdate(const std::string& name, const std::string& value);
  /// Several properties in one line; the arrays must be of equal length.
  virtual void ClientUpdate(const std::vector<std::string>& names, const std::vector<std::string>& values);
  /// Moves the clients `clids` to channel `cid`, whose password is `cpw`:
  /// `clientmove cid=N [cpw=TEXT] clid=1|clid=2`. An empty `cpw` is left out, the client ids
  /// go last (an empty list leaves the line ending in a blank).
  virtual void ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw);
  /// Moves client `clid` to channel `cid`, whose password is `cpw` (empty: left out).
  virtual void ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw);
  /// Kicks the clients `clids`: `reasonid` 4 from their channel (to the default channel),
  /// 5 from the server; `reasonmsg` is the message they see.
  /// `clientkick reasonid=N [reasonmsg=TEXT] clid=1|clid=2`: an empty `reasonmsg` is left out,
  /// the client ids go last.
  virtual void ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid, const std::string& reasonmsg);
  /// Kicks client `clid`: `reasonid` 4 from its channel, 5 from the server.
  virtual void ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg);
  /// Pokes client `clid` with the message `msg`; sends `msg` before `clid`.
  virtual void ClientPoke(std::int64_t clid, const std::string& msg);
  ///@}
  /// @}

  /// @addtogroup permissions
  /// @{

  /// @name Client permissions
  /// Permissions of a client of the database (cldbid). The add sends `permvalue` and `permskip`;
  /// see the server group permissions for the four forms.
  ///@{

  /// The permissions granted to client `cldbid`. Options form:
  /// ClientPermList(std::int64_t, const TPermListOptions&, TGenericPermListResponse&).
  virtual void ClientPermList(std::int64_t cldbid, bool by_permsid, TGenericPermListResponse& response);
  /// Grants client `cldbid` the permissions `permid` with the value and skip flag of the same index.
  virtual void ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                             const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip);
  /// The same by string ids.
  virtual void ClientAddPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid,
                                  const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip);
  /// Grants client `cldbid` one permission.
  virtual void ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue, bool permskip);
  /// Grants client `cldbid` one permission, by string id.
  virtual void ClientAddPermBySID(std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue,
                                  bool permskip);
  /// Removes the permissions `permid` from client `cldbid`.
  virtual void ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid);
  /// The same by string ids.
  virtual void ClientDelPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid);
  /// Removes one permission from client `cldbid`.
  virtual void ClientDelPerm(std::int64_t cldbid, std::int64_t permid);
  /// Removes one permission from client `cldbid`, by string id.
  virtual void ClientDelPermBySID(std::int64_t cldbid, const std::string& permsid);
  ///@}

  /// @name Channel-client permissions
  /// Permissions of one client (cldbid) within one channel (cid); `cid` always goes first. The
  /// add sends `permvalue` only; see the server group permissions for the four forms.
  ///@{

  /// The permissions granted to client `cldbid` in channel `cid`. Options form:
  /// ChannelClientPermList(std::int64_t, std::int64_t, const TPermListOptions&, TGenericPermListResponse&).
  virtual void ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool by_permsid,
                                     TGenericPermListResponse& response);
  /// Grants client `cldbid` in channel `cid` the permissions `permid` with the values of the same index.
  virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                                    const std::vector<std::int64_t>& permvalue);
  /// The same by string ids.
  virtual void ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid,
                                         const std::vector<std::int64_t>& permvalue);
  /// Grants client `cldbid` in channel `cid` one permission.
  virtual void ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue);
  /// Grants client `cldbid` in channel `cid` one permission, by string id.
  virtual void ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                                         std::int64_t permvalue);
  /// Removes the permissions `permid` from client `cldbid` in channel `cid`.
  virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid);
  /// The same by string ids.
  virtual void ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid,
                                         const std::vector<std::string>& permsid);
  /// Removes one permission from client `cldbid` in channel `cid`.
  virtual void ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid);
  /// Removes one permission from client `cldbid` in channel `cid`, by string id.
  virtual void ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid);
  ///@}
  /// @}

  /// @addtogroup permcatalogue
  /// @{

  /// @name Permission catalogue
  /// The server's permissions as such rather than one target's grants. Ids go out as the
  /// id-only batch of the permission commands: `permsid=a|permsid=b` or `permid=1|permid=2`.
  ///@{

  /// Every permission the server knows, one row each; `new_format` sends `-new`, whose reply
  /// begins with the group rows (see TPermissionListResponse). Options form:
  /// PermissionList(const TPermissionListOptions&, TPermissionListResponse&).
  virtual void PermissionList(bool new_format, TPermissionListResponse& response);
  /// The numeric ids of the permissions named by string id: `permidgetbyname ` and the batch;
  /// an empty array sends the word and the blank alone.
  virtual void PermIDGetByName(const std::vector<std::string>& permsid, TPermIDGetByNameResponse& response);
  /// The numeric id of one permission named by string id.
  virtual void PermIDGetByName(const std::string& permsid, TPermIDGetByNameResponse& response);
  /// `permoverview cid=N cldbid=N`, one blank and the batch: the permissions of client
  /// `cldbid` in channel `cid`, as the server sends them.
  virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid,
                            TPermOverviewResponse& response);
  /// The same by string ids.
  virtual void PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid,
                                 TPermOverviewResponse& response);
  /// The overview of one permission of client `cldbid` in channel `cid`.
  virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid,
                            TPermOverviewResponse& response);
  /// The overview of one permission, by string id.
  virtual void PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid,
                                 TPermOverviewResponse& response);
  /// The overview of every permission of client `cldbid` in channel `cid`: sends `permid=0` as
  /// the only entry.
  virtual void PermOverview(std::int64_t cid, std::int64_t cldbid, TPermOverviewResponse& response);
  ///@}

  /// @name Permission lookup
  /// `permget` by numeric or string id. CheckError uses PermGet to name a missing permission.
  ///@{

  /// One permission of the catalogue by numeric id: its string id, id and value.
  virtual void PermGet(std::int64_t permid, TPermGetResponse& response);
  /// One permission of the catalogue by string id: `permget permsid=TEXT`.
  virtual void PermGetBySID(const std::string& permsid, TPermGetResponse& response);
  ///@}

  /// @name Permission search and reset
  ///@{

  /// Where the permissions `permid` are granted, one row per grant: `permfind ` and the batch.
  virtual void PermFind(const std::vector<std::int64_t>& permid, TPermFindResponse& response);
  /// The same by string ids.
  virtual void PermFindBySID(const std::vector<std::string>& permsid, TPermFindResponse& response);
  /// Where one permission is granted.
  virtual void PermFind(std::int64_t permid, TPermFindResponse& response);
  /// Where one permission is granted, by string id.
  virtual void PermFindBySID(const std::string& permsid, TPermFindResponse& response);
  /// Resets every permission to the server's defaults; `token` receives the privilege key
  /// the reply carries (empty when none).
  virtual void PermReset(std::string& token);
  ///@}
  /// @}

  /// @addtogroup privilegekeys
  /// @{

  /// @name Privilege keys
  /// Tokens the server makes; a client that uses one gets the group it names. The Alias
  /// methods further down do exactly the same. Key type 0 names a server group (`tokenid1`),
  /// key type 1 a channel group (`tokenid1`) in a channel (`tokenid2`).
  ///@{

  /// The virtual server's privilege keys, one row each.
  virtual void PrivilegeKeyList(TPrivelegeKeyListResponse& response);
  /// Creates a privilege key. `tokentype` false is key type 0 (a server group `tokenid1`), true
  /// is type 1 (channel group `tokenid1` in channel `tokenid2`). `tokentype` goes out as 1 or 0;
  /// `tokenid2` goes out as 0 for key type 0; empty description and custom set are left out.
  virtual void PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                               const std::string& tokendescription, const std::string& tokencustomset,
                               TPrivilegeKeyAddResponse& response);
  /// Creates a key for server group `tokenid1` (key type 0) through the full PrivilegeKeyAdd;
  /// `response` is written only once the key exists.
  virtual void PrivilegeKeyAdd(std::int64_t tokenid1, const std::string& tokendescription,
                               const std::string& tokencustomset, TPrivilegeKeyAddResponse& response);
  /// Deletes privilege key `token`.
  virtual void PrivilegeKeyDelete(const std::string& token);
  /// Uses privilege key `token` for this connection's client, which gets the group it names.
  virtual void PrivilegeKeyUse(const std::string& token);
  ///@}
  /// @}

  /// @addtogroup offlinemessages
  /// @{

  /// @name Offline messages
  /// Messages stored on the server for a client's unique identifier.
  ///@{

  /// The stored messages, without their bodies, one row each.
  virtual void MessageList(TMessageListResponse& response);
  /// Stores a message for the client with unique identifier `cluid`. Every parameter is sent,
  /// an empty message body too.
  virtual void MessageAdd(const std::string& cluid, const std::string& subject, const std::string& message);
  /// Deletes message `msgid`.
  virtual void MessageDel(std::int64_t msgid);
  /// Message `msgid` with its body.
  virtual void MessageGet(std::int64_t msgid, TMessageGetResponse& response);
  /// Sets the read flag of message `msgid`: `flag=1` (read) or `flag=0`.
  virtual void MessageUpdateFlag(std::int64_t msgid, bool flag);
  ///@}
  /// @}

  /// @addtogroup moderation
  /// @{

  /// @name Complaints and bans
  /// Ban times are in seconds; 0 bans for good.
  ///@{

  /// Complaints about client `tcldbid`, one row each; a negative `tcldbid` sends the bare word:
  /// all complaints.
  virtual void ComplainList(std::int64_t tcldbid, TComplainListResponse& response);
  /// All complaints, one row each.
  virtual void ComplainList(TComplainListResponse& response);
  /// Files a complaint with `message` about client `tcldbid`.
  virtual void ComplainAdd(std::int64_t tcldbid, const std::string& message);
  /// Deletes every complaint about client `tcldbid`.
  virtual void ComplainDelAll(std::int64_t tcldbid);
  /// Deletes the complaint of `fcldbid` about `tcldbid`.
  virtual void ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid);
  /// Bans connected client `clid` for `time` seconds (0: for good), giving `banreason`; the
  /// reason is always sent, empty too. Fills the ids of the ban rules the server made.
  virtual void BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason,
                         TBanClientResponse& response);
  /// The ban rules, one row each; `duration` in seconds, 0 for a permanent ban.
  virtual void BanList(TBanListResponse& response);
  /// Adds a ban rule by address, name or unique identifier for `time` seconds (0: for good):
  /// empty `ip`, `name` and `uid` are left out (all three empty still sends the command, and
  /// the server decides); `time` and `banreason` are always sent. `banid` receives the new
  /// rule's id (-1 when the reply has none).
  virtual void BanAdd(const std::string& ip, const std::string& name, const std::string& uid, std::int64_t time,
                      const std::string& banreason, std::int64_t& banid);
  /// Deletes ban rule `banid`.
  virtual void BanDel(std::int64_t banid);
  /// Deletes every ban rule of the virtual server.
  virtual void BanDelAll();
  ///@}
  /// @}

  /// @addtogroup ftinit
  /// @{

  /// @name File transfer initiation
  /// Announces a transfer and returns its key and port; opening the transfer connection is the
  /// caller's business (or use the Moving files methods). Every parameter is sent (an empty
  /// password as `cpw=`), Booleans as 1 or 0. Besides the usual errors, a reply whose data line
  /// carries a `status` of 0 or more raises TTS3FtInitError and leaves the record untouched.
  ///@{

  /// Announces an upload of `size` bytes as `name` (a path such as "/docs/a.pdf") into the file
  /// area of channel `cid`, whose password is `cpw`; `clientftfid` is the caller's id for the
  /// transfer; `overwrite` replaces a file of that name, `resume` continues a stopped upload.
  virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                            const std::string& cpw, std::int64_t size, bool overwrite, bool resume,
                            TFtInitUploadResponse& response);
  /// The same into a channel without password: sends an empty `cpw`.
  virtual void FtInitUpload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid, std::int64_t size,
                            bool overwrite, bool resume, TFtInitUploadResponse& response);
  /// Announces a download of `name` from the file area of channel `cid`, whose password is
  /// `cpw`, from byte `seekpos` on (0: the whole file).
  virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                              const std::string& cpw, std::int64_t seekpos, TFtInitDownloadResponse& response);
  /// The same from a channel without password: sends an empty `cpw`.
  virtual void FtInitDownload(std::uint16_t clientftfid, const std::string& name, std::int64_t cid,
                              std::int64_t seekpos, TFtInitDownloadResponse& response);
  ///@}
  /// @}

  /// @addtogroup ftfiles
  /// @{

  /// @name Files and running transfers
  /// A channel's files are named by channel id, channel password and path; every parameter is
  /// sent, and the forms without a password send an empty `cpw`.
  ///@{

  /// The running file transfers, one row each; sizes in bytes.
  virtual void FtList(TFtListResponse& response);
  /// The entries of directory `path` (such as "/") in the file area of channel `cid`, one row each.
  virtual void FtGetFileList(std::int64_t cid, const std::string& cpw, const std::string& path,
                             TFtGetFileListResponse& response);
  /// The same in a channel without password: sends an empty `cpw`.
  virtual void FtGetFileList(std::int64_t cid, const std::string& path, TFtGetFileListResponse& response);
  /// Size and time of files in several channels, one row each:
  /// `ftgetfileinfo cid=2 cpw= name=\/x|cid=3 cpw= name=\/y`: one item per channel id, with
  /// the password and name of the same index. The three arrays must be of equal length
  /// (std::invalid_argument); none sends the word and a blank.
  virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& cpws,
                             const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
  /// The same, each item with an empty `cpw`.
  virtual void FtGetFileInfo(const std::vector<std::int64_t>& cids, const std::vector<std::string>& names,
                             TFtGetFileInfoResponse& response);
  /// Several files of one channel: `ftgetfileinfo cid=N cpw=TEXT name=TEXT|name=TEXT`.
  virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names,
                             TFtGetFileInfoResponse& response);
  /// Several files of one channel; sends an empty `cpw`.
  virtual void FtGetFileInfo(std::int64_t cid, const std::vector<std::string>& names, TFtGetFileInfoResponse& response);
  /// One file: the one-item form of the batch.
  virtual void FtGetFileInfo(std::int64_t cid, const std::string& cpw, const std::string& name,
                             TFtGetFileInfoResponse& response);
  /// One file; sends an empty `cpw`.
  virtual void FtGetFileInfo(std::int64_t cid, const std::string& name, TFtGetFileInfoResponse& response);
  /// Stops a running transfer (`serverftfid` from FtList or the initiation reply); with
  /// `delete_` the server also deletes what arrived. It goes out as `delete=1` or `delete=0`.
  virtual void FtStop(std::int64_t serverftfid, bool delete_);
  /// Deletes files of channel `cid`: `ftdeletefile cid=N cpw=TEXT name=TEXT|name=TEXT`; no names
  /// leave the line ending in a blank.
  virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::vector<std::string>& names);
  /// Deletes one file of channel `cid`.
  virtual void FtDeleteFile(std::int64_t cid, const std::string& cpw, const std::string& name);
  /// Deletes files of a channel without password: sends an empty `cpw`.
  virtual void FtDeleteFile(std::int64_t cid, const std::vector<std::string>& names);
  /// Deletes one file of a channel without password: sends an empty `cpw`.
  virtual void FtDeleteFile(std::int64_t cid, const std::string& name);
  /// Creates directory `dirname` (such as "/docs") in the file area of channel `cid`.
  virtual void FtCreateDir(std::int64_t cid, const std::string& cpw, const std::string& dirname);
  /// Renames or moves file `oldname` to `newname` within channel `cid`.
  virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, const std::string& oldname,
                            const std::string& newname);
  /// Moves file `oldname` of channel `cid` to `newname` in channel `tcid`, whose password is
  /// `tcpw`; `tcid` and `tcpw` are always sent, an empty `tcpw` too.
  virtual void FtRenameFile(std::int64_t cid, const std::string& cpw, std::int64_t tcid, const std::string& tcpw,
                            const std::string& oldname, const std::string& newname);
  /// Renames a file within a channel without password: sends an empty `cpw`.
  virtual void FtRenameFile(std::int64_t cid, const std::string& oldname, const std::string& newname);
  /// Moves a file between channels without passwords: sends empty `cpw` and `tcpw`.
  virtual void FtRenameFile(std::int64_t cid, std::int64_t tcid, const std::string& oldname,
                            const std::string& newname);
  ///@}
  /// @}

  /// @addtogroup custom
  /// @{

  /// @name Custom properties
  /// Identifier/value pairs the server stores per client database id.
  ///@{

  /// The clients whose custom property `ident` matches `pattern`, one row each. Both keys are
  /// always sent, an empty pattern too.
  virtual void CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response);
  /// The custom properties of client `cldbid`, one row each.
  virtual void CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response);
  ///@}
  /// @}

  /// @addtogroup login
  /// @{

  /// @name Identity
  ///@{

  /// The connection's own client and the virtual server it works on. A cheap round trip:
  /// unlike SendKeepAlive it shows a lost connection at once (TTimeoutError).
  virtual void WhoAmI(TWhoAmIResponse& response);
  ///@}
  /// @}

  /// @addtogroup privilegekeys
  /// @{

  /// @name Privilege keys (aliases)
  /// The same commands, lines and records as the Privilege keys methods.
  ///@{

  /// Same as PrivilegeKeyList.
  virtual void PrivilegeKeyListAlias(TPrivelegeKeyListResponse& response);
  /// Same as the full PrivilegeKeyAdd: `tokenid2` goes out as 0 for key type 0; empty texts are
  /// left out.
  virtual void PrivilegeKeyAddAlias(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                                    const std::string& tokendescription, const std::string& tokencustomset,
                                    TPrivilegeKeyAddResponse& response);
  /// A key for server group `tokenid1` (key type 0); forwards to the full PrivilegeKeyAdd (not
  /// to the full alias).
  virtual void PrivilegeKeyAddAlias(std::int64_t tokenid1, const std::string& tokendescription,
                                    const std::string& tokencustomset, TPrivilegeKeyAddResponse& response);
  /// Same as PrivilegeKeyDelete.
  virtual void PrivilegeKeyDeleteAlias(const std::string& token);
  /// Same as PrivilegeKeyUse.
  virtual void PrivilegeKeyUseAlias(const std::string& token);
  ///@}
  /// @}

  /// @addtogroup custom
  /// @{

  /// @name Plugin commands
  /// A command with a name and a data text for the plugins of the clients; `targetmode` goes
  /// out as given.
  ///@{

  /// Sends plugin command `name` with `data`: `plugincmd name=TEXT data=TEXT targetmode=N`.
  virtual void PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode);
  /// The same to `target`; the line carries `targetmode` before `target`, unlike the parameters.
  virtual void PluginCmd(const std::string& name, const std::string& data, std::int64_t target,
                         std::uint8_t targetmode);
  ///@}
  /// @}

  /// @addtogroup clientquery
  /// @{

  /// @name Client query port only
  /// Commands of the desktop client's query port. Each sends its word alone
  /// (`dummy_connectfailed`, `dummy_connectionlost`, `dummy_newip`, `connectioninfoautoupdate`,
  /// `setconnectioninfo`, `clientsitereport`, `verifyserverpassword`, `verifychannelpassword`)
  /// and only its error line counts: a port that does not know the command, or wants
  /// parameters for it, raises TTS3Error.
  ///@{

  /// Sends `dummy_connectfailed`.
  virtual void DummyConnectFailed();
  /// Sends `dummy_connectionlost`.
  virtual void DummyConnectionLost();
  /// Sends `dummy_newip`.
  virtual void DummyNewIP();
  /// Sends `connectioninfoautoupdate`.
  virtual void ConnectionInfoAutoUpdate();
  /// Sends `setconnectioninfo`.
  virtual void SetConnectionInfo();
  /// Sends `clientsitereport`.
  virtual void ClientSiteReport();
  /// Sends `verifyserverpassword`, without a password.
  virtual void VerifyServerPassword();
  /// Sends `verifychannelpassword`, without a password.
  virtual void VerifyChannelPassword();
  ///@}
  /// @}

  /// @addtogroup ftmove
  /// @{

  /// @name Moving files
  /// Uploads and downloads over the server's file-transfer port. Each call starts the transfer
  /// with FtInitUpload or FtInitDownload, then opens a TCP connection of its own to the address
  /// the query connection is connected to (or TFileTransferOptions::host) at the port of the
  /// reply (1 to 65535; anything else is refused), sends the
  /// reply's key, and moves the bytes: an upload writes the file from the server's `seekpos` to
  /// its end and counts as done when the server then closes the connection; a download reads
  /// exactly the bytes from its start to the file's `size` (the size of the whole file, also
  /// when resuming) and fails when the server closes early or sends more. The reply's `ip` is
  /// not used: file bytes only ever go to the host you connected the query to.
  ///
  /// The query connection is free while the bytes move (other threads may send commands); the
  /// data connection has no part in the traffic log, and the key is masked there.
  ///
  /// Raises TTS3Error or TTS3FtInitError when the server refuses the transfer, and
  /// TFileTransferError for everything after that, and for a local file that cannot be used,
  /// which is found before anything is sent. When a transfer that the server accepted ends
  /// early (cancel, time-out, a broken or short connection, a local failure) the call sends
  /// `ftstop serverftfid=N delete=0` before it raises, so that the server drops its half of the
  /// transfer and keeps its files; a failure of that command is ignored. An exception from a
  /// callback passes through after the same clean-up.
  ///
  /// What the server sends never names a local path: the caller names every local file. Only a
  /// regular file is read or replaced: a folder, a symbolic link (not followed), a device, a FIFO
  /// or a socket is refused before anything is sent, and files are opened without waiting.
  ///@{

  /// Uploads the local file `local_file` as `name` (a path such as "/docs/a.pdf") into the
  /// file area of channel `cid`. The file's size at the start is the size announced; a file
  /// that shrinks meanwhile fails the transfer.
  virtual TFileTransferResult FtUploadFile(std::int64_t cid, const std::string& cpw, const std::string& name,
                                           const std::filesystem::path& local_file,
                                           const TFileTransferOptions& options = {});
  /// Uploads `size` bytes read from `source`, whose current position stands for the file's
  /// first byte. A resumed upload skips the bytes the server has (seekg, or reading past them
  /// when the stream cannot seek).
  virtual TFileTransferResult FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                       std::istream& source, std::int64_t size,
                                       const TFileTransferOptions& options = {});
  /// Uploads `size` bytes that `read` gives, from the server's `seekpos` on.
  virtual TFileTransferResult FtUpload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                       const TFtReadFunction& read, std::int64_t size,
                                       const TFileTransferOptions& options = {});
  /// Downloads `name` from the file area of channel `cid` into the local file `local_file`.
  /// The bytes go to a new temporary file beside it (a name of its own, created exclusively;
  /// owner-only while it replaces an existing file), which replaces `local_file` in one step
  /// once every byte has arrived and is on the disk. On failure the temporary file is removed
  /// and an earlier `local_file` is left as it was. A replaced file keeps its mode; a new one
  /// gets the usual mode of a new file (0666 less the umask); TFileTransferOptions::owner_only
  /// makes either 0600.
  virtual TFileTransferResult FtDownloadFile(std::int64_t cid, const std::string& cpw, const std::string& name,
                                             const std::filesystem::path& local_file,
                                             const TFileTransferOptions& options = {});
  /// Downloads the bytes of `name` from position `seekpos` (0: the whole file) to its end into
  /// `sink`, in order. On failure `sink` holds what had arrived.
  virtual TFileTransferResult FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                         std::ostream& sink, std::int64_t seekpos = 0,
                                         const TFileTransferOptions& options = {});
  /// Downloads the bytes of `name` from position `seekpos` to its end, handing them to `write`.
  virtual TFileTransferResult FtDownload(std::int64_t cid, const std::string& cpw, const std::string& name,
                                         const TFtWriteFunction& write, std::int64_t seekpos = 0,
                                         const TFileTransferOptions& options = {});
  ///@}

  /// @}

  /// @addtogroup events
  /// @{

  /// @name Events
  /// Registering for server events, and waiting for them (see events.h). Once the object has
  /// registered through one of these methods, notification lines are never part of a reply:
  /// whenever they arrive (before a reply, in the middle of one, or while no command runs) they
  /// go to a queue in arrival order, and WaitForEvent or PollEvent hand them out. Before that,
  /// they fold into the next reply as they always did (never taken for its data line).
  ///@{

  /// `servernotifyregister event=server` and the like; `id` is sent for TServerEvent::kChannel
  /// only (`id=0`: every channel). Remembered for EnableReconnect.
  virtual void ServerNotifyRegister(TServerEvent event, std::int64_t id = 0);
  /// `servernotifyunregister`: drops every server query registration.
  virtual void ServerNotifyUnregister();
  /// `clientnotifyregister schandlerid=N event=NAME` on the desktop client's port: NAME is an
  /// event's name without "notify" (`textmessage`, `clientmoved`) or `any`.
  virtual void ClientNotifyRegister(std::int64_t schandlerid, const std::string& event);
  /// `clientnotifyunregister`: drops every desktop client registration.
  virtual void ClientNotifyUnregister();
  /// The next notification: at once when one is queued, else reading the connection for at
  /// most `timeout` (a command running in another thread reads for it meanwhile). Empty when
  /// none came in time. Sends keep-alives (EventKeepAliveInterval) and, with EnableReconnect,
  /// reconnects while it waits. Queued notifications are handed out before a loss shows.
  /// Starts the queue itself when nothing was registered through this object.
  /// @throws TTimeoutError when the connection is lost or closed and no reconnection is
  ///         enabled, or reconnecting gave up (max_attempts); Reason says what happened.
  /// @throws TTS3Error when a reconnection's login, `use` or registration is refused; the
  ///         object stays closed.
  /// @throws TReplyTooLargeError when unasked lines outgrow MaxReplySize; the connection is closed.
  virtual std::optional<TNotification> WaitForEvent(std::chrono::milliseconds timeout);
  /// WaitForEvent without waiting: a queued notification, or what has arrived already.
  virtual std::optional<TNotification> PollEvent();
  /// Notifications queued and not yet handed out; any thread.
  std::size_t QueuedEvents() const;
  /// Notifications dropped because the queue was full, since construction; any thread.
  std::uint64_t LostEvents() const;
  /// Lets WaitForEvent and PollEvent make a new connection when this one is lost (see
  /// TReconnectPolicy): without it a lost connection raises TTimeoutError and stays closed.
  /// Commands raise TTimeoutError while the connection is down and work again once the
  /// waiting thread has reconnected; what the server sent meanwhile is lost, and the
  /// first event after a reconnection is a TNotification with `reconnected` set. Quit and
  /// FreeConnection end the connection for good.
  /// @throws std::invalid_argument for an object made from a transport when the policy has
  ///         no `connect`, or for delays that are not positive.
  virtual void EnableReconnect(TReconnectPolicy policy);
  /// Back to a lost connection staying closed; forgets the credentials.
  virtual void DisableReconnect();
  /// Successful reconnections so far; any thread.
  std::uint64_t Reconnects() const;
  ///@}
  /// @}

  /// @addtogroup options
  /// @{

  /// @name Options structs
  /// The commands with option words, taking them as named flags (command_options.h) instead of
  /// a row of Booleans: `ts3.ClientList({.uid = true, .groups = true}, clients)`. Each calls the
  /// Boolean form of the same name through its virtual member, so it sends exactly that form's
  /// line and fills the record the same way, and an override of the Boolean form serves both.
  ///@{

  /// The virtual servers, one row each: ServerList with the option words named in `options`.
  virtual void ServerList(const TServerListOptions& options, TServerListResponse& response);
  /// The channels, one row each: ChannelList with the option words named in `options`.
  virtual void ChannelList(const TChannelListOptions& options, TChannelListResponse& response);
  /// The connected clients, one row each: ClientList with the option words named in `options`.
  virtual void ClientList(const TClientListOptions& options, TClientListResponse& response);
  /// The members of server group `sgid`: ServerGroupClientList with `options.names` as `with_names`.
  virtual void ServerGroupClientList(std::int64_t sgid, const TServerGroupClientListOptions& options,
                                     TServerGroupClientListResponse& response);
  /// One page of the client database: ClientDBList with `options.count` as `with_count`.
  virtual void ClientDBList(std::int64_t start, std::int64_t duration, const TClientDBListOptions& options,
                            TClientDBListResponse& response);
  /// Database ids matching `pattern`: ClientDBFind with `options.uid` as `uid`.
  virtual void ClientDBFind(const std::string& pattern, const TClientDBFindOptions& options,
                            TClientDBFindResponse& response);
  /// Every permission the server knows: PermissionList with `options.new_` as `new_format`.
  virtual void PermissionList(const TPermissionListOptions& options, TPermissionListResponse& response);
  /// The permissions of server group `sgid`: ServerGroupPermList with `options.permsid` as `by_permsid`.
  virtual void ServerGroupPermList(std::int64_t sgid, const TPermListOptions& options,
                                   TGenericPermListResponse& response);
  /// The permissions of channel group `cgid`: ChannelGroupPermList with `options.permsid` as `by_permsid`.
  virtual void ChannelGroupPermList(std::int64_t cgid, const TPermListOptions& options,
                                    TGenericPermListResponse& response);
  /// The permissions of channel `cid`: ChannelPermList with `options.permsid` as `by_permsid`.
  virtual void ChannelPermList(std::int64_t cid, const TPermListOptions& options, TGenericPermListResponse& response);
  /// The permissions of client `cldbid`: ClientPermList with `options.permsid` as `by_permsid`.
  virtual void ClientPermList(std::int64_t cldbid, const TPermListOptions& options,
                              TGenericPermListResponse& response);
  /// The permissions of client `cldbid` in channel `cid`: ChannelClientPermList with
  /// `options.permsid` as `by_permsid`.
  virtual void ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, const TPermListOptions& options,
                                     TGenericPermListResponse& response);
  /// Selects virtual server `sid`: Use with `options.virtual_` as `with_virtual`.
  virtual void Use(std::int64_t sid, const TUseOptions& options);
  /// Selects the virtual server on voice port `port`: UseByPort with `options.virtual_` as `with_virtual`.
  virtual void UseByPort(std::uint16_t port, const TUseOptions& options);
  ///@}
  /// @}

  /// @addtogroup core
  /// @{

  /// @name Reading in place
  ///@{
  /// The class's own data line without a copy, valid until the next command (hold Lock() to
  /// keep other threads' commands away meanwhile). Unlike LastDataLine it consults no override.
  std::string_view LastDataLineView() const;
  ///@}
  /// @}

  /// @addtogroup clientport
  /// @{

  /// @name The desktop client's everyday commands
  /// The desktop client's query port (Auth first) talks to one of its server connection
  /// handlers (its server tabs) at a time, the one `selected schandlerid=N` of the greeting or
  /// UseSCHandler named; clientlist, whoami and the commands below act on that one.
  ///@{

  /// The selected handler: `currentschandlerid`, reply `schandlerid=N`.
  virtual std::int64_t CurrentSCHandlerID();
  /// Every handler: `serverconnectionhandlerlist`, one row `schandlerid=N` per handler.
  virtual void ServerConnectionHandlerList(TServerConnectionHandlerListResponse& response);
  /// Selects handler `schandlerid`: `use schandlerid=N`.
  virtual void UseSCHandler(std::int64_t schandlerid);
  /// The desktop client's own client and channel on the selected handler: `whoami`, reply
  /// `clid=N cid=N` (WhoAmI reads a server's reply instead).
  virtual void ClientWhoAmI(TClientWhoAmIResponse& response);
  /// Variables of client `clid`: `clientvariable clid=N NAME...`, reply `clid=N NAME=VALUE...`.
  /// Each name must be a plain key (letters, digits and "_"), so that no caller's text can add
  /// parameters; std::invalid_argument otherwise, or for no names at all, before anything is sent.
  virtual void ClientVariable(std::int64_t clid, const std::vector<std::string>& names,
                              TClientVariableResponse& response);
  /// Mutes client `clid` for this desktop client only: `clientmute clid=N`.
  virtual void ClientMute(std::int64_t clid);
  /// Hears client `clid` again: `clientunmute clid=N`.
  virtual void ClientUnmute(std::int64_t clid);
  /// Mutes or unmutes the own microphone: `clientupdate client_input_muted=1|0`.
  virtual void SetInputMuted(bool muted);
  /// Mutes or unmutes the own speakers: `clientupdate client_output_muted=1|0`.
  virtual void SetOutputMuted(bool muted);
  ///@}
  /// @}

 private:
  // Decodes a reply through DecodeUTF8 and keeps its lines; `first`: the connection's first
  // reply, which its greeting leads.
  void StoreReply(std::string raw, bool first);
  void DecodeReply(std::string& text) const;
  // What an exchange may take, from the settings.
  detail::ExchangeLimits LimitsOf() const;
  // The query connection's peer address (TTransport::PeerAddress), for the data connections of file
  // transfers; empty when there is none.
  std::string PeerHost();
  // Events (events/waiting.cpp).
  void RunRegistration(const std::string& line, bool server);
  // One step of a waiting thread: takes in what has arrived, or waits for it until `until`.
  void WatchOnce(std::chrono::steady_clock::time_point until);
  void Reconnect(std::chrono::steady_clock::time_point until);

  std::unique_ptr<detail::Connection> connection_;
};

}  // namespace velmoran
