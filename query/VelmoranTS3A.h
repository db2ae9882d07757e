// Velmoran: a client for the text query port of TS3 servers and of the TS3 desktop client.
//
// One TVelmoranTS3 object holds one TCP connection. Every command method sends one command
// line, reads the reply up to its error line, raises TTS3Error for an error reply and fills
// the caller's response record. Records are plain structs owned by the caller; methods never
// clear them, and an array that a call does not request keeps what it held.
//
//   velmoran::TVelmoranTS3 ts3("127.0.0.1", 10011, false);
//   ts3.Login("serveradmin", password);
//   ts3.Use(1, false);
//   velmoran::TWhoAmIResponse me;
//   ts3.WhoAmI(me);
//
// Text is UTF-8 throughout. Reading a key the reply lacks never raises: integers read -1,
// texts empty, Booleans false, floats -1.0 (see protocol.h for the exact rules).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "export.h"
#include "protocol.h"

namespace velmoran {

namespace detail {
class TcpClient;
class LogFile;
struct Access;
}  // namespace detail

// ---- Errors ----

// The error line that closes every reply.
struct TError {
  std::int64_t id = 0;
  std::string msg;
  std::string command_name;         // first word of the command that failed
  std::int64_t failed_permid = 0;   // -1 when the line names no permission
  std::string failed_permission;    // "#<id> (<name>)" when the permission could be named
};

// The in-band status of a file-transfer initiation reply.
struct TFtInitError {
  std::int64_t status = 0;
  std::string msg;
  std::int64_t size = 0;
};

// The server refused a command. Error holds the parsed error line.
class VELMORAN_API TTS3Error : public std::runtime_error {
 public:
  explicit TTS3Error(const TError& error);
  TError Error;
};

// No complete reply arrived within the read time-out, or the connection is lost or closed.
class VELMORAN_API TTimeoutError : public std::runtime_error {
 public:
  TTimeoutError();
};

// A file-transfer initiation reply carried a status of 0 or more.
class VELMORAN_API TTS3FtInitError : public std::runtime_error {
 public:
  explicit TTS3FtInitError(const TFtInitError& error);
  TFtInitError Error;
};

// " (<name>?)" for the permissions the library knows by id (1-13, 4353-4359, 4616-4621), else "".
VELMORAN_API std::string BuiltinPermissionName(std::int64_t permid);

// ---- Login and connection ----

struct TVersionResponse {
  std::string version;
  std::int64_t build = 0;
  std::string platform;
};

struct TWhoAmIResponse {
  std::string virtualserver_status;
  std::string virtualserver_unique_identifier;
  std::uint16_t virtualserver_port = 0;
  std::int64_t virtualserver_id = 0;
  std::int64_t client_id = 0;
  std::int64_t client_channel_id = 0;
  std::string client_nickname;
  std::int64_t client_database_id = 0;
  std::string client_login_name;
  std::string client_unique_identifier;
  std::int64_t client_origin_server_id = 0;
};

// ---- Permissions ----

// The reply of every permission-list command. A parse fills permid or permsid (whichever
// the request used) and the three value columns; the other id column is left untouched.
struct TGenericPermListResponse {
  std::vector<std::int64_t> permid;
  std::vector<std::string> permsid;
  std::vector<std::int64_t> permvalue;
  std::vector<bool> permnegated;
  std::vector<bool> permskip;
};

struct TPermGetResponse {
  std::string permsid;
  std::int64_t permid = 0;
  std::int64_t permvalue = 0;
};

// ---- Clients ----

// One entry per client. The first five columns are always filled; the others only when
// their option is requested (named after each field).
struct TClientListResponse {
  std::vector<std::int64_t> clid;
  std::vector<std::int64_t> cid;
  std::vector<std::int64_t> client_database_id;
  std::vector<std::string> client_nickname;
  std::vector<bool> client_type;                       // true for a query client
  std::vector<bool> client_away;                       // away
  std::vector<std::string> client_away_message;        // away
  std::vector<bool> client_flag_talking;               // voice
  std::vector<bool> client_input_muted;                // voice
  std::vector<bool> client_output_muted;               // voice
  std::vector<bool> client_input_hardware;             // voice
  std::vector<bool> client_output_hardware;            // voice
  std::vector<std::int64_t> client_talk_power;         // voice
  std::vector<bool> client_is_talker;                  // voice
  std::vector<bool> client_is_priority_speaker;        // voice
  std::vector<bool> client_is_recording;               // voice
  std::vector<bool> client_is_channel_commander;       // voice
  std::vector<std::string> client_unique_identifier;   // uid
  std::vector<std::vector<std::int64_t>> client_servergroups;       // groups
  std::vector<std::int64_t> client_channel_group_id;                // groups
  std::vector<std::int64_t> client_channel_group_inherited_channel_id;  // groups
  std::vector<std::string> client_version;             // info
  std::vector<std::string> client_platform;            // info
  std::vector<std::int64_t> client_idle_time;          // times
  std::vector<std::int64_t> client_created;            // times
  std::vector<std::int64_t> client_lastconnected;      // times
  std::vector<std::int64_t> client_icon_id;            // icon
  std::vector<std::string> client_country;             // country; at most 2 characters
  std::vector<std::string> connection_client_ip;       // ip
  std::vector<bool> client_badges_overwolf;            // badges: "overwolf=1" inside client_badges
};

// ---- The connection ----

class VELMORAN_API TVelmoranTS3 {
 public:
  // Connects before it returns (5 s connect time-out); a host starting with "[" is a
  // bracketed IPv6 address. With log_traffic, VelmoranTS3.log is created beside the running
  // program first. Raises TSocketError or TLogFileError.
  TVelmoranTS3(std::string host, std::uint16_t port, bool log_traffic);
  virtual ~TVelmoranTS3();
  TVelmoranTS3(const TVelmoranTS3&) = delete;
  TVelmoranTS3& operator=(const TVelmoranTS3&) = delete;

