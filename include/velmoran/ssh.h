/// @file ssh.h
/// @brief The query over SSH: the same client, with the login, the keys and every reply encrypted.
///
/// Servers offer the query on an SSH port too (10022 by default). The SSH login is the query
/// login, so no Login command is sent; after that the exchange is the same as on the plain port.
///
/// @code
///   velmoran::TSshOptions ssh;
///   ssh.host = "ts.example.org";
///   ssh.user = "serveradmin";
///   ssh.password = password;
///   velmoran::TVelmoranTS3 ts3(velmoran::ConnectSsh(ssh));  // host key checked against ~/.ssh/known_hosts
///   ts3.Use(1, false);
/// @endcode
///
/// The header is always there. `VELMORAN_HAS_SSH` (from velmoran/config.h) is 1 when the
/// library was built with SSH (libssh) and 0 when not (the Windows build, or
/// `-DVELMORAN_WITH_SSH=OFF`); without it ConnectSsh still links and raises
/// TSshUnavailableError, so one program builds against either library and can offer SSH where
/// it is there. Test the macro (`static_assert(VELMORAN_HAS_SSH)`) to require SSH at build time.
#pragma once

#include <velmoran/config.h>  // generated: what this build has

#include <cstdint>
#include <memory>
#include <string>

#include "errors.h"
#include "export.h"
#include "transport.h"

namespace velmoran {

/// @addtogroup transport
/// @{

/// Where and how ConnectSsh connects.
///
/// The server's host key is checked the way OpenSSH checks it: against `known_hosts_file`, or
/// against `pinned_sha256` when that is set. A key that is not known, or that differs from the
/// one recorded or pinned, is refused (THostKeyError) unless `accept_new_host_key` allows a
/// key not seen before.
///
/// How the known hosts files are read:
/// - An entry counts for the server when its host field names it: "name", or "[name]:port" off
///   port 22, by a pattern with `*` and `?`, or hashed (`|1|...`, as `ssh-keygen -H` writes).
///   A negated pattern (`!name`) that matches excludes the server from the entry, whatever else
///   on it matches.
/// - A key on a `@revoked` line is never accepted and never added, whatever host names that line
///   carries (THostKeyError::TReason::kRevoked). `@cert-authority` lines are skipped: host
///   certificates are not used.
/// - Only regular files are read, opened without waiting (a FIFO is refused, not waited on), up
///   to 16 MiB; a file that cannot be used refuses the connection before it starts
///   (TReason::kUnreadable, with an empty fingerprint). A missing file is no error.
struct TSshOptions {
  std::string host;            ///< name or address; a bracketed IPv6 address ("[::1]") connects over IPv6
  std::uint16_t port = 10022;  ///< the server's SSH query port
  std::string user;            ///< the query login name
  std::string password;        ///< the query login password
  /// The known hosts file, in OpenSSH's format (hashed names included); empty: the user's
  /// ~/.ssh/known_hosts ("~" is the home folder of the password database, else $HOME). The
  /// system's /etc/ssh/ssh_known_hosts is read as well, as OpenSSH does. A new key
  /// (accept_new_host_key) is appended to this file, made with mode 0600 when missing.
  std::string known_hosts_file;
  /// When set, the only host key accepted: its SHA-256 fingerprint as `ssh-keygen -lf` prints it
  /// ("SHA256:" and unpadded base64). The known hosts file is then neither read nor written.
  std::string pinned_sha256;
  /// Trust on first use (OpenSSH's StrictHostKeyChecking=accept-new): a host not in the known
  /// hosts file is accepted and its key added to the file (created when missing). A changed key
  /// is still refused. Not together with `pinned_sha256`.
  bool accept_new_host_key = false;
  /// Bounds connecting, key exchange, login and opening the session together; above 0.
  int connect_timeout_ms = 5000;
};

/// Connects to a server's SSH query port: checks its host key, logs in with the user name and
/// password, opens a session and asks for the query shell. Pass the result to
/// TVelmoranTS3(std::unique_ptr<TTransport>, const TConnectionOptions&); the server's greeting
/// then arrives with the first reply, as on TCP. Reads wait at most the connection's read
/// time-out (a silent server or a closed session gives TTimeoutError, as on TCP); PeerHost is
/// `host` as given, for file transfers over TCP to the same server.
/// @throws TSocketError when the host cannot be resolved or connected to, the SSH handshake
///         fails, the server refuses the session, or all this takes longer than connect_timeout_ms.
/// @throws THostKeyError when the host key is unknown, has changed, is revoked, or is not the
///         pinned one (the message shows the key the server offered and what to do), or when a
///         known hosts file cannot be read.
/// @throws TSshAuthError when the server refuses the user name and password.
/// @throws TSshUnavailableError when the library was built without SSH (`VELMORAN_HAS_SSH` 0).
/// @throws std::invalid_argument for an empty host or user, a time-out not above 0, a malformed
///         `pinned_sha256`, or a pin together with `accept_new_host_key`.
VELMORAN_API std::unique_ptr<TTransport> ConnectSsh(const TSshOptions& options);

/// @}

}  // namespace velmoran
