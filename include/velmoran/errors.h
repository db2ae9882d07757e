/// @file errors.h
/// @brief Everything the library raises, and the records the exceptions carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "export.h"

namespace velmoran {

/// @defgroup errors Errors
/// @brief What the library raises, and the records the exceptions carry.
///
/// Command methods raise TTS3Error when the server refuses a command and TTimeoutError when
/// no reply arrives or the connection is gone; the classes at the end cover the layers
/// below (network, conversions, the traffic log). The messages of TTS3Error, TTimeoutError
/// and TTS3FtInitError are German, the texts the desktop client's users know; the records
/// hold everything to build a message of your own, and Describe() says the same in English.
/// @{

/// The error line that closes every reply, as CheckError reads it.
struct TError {
  std::int64_t id = 0;             ///< 0 for success; -1 when the line has no id
  std::string msg;                 ///< the server's message, unescaped
  std::string command_name;        ///< first word of the command that failed
  std::int64_t failed_permid = 0;  ///< -1 when the line names no permission
  /// "#<id> (<name>)" when the permission could be named (see TVelmoranTS3::ResolvePermissionNames),
  /// "#<id> (<name>?)" from the library's own small table, "#<id>" when neither knows it.
  std::string failed_permission;
};

/// The in-band status of a file-transfer initiation reply (see TVelmoranTS3::CheckFtInitError).
struct TFtInitError {
  std::int64_t status = 0;  ///< -1 when the data line has none
  std::string msg;
  std::int64_t size = 0;  ///< -1 when the data line has none
};

/// The server refused a command: its error line had an id above 0. Error holds that line.
/// The connection stays usable.
class VELMORAN_API TTS3Error : public std::runtime_error {
 public:
  explicit TTS3Error(const TError& error, bool connection_closed = false);
  TError Error;
  /// True when the connection was lost while the missing permission was being named (the
  /// look-up got no answer in time): it is closed then, and later commands raise TTimeoutError.
  bool ConnectionClosed = false;
  /// The German message in English, on one line: "the server refused \"banlist\": database
  /// empty result set (error 1281)", with the missing permission when there is one.
  std::string Describe() const;
};

/// No complete reply arrived, or the connection is lost or closed. The message is always the
/// same German text; Reason and Waited say what happened. The connection is closed afterwards
/// (so that a late reply cannot pass for the next command's) and every later command raises
/// this at once: make a new TVelmoranTS3.
class VELMORAN_API TTimeoutError : public std::runtime_error {
 public:
  enum class TReason {
    kNoAnswer,       ///< nothing arrived within the read time-out (SetTimeout)
    kTooSlow,        ///< the reply took longer in all than TVelmoranTS3::MaxReplyTime
    kClosedByPeer,   ///< the server closed or reset the connection
    kClosedEarlier,  ///< the connection was closed before (Quit, FreeConnection, an earlier failure)
    kLogFailed,      ///< received bytes could not be written to the traffic log
    kSendStalled,    ///< the peer took no bytes of the command within the read time-out
    kClosedByCaller, ///< FreeConnection ended the connection while this call used it
    kReconnecting,   ///< the connection is being made anew (EnableReconnect); try again later
  };
  TTimeoutError();
  TTimeoutError(TReason reason, std::chrono::milliseconds waited);
  TReason Reason = TReason::kNoAnswer;
  std::chrono::milliseconds Waited{0};  ///< how long the command waited for its reply
  /// What happened, in English: "no reply within 5000 ms", "the server closed the connection
  /// after 12 ms", ... Unlike the German message it names only the cause that Reason shows.
  std::string Describe() const;
};

/// The reply broke the protocol's rules where they matter: its last line is no error line, or
/// the error line's id is missing, not a number or negative. A server error like any other to
/// `catch (const TTS3Error&)`: Error.id is -1, Error.msg says what was malformed ("malformed
/// reply: ..."), Error.command_name names the command. The connection stays open.
class VELMORAN_API TMalformedReplyError : public TTS3Error {
 public:
  TMalformedReplyError(std::string command_name, std::string what_was_wrong);
};

/// A file-transfer initiation reply carried a status of 0 or more: the server accepted the
/// command but will not start the transfer. Error holds status, message and size.
class VELMORAN_API TTS3FtInitError : public std::runtime_error {
 public:
  explicit TTS3FtInitError(const TFtInitError& error);
  TFtInitError Error;
  /// The German message in English, on one line.
  std::string Describe() const;
};

/// What ended a file transfer before its last byte (TFileTransferFailure::fault).
enum class TFileTransferFault {
  kNoHost,     ///< no host for the data connection: the query transport names none and the options give none
  kLocal,      ///< the local file, stream or callback failed, or a source ended before its announced size
  kBadReply,   ///< the initiation reply cannot start this transfer: no key, no port, a start past the file's end
  kConnect,    ///< the data connection could not be made
  kNetwork,    ///< the data connection broke (reset, failed send or receive)
  kTimeout,    ///< no progress within TFileTransferOptions::io_timeout_ms, or no close after an upload's last byte
  kShort,      ///< the server closed the data connection before every byte had moved
  kTooLong,    ///< the server sent more bytes than the size it announced
  kCancelled,  ///< the progress callback returned false
};

/// Where a file transfer stopped, as TFileTransferError carries it.
struct TFileTransferFailure {
  TFileTransferFault fault = TFileTransferFault::kNetwork;  ///< what went wrong
  bool upload = false;                                      ///< true for an upload, false for a download
  std::string name;                                         ///< the file's path on the server
  std::int64_t done = 0;   ///< file position reached: bytes in place, counting those a resumed transfer started from
  std::int64_t total = 0;  ///< the file's size; -1 when not known yet
  std::string detail;      ///< the system's error text or what was wrong; may be empty
};

/// A file transfer (TVelmoranTS3::FtUploadFile, FtDownloadFile, FtUpload, FtDownload) ended
/// before its last byte. what() says which file, what happened and how many bytes of how many
/// had moved ("download of /docs/a.pdf: the server closed the connection after 512 of 1024
/// bytes"); Error holds the same as data. The query connection stays usable.
class VELMORAN_API TFileTransferError : public std::runtime_error {
 public:
  explicit TFileTransferError(const TFileTransferFailure& failure);
  TFileTransferFailure Error;
};

/// " (<name>?)" for the permissions the library knows by id (1-13, 4353-4359, 4616-4621), else "".
/// CheckError falls back on it when the server cannot name a missing permission.
VELMORAN_API std::string BuiltinPermissionName(std::int64_t permid);

/// @name Below the query layer
/// The network, conversions and the traffic log.
///@{

/// A reply value that had to be a number was not (a bad float fraction, a server group id).
class VELMORAN_API TConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Resolving, connecting or writing failed; the message names the host and port or the
/// operation, and holds the system's error text. A failed read shows as TTimeoutError.
class VELMORAN_API TSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The traffic log could not be created or written.
class VELMORAN_API TLogFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A reply grew past TVelmoranTS3::MaxReplySize; the connection has been closed.
class VELMORAN_API TReplyTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

///@}

/// @name SSH
/// What ConnectSsh raises besides TSocketError. These are not TSocketErrors on purpose: a
/// program that retries on network failures must not retry a refused password (servers ban
/// for that) or a host key that does not match (a possible attacker in between).
///@{

/// The SSH server refused the user name and password, or takes no password for this user.
class VELMORAN_API TSshAuthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The SSH server's host key was refused; nothing was sent to the server, not even the password.
class VELMORAN_API THostKeyError : public std::runtime_error {
 public:
  enum class TReason {
    kUnknown,     ///< no key is recorded for this host and port (or there is no known hosts file)
    kChanged,     ///< the recorded key is a different one: the key was replaced, or someone is in between
    kNotPinned,   ///< the key is not the one of TSshOptions::pinned_sha256
    kUnreadable,  ///< the known hosts file could not be read, or the new key not be added to it
    kRevoked,     ///< the key is on a `@revoked` line of a known hosts file
  };
  THostKeyError(TReason reason, std::string fingerprint, const std::string& message);
  TReason Reason;
  /// The fingerprint of the key the server offered, as `ssh-keygen -lf` prints it ("SHA256:...");
  /// empty when the connection was refused before the key was seen (kUnreadable).
  std::string Fingerprint;
};

/// The library was built without SSH (see `VELMORAN_HAS_SSH` in velmoran/config.h).
class VELMORAN_API TSshUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

///@}

/// Any exception in English, on one line: the Describe() of TTS3Error, TTimeoutError and
/// TTS3FtInitError, whose what() is German; what() of every other exception (the library's
/// others are English already). For the one line a program prints after a failure:
///
///     catch (const std::exception& e) { std::cerr << velmoran::Describe(e) << "\n"; }
VELMORAN_API std::string Describe(const std::exception& error);

/// @}

}  // namespace velmoran