  // Settings; change them only between commands.
  std::int32_t SnapshotTimeout = 0;      // ms read time-out for snapshot commands that ask for it; 0: none
  bool ResolvePermissionNames = true;    // let CheckError ask the server for a missing permission's name
  bool IgnoreEmptyResult = false;        // accept error id 1281 (empty result) as success
  std::int32_t MinCommandInterval = 0;   // ms between the starts of two command lines
  std::size_t MaxReplySize = std::size_t{256} << 20;  // bytes; a longer reply fails and closes; 0: no limit

  // ---- Core ----
  // Closes the socket and the log; the object stays valid, and later commands fail at once.
  virtual void FreeConnection();
  // The reply's second-to-last line (the last is the error line); empty with fewer than two.
  virtual std::string LastDataLine() const;
  // Writes one line and, when asked, reads its reply. The command must not hold CR or LF
  // (std::invalid_argument). On a closed connection a waiting command raises TTimeoutError
  // and one that does not wait does nothing. A time-out or failed write closes the connection.
  virtual void SendCommand(const std::string& command, bool wait_for_reply, bool append_terminator);
  virtual std::string Unescape(std::string_view text) const;
  virtual std::string DecodeUTF8(std::string_view raw) const;
  virtual std::string FormatParam(std::string_view name, std::string_view value) const;
  virtual std::string GetStringFrom(std::string_view key, std::string_view line) const;
  virtual std::string GetString(std::string_view key) const;
  virtual std::int64_t GetInt64From(std::string_view key, std::string_view line) const;
  virtual std::int64_t GetInt64(std::string_view key) const;
  virtual std::uint64_t GetUnsignedFrom(std::string_view key, std::string_view line) const;
  virtual std::uint64_t GetUnsigned(std::string_view key) const;
  virtual double GetFloatFrom(std::string_view key, std::string_view line) const;
  virtual double GetFloat(std::string_view key) const;
  // Fills `error` from the last reply's error line and raises TTS3Error for an id above 0.
  virtual void CheckError(TError& error);
  // Fills `error` from the data line and raises TTS3FtInitError when it carries a status >= 0.
  virtual void CheckFtInitError(TFtInitError& error);
  // Read time-out per wait for data; 0 or less: no limit.
  virtual void SetTimeout(std::int32_t milliseconds);
  // Fills `response` from the last reply (see TGenericPermListResponse).
  virtual void ParsePermList(bool by_permsid, TGenericPermListResponse& response);
  // command + FormatParam(name, value): send, wait, check. Property names must be plain
  // words (no blank, control character, "=", "|" or "\"): std::invalid_argument otherwise.
  virtual void ExecuteWithParam(const std::string& command, const std::string& name, const std::string& value);
  // As above for each pair; names and values must have the same length.
  virtual void ExecuteWithParams(const std::string& command, const std::vector<std::string>& names,
                                 const std::vector<std::string>& values);
  // Sends the bare line terminator and waits for nothing.
  virtual void SendKeepAlive();
  virtual std::string Escape(std::string_view text) const;

  // ---- Login and connection ----
  virtual void Auth(const std::string& apikey);  // desktop client's query port
  // Asks the server to close the connection; never raises. Later commands fail at once.
  virtual void Quit();
  virtual void Login(const std::string& client_login_name, const std::string& client_login_password);
  virtual void Logout();
  // Reads the record before checking the reply, so a failure may leave defaults in it.
  virtual void Version(TVersionResponse& response);
  virtual void Use(std::int64_t sid, bool with_virtual);
  virtual void UseByPort(std::uint16_t port, bool with_virtual);

  // ---- Clients ----
  virtual void ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon,
                          bool country, bool ip, bool badges, TClientListResponse& response);

  // ---- Permissions ----
  virtual void PermGet(std::int64_t permid, TPermGetResponse& response);
  virtual void PermGetBySID(const std::string& permsid, TPermGetResponse& response);

  // ---- Login and connection ----
  virtual void WhoAmI(TWhoAmIResponse& response);

 private:
  friend struct detail::Access;
  void ReadReply();
  void AcquireBusy();
  void ReleaseBusy();
  // Ends a broken exchange so that no later command can read its late reply.
  void Break();
  const std::string& DataLine() const;

  std::unique_ptr<detail::TcpClient> client_;
  std::string raw_reply_;
  std::vector<std::string> reply_lines_;
  std::string last_command_;
  std::unique_ptr<detail::LogFile> log_;
  std::chrono::steady_clock::time_point last_send_time_{};
  bool sent_before_ = false;
  std::atomic<bool> quit_{false};
  std::int32_t timeout_ms_ = 5000;

  std::mutex busy_mutex_;
  std::condition_variable busy_changed_;
  bool busy_ = false;
};

}  // namespace velmoran
