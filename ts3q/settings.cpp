/*
 * Finds the settings file, reads profiles and password sources, and opens the connection. Connect
 * takes one of three paths: the desktop client's query port authenticated with the API key from
 * its own settings file, an SSH channel with the resolved password, or the plain query port with
 * an optional login. Each path then goes through Prepared for time-outs, and the plain and SSH
 * paths finish by selecting a virtual server. Outside Windows, files that hold a secret are
 * refused unless only their owner can read them.
 */
#include "settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <velmoran/ssh.h>

#include "copy_uids.h"
#include "ini.h"
#include "platform.h"

namespace ts3q {

namespace {

// An unset variable and one set to an empty value both give "".
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Others may not read a file that holds a secret (as OpenSSH insists for its keys).
void CheckPrivate(const std::string& path, const char* what) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw UsageError(std::string("cannot read the ") + what + " " + path);
  if (!S_ISREG(st.st_mode)) throw UsageError(std::string("the ") + what + " " + path + " is not a regular file");
  // The mask 077 keeps the group and other permission bits: mode 0600 passes, while 0644 fails
  // because 044 is left.
  if ((st.st_mode & 077) != 0)
    throw UsageError(std::string("the ") + what + " " + path +
                     " holds a password and can be read by other users; make it private (chmod 600)");
#else
  (void)path;
  (void)what;
#endif
}

std::string ReadWhole(const std::string& path, const char* what) {
  // Binary mode keeps the bytes as stored; the whole file is copied through rdbuf.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(std::string("cannot read the ") + what + " " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string DefaultConfigPath() {
#ifdef _WIN32
  const std::string appdata = Env("APPDATA");
  // With APPDATA unset, the path is relative to the current directory: ".\ts3q\config.ini".
  return (appdata.empty() ? std::string(".") : appdata) + "\\ts3q\\config.ini";
#else
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') base = Env("HOME") + "/.config";  // relative: ignored, as XDG says
  return base + "/ts3q/config.ini";
#endif
}

std::map<std::string, std::string> ReadProfile(const std::string& path, const std::string& name,
                                               const std::vector<std::string>& keys, bool required) {
  std::map<std::string, std::string> profile;
  // This only tests whether the file opens; a file that is missing and not required gives an empty
  // map.
  std::ifstream probe(path);
  if (!probe) {
    if (required) throw UsageError("no settings file " + path + " for profile \"" + name + "\"");
    return profile;
  }
  const std::string text = velmoran::tool::IniTextToUtf8(ReadWhole(path, "settings file"));
  // Only the asked-for keys are looked up; other keys in the section are ignored.
  for (const std::string& key : keys)
    if (auto value = velmoran::tool::ReadIniValue(text, name, key)) profile[key] = *value;
  // A section holding none of the asked-for keys still counts as present when it has a "host" key,
  // so the error is raised only when neither is found.
  if (profile.empty() && required && !velmoran::tool::ReadIniValue(text, name, "host"))
    throw UsageError("the settings file " + path + " has no profile \"" + name + "\"");
  // Privacy is checked only once a password has actually been read from the file.
  if (profile.count("password")) CheckPrivate(path, "settings file");
  return profile;
}

std::string ReadSecretFile(const std::string& path, const char* what) {
  CheckPrivate(path, what);
  std::string text = ReadWhole(path, what);
  // Only the text before the first CR or LF is kept: "secret\r\n" gives "secret", and an empty
  // file gives "".
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Sources are tried in order and the first non-empty one wins; an environment variable that is set
// but empty falls through to the profile's password.
std::string ResolvePassword(const ConnectionSettings& s) {
  if (!s.password.empty()) {
    if (!s.allow_password_argument)
      throw UsageError(
          "a password on the command line is visible to other users of this machine; give it with "
          "--password-file, the environment variable " + s.password_env +
          " or a profile (or add --allow-password-argument)");
    return s.password;
  }
  if (!s.password_file.empty()) return ReadSecretFile(s.password_file, "password file");
  if (!s.password_env.empty()) {
    const std::string value = Env(s.password_env.c_str());
    if (!value.empty()) return value;
  }
  return s.profile_password;
}

namespace {
// An empty list is a list with no rows, not a failure.
std::unique_ptr<velmoran::TVelmoranTS3> Prepared(std::unique_ptr<velmoran::TVelmoranTS3> ts3, int timeout_ms) {
  ts3->IgnoreEmptyResult = true;
  ts3->SetTimeout(timeout_ms);
  // A snapshot of a large server takes a while, but a silent server must not hold us for ever.
  ts3->SnapshotTimeout = std::max(timeout_ms, 120000);
  return ts3;
}
}  // namespace

std::unique_ptr<velmoran::TVelmoranTS3> Connect(const ConnectionSettings& s) {
  std::unique_ptr<velmoran::TVelmoranTS3> ts3;
  // The client path never calls ResolvePassword; the API key comes from the client's settings file
  // and the port defaults to kDefaultPort.
  if (s.client) {
    const std::string path = velmoran::tool::SettingsFilePath();
    const velmoran::tool::IniLookup key =
        velmoran::tool::ReadIniString(path, velmoran::tool::kSettingsSection, velmoran::tool::kApiKeyName);
    ts3 = Prepared(std::make_unique<velmoran::TVelmoranTS3>(s.host, s.port ? s.port : velmoran::tool::kDefaultPort, false),
                   s.timeout_ms);
    try {
      ts3->Auth(key.value);
    } catch (const velmoran::TTS3Error&) {
      const std::string note = velmoran::tool::MissingKeyNote(path, key);
      if (!note.empty()) std::fprintf(stderr, "ts3q: %s\n", velmoran::tool::ShowControls(note).c_str());
      throw;
    }
    return ts3;
  }
  const std::string password = ResolvePassword(s);
  if (s.ssh) {
    velmoran::TSshOptions ssh;
    ssh.host = s.host;
    // Default ports: 10022 for SSH and 10011 for the plain query port.
    ssh.port = s.port ? s.port : 10022;
    ssh.user = s.user;
    ssh.password = password;
    ssh.known_hosts_file = s.known_hosts;
    ssh.pinned_sha256 = s.host_key_sha256;
    ssh.accept_new_host_key = s.accept_new_host_key;
    ssh.connect_timeout_ms = s.timeout_ms;
    ts3 = Prepared(std::make_unique<velmoran::TVelmoranTS3>(velmoran::ConnectSsh(ssh)), s.timeout_ms);
  } else {
    ts3 = Prepared(std::make_unique<velmoran::TVelmoranTS3>(s.host, s.port ? s.port : 10011, false), s.timeout_ms);
    // With no password from any source, the connection stays logged out.
    if (!password.empty()) ts3->Login(s.user, password);
  }
  // A server port takes precedence over sid; a sid of zero or below selects no server.
  if (s.port_of_server)
    ts3->UseByPort(s.port_of_server, false);
  else if (s.sid > 0)
    ts3->Use(s.sid, false);
  return ts3;
}

}  // namespace ts3q
