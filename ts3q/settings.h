// Where ts3q connects, and with which credentials: options, profiles and password sources.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <velmoran/VelmoranTS3A.h>

namespace ts3q {

// Exit statuses a script can test.
enum Exit : int {
  kOk = 0,
  kRefused = 1,     // the server answered with an error
  kUsage = 2,       // the command line (or a profile, or a password source) cannot be used
  kConnection = 3,  // no connection, a time-out, or the server closed it
  kFailure = 4,     // anything else: a local file, a malformed reply, a failed transfer
};

// A command line, profile or password source that cannot be used.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConnectionSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the default of the kind of connection
  std::string user = "serveradmin";
  bool ssh = false;
  std::string known_hosts;
  std::string host_key_sha256;
  bool accept_new_host_key = false;
  bool client = false;  // the desktop client's query port, with its API key
  std::int64_t sid = 0;
  std::uint16_t port_of_server = 0;
  std::string password;  // as given with --password, allowed only with allow_password_argument
  bool allow_password_argument = false;
  std::string password_file;
  std::string password_env = "TS3Q_PASSWORD";
  std::string profile_password;  // from the profile, whose file is private
  int timeout_ms = 10000;
};

// The settings file: $XDG_CONFIG_HOME/ts3q/config.ini (~/.config when unset), or
// %APPDATA%\ts3q\config.ini on Windows.
std::string DefaultConfigPath();

// The keys of profile `name` in the ini file at `path` (section [name]) that are among
// `keys`. A missing file or section is a UsageError when `required`, else gives nothing. A file
// that holds a password must be private to its owner.
std::map<std::string, std::string> ReadProfile(const std::string& path, const std::string& name,
                                               const std::vector<std::string>& keys, bool required);

// The login password: the command line (when allowed), the file, the environment variable or
// the profile, in that order; empty when none is given.
std::string ResolvePassword(const ConnectionSettings& settings);

// Connects, logs in (or authenticates with the desktop client's API key) and selects the
// virtual server the settings name.
std::unique_ptr<velmoran::TVelmoranTS3> Connect(const ConnectionSettings& settings);

// Reads a file that holds a secret: it must be a regular file private to its owner. One line;
// the line break is dropped.
std::string ReadSecretFile(const std::string& path, const char* what);

}  // namespace ts3q
