// The query over SSH against a real OpenSSH server (scripts/ssh-server), whose sessions are
// joined to the loopback fake query server of the test. Without that server's environment the
// tests that need it are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velmoran/VelmoranTS3A.h>
#include <velmoran/ssh.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "scripted_server.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::ErrorReply;
using testing::FakeQueryServer;
using testing::FakeReply;

// What scripts/ssh-server exports.
struct SshServer {
  std::uint16_t port = 0;
  std::string user, password, fingerprint, known_hosts, query_port_file, other_key;
};

std::optional<SshServer> SshServerFromEnvironment() {
  const auto get = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  SshServer s;
  s.user = get("VELMORAN_SSH_USER");
  s.password = get("VELMORAN_SSH_PASSWORD");
  s.fingerprint = get("VELMORAN_SSH_FINGERPRINT");
  s.known_hosts = get("VELMORAN_SSH_KNOWN_HOSTS");
  s.query_port_file = get("VELMORAN_SSH_QUERY_PORT_FILE");
  s.other_key = get("VELMORAN_SSH_OTHER_KEY");
  const std::string port = get("VELMORAN_SSH_PORT");
  if (port.empty() || s.user.empty() || s.query_port_file.empty()) return std::nullopt;
  s.port = static_cast<std::uint16_t>(std::stoi(port));
  return s;
}

#define NEED_SSH \
  if (!VELMORAN_HAS_SSH) GTEST_SKIP() << "this build has no SSH (VELMORAN_WITH_SSH=OFF)"

#define NEED_SSH_SERVER(name)                                       \
  NEED_SSH;                                                         \
  const std::optional<SshServer> name = SshServerFromEnvironment(); \
  if (!name) GTEST_SKIP() << "no test SSH server here (scripts/test starts one with scripts/ssh-server)"

TSshOptions Options(const SshServer& s) {
  TSshOptions o;
  o.host = "127.0.0.1";
  o.port = s.port;
  o.user = s.user;
  o.password = s.password;
  o.known_hosts_file = s.known_hosts;
  return o;
}

// A fake query server that the SSH server's sessions reach from now on. A session's bridge
// reads the port file when it starts, after the login: every test that opens a session makes
// one exchange through it, so that no bridge of its starts late and reaches the next test.
struct BehindSsh {
  explicit BehindSsh(const SshServer& ssh, FakeQueryServer::Options options = {}) : server(std::move(options)) {
    std::ofstream(ssh.query_port_file, std::ios::trunc) << server.port() << "\n";
  }
  FakeQueryServer server;
};

// A directory of the test's own, removed afterwards.
struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmoran-ssh-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// The process's open file descriptors: a refused connection leaves none behind.
std::size_t OpenFds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Greeting, commands with escapes both ways, an error line: the same bytes as on the plain port,
// with no login line (the SSH login is the query login), and a traffic log of exactly that.
TEST(Ssh, TheQueryExchangeRunsInsideTheSession) {
  NEED_SSH_SERVER(ssh);
  FakeQueryServer::Options greeting;
  greeting.greeting = "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface\n\r";
  BehindSsh behind(*ssh, greeting);
  FakeQueryServer& server = behind.server;
  server.On("clientfind", DataReply("clid=7 client_nickname=J\xC3\xBCrgen\\s\\p\\/\\\\x"));
  server.On("servergroupadd", ErrorReply(1541, "invalid\\sparameter\\ssize"));
  TempDir dir;
  TConnectionOptions log;
  log.log_traffic = true;
  log.log_path = (dir.path / "traffic.log").string();
  {
    TVelmoranTS3 c(ConnectSsh(Options(*ssh)), log);
    TClientFindResponse found;
    c.ClientFind("J\xC3\xBCrgen |x", found);
    EXPECT_EQ(found.clid, 7);
    EXPECT_EQ(found.client_nickname, "J\xC3\xBCrgen |/\\x");
    std::int64_t sgid = -1;
    try {
      c.ServerGroupAdd("Gäste", 1, sgid);
      ADD_FAILURE() << "no TTS3Error";
    } catch (const TTS3Error& e) {
      EXPECT_EQ(e.Error.id, 1541);
      EXPECT_EQ(e.Error.msg, "invalid parameter size");
      EXPECT_EQ(e.Error.command_name, "servergroupadd");
    }
    EXPECT_EQ(sgid, -1);
    c.SendKeepAlive();
    c.Quit();
    EXPECT_TRUE(server.WaitForLines(4));
  }
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"clientfind pattern=J\xC3\xBCrgen\\s\\px",
                                                      "servergroupadd name=Gäste type=1", "", "quit"}));
  const std::string transcript = ReadFile(dir.path / "traffic.log");
  EXPECT_EQ(transcript,
            "clientfind pattern=J\xC3\xBCrgen\\s\\px\n\r"
            "TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface\n\r"
            "clid=7 client_nickname=J\xC3\xBCrgen\\s\\p\\/\\\\x\n\rerror id=0 msg=ok\n\r"
            "servergroupadd name=Gäste type=1\n\r"
            "error id=1541 msg=invalid\\sparameter\\ssize\n\r"
            "\n\rquit\n\r");
  EXPECT_EQ(transcript.find(ssh->password), std::string::npos);
}

// A command line larger than the session's window (2 MiB with OpenSSH) waits for the server
// to make room, and arrives whole.
TEST(Ssh, CommandLargerThanTheWindow) {
  NEED_SSH_SERVER(ssh);
  BehindSsh behind(*ssh);
  TVelmoranTS3 c(ConnectSsh(Options(*ssh)));
  const std::string line = "clientupdate client_description=" + std::string(3 << 20, 'x');
  c.SendCommand(line, true, true);
  EXPECT_EQ(c.LastDataLine(), "");
  ASSERT_EQ(behind.server.Lines().size(), 1u);
  EXPECT_TRUE(behind.server.Lines()[0] == line);
}

// How the host key is checked, case by case. "known_hosts" names what the file holds.
struct HostKeyCase {
  const char* name;
  // kRevoked: the server's entry and a "@revoked" line for its key; kRevokedOnly: that line
  // alone; kNegated: the server's key under "*,!<the server>", which excludes it; kHashed: the
  // server's entry with its name hashed (ssh-keygen -H).
  enum { kServerKey, kOtherKey, kEmpty, kNoFile, kRevoked, kRevokedOnly, kNegated, kHashed } known_hosts;
  enum { kNoPin, kRightPin, kWrongPin } pin;
  bool accept_new;
  std::optional<THostKeyError::TReason> refused;  // none: the connection is made
};

const HostKeyCase kHostKeyCases[] = {
    {"KnownKey", HostKeyCase::kServerKey, HostKeyCase::kNoPin, false, std::nullopt},
    {"KnownKeyUnderAHashedName", HostKeyCase::kHashed, HostKeyCase::kNoPin, false, std::nullopt},
    {"UnknownHost", HostKeyCase::kEmpty, HostKeyCase::kNoPin, false, THostKeyError::TReason::kUnknown},
    {"NoKnownHostsFile", HostKeyCase::kNoFile, HostKeyCase::kNoPin, false, THostKeyError::TReason::kUnknown},
    {"ChangedKey", HostKeyCase::kOtherKey, HostKeyCase::kNoPin, false, THostKeyError::TReason::kChanged},
    {"ChangedKeyEvenWithAcceptNew", HostKeyCase::kOtherKey, HostKeyCase::kNoPin, true,
     THostKeyError::TReason::kChanged},
    // A pin is the only key accepted: the file is not read.
    {"RightPin", HostKeyCase::kOtherKey, HostKeyCase::kRightPin, false, std::nullopt},
    {"WrongPin", HostKeyCase::kServerKey, HostKeyCase::kWrongPin, false, THostKeyError::TReason::kNotPinned},
    // A revoked key never connects, and is never recorded.
    {"RevokedKey", HostKeyCase::kRevoked, HostKeyCase::kNoPin, false, THostKeyError::TReason::kRevoked},
    {"RevokedKeyNotAddedWithAcceptNew", HostKeyCase::kRevokedOnly, HostKeyCase::kNoPin, true,
     THostKeyError::TReason::kRevoked},
    // A negated pattern excludes the host: the entry is no entry for it.
    {"NegatedPatternIsNoMatch", HostKeyCase::kNegated, HostKeyCase::kNoPin, false, THostKeyError::TReason::kUnknown},
};

TEST(Ssh, HostKeyRules) {
  NEED_SSH_SERVER(ssh);
  for (const HostKeyCase& c : kHostKeyCases) {
    SCOPED_TRACE(c.name);
    BehindSsh behind(*ssh);
    TempDir dir;
    TSshOptions o = Options(*ssh);
    o.known_hosts_file = (dir.path / "known_hosts").string();
    const std::string host = "[127.0.0.1]:" + std::to_string(ssh->port) + " ";
    if (c.known_hosts == HostKeyCase::kServerKey) std::filesystem::copy_file(ssh->known_hosts, o.known_hosts_file);
    if (c.known_hosts == HostKeyCase::kOtherKey) std::ofstream(o.known_hosts_file) << host << ssh->other_key << "\n";
    if (c.known_hosts == HostKeyCase::kEmpty) std::ofstream(o.known_hosts_file) << "";
    const std::string server_entry = ReadFile(ssh->known_hosts);
    const std::string server_key = server_entry.substr(server_entry.find(' ') + 1);  // "ssh-ed25519 AAAA...\n"
    if (c.known_hosts == HostKeyCase::kRevoked)
      std::ofstream(o.known_hosts_file) << server_entry << "@revoked * " << server_key;
    if (c.known_hosts == HostKeyCase::kRevokedOnly) std::ofstream(o.known_hosts_file) << "@revoked * " << server_key;
    if (c.known_hosts == HostKeyCase::kNegated)
      std::ofstream(o.known_hosts_file) << "*,!" << host << server_key;
    if (c.known_hosts == HostKeyCase::kHashed) {
      std::ofstream(o.known_hosts_file) << server_entry;
      const std::string hash = "ssh-keygen -q -H -f '" + o.known_hosts_file + "' >'" + (dir.path / "keygen.log").string() + "' 2>&1";
      ASSERT_EQ(std::system(hash.c_str()), 0);
      ASSERT_EQ(ReadFile(o.known_hosts_file).rfind("|1|", 0), 0u);
    }
    if (c.pin == HostKeyCase::kRightPin) o.pinned_sha256 = ssh->fingerprint;
    if (c.pin == HostKeyCase::kWrongPin) o.pinned_sha256 = "SHA256:" + std::string(43, 'A');
    o.accept_new_host_key = c.accept_new;
    const std::string before = ReadFile(o.known_hosts_file);

    if (!c.refused) {
      TVelmoranTS3 client(ConnectSsh(o));
      TVersionResponse v;
      EXPECT_NO_THROW(client.Version(v));
      continue;
    }
    const std::size_t fds = OpenFds();
    try {
      ConnectSsh(o);
      ADD_FAILURE() << "the key was accepted";
    } catch (const THostKeyError& e) {
      EXPECT_EQ(e.Reason, *c.refused);
      EXPECT_EQ(e.Fingerprint, ssh->fingerprint);
      const std::string message = e.what();
      EXPECT_NE(message.find(ssh->fingerprint), std::string::npos) << message;  // what the server offered
      EXPECT_NE(message.find("[127.0.0.1]:" + std::to_string(ssh->port)), std::string::npos) << message;
      if (e.Reason == THostKeyError::TReason::kUnknown) {
        EXPECT_NE(message.find("accept_new_host_key"), std::string::npos) << message;  // what to do
      }
      if (e.Reason == THostKeyError::TReason::kChanged) {
        EXPECT_NE(message.find("ssh-keygen -R"), std::string::npos) << message;
      }
    }
    EXPECT_EQ(OpenFds(), fds);
    EXPECT_EQ(behind.server.Connections(), 0);        // no session was opened
    EXPECT_EQ(ReadFile(o.known_hosts_file), before);  // nothing recorded
  }
}

// A known hosts file that is no regular file is refused before anything is sent, without
// waiting for a writer that never comes.
TEST(Ssh, KnownHostsFileMustBeARegularFile) {
  NEED_SSH_SERVER(ssh);
  BehindSsh behind(*ssh);
  TempDir dir;
  TSshOptions o = Options(*ssh);
  o.known_hosts_file = (dir.path / "known_hosts").string();
  ASSERT_EQ(::mkfifo(o.known_hosts_file.c_str(), 0600), 0);
  // A call that blocks on the FIFO is let go now and then (and fails) instead of hanging.
  std::atomic<bool> finished{false};
  std::thread rescue([&] {
    for (int i = 1; !finished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (i % 10 != 0) continue;
      const int fd = ::open(o.known_hosts_file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails when nobody reads
      if (fd >= 0) ::close(fd);
    }
  });
  try {
    ConnectSsh(o);
    ADD_FAILURE() << "connected";
  } catch (const THostKeyError& e) {
    EXPECT_EQ(e.Reason, THostKeyError::TReason::kUnreadable);
    EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  finished = true;
  rescue.join();
  EXPECT_EQ(behind.server.Connections(), 0);
}

// Trust on first use: the key goes into the file (made where there was none), and the next
// connection finds it there without the opt-in.
TEST(Ssh, AcceptNewHostKeyRecordsIt) {
  NEED_SSH_SERVER(ssh);
  BehindSsh behind(*ssh);
  TempDir dir;
  TSshOptions o = Options(*ssh);
  o.known_hosts_file = (dir.path / "known_hosts").string();
  o.accept_new_host_key = true;
  {
    TVelmoranTS3 c(ConnectSsh(o));
    TVersionResponse v;
    c.Version(v);
  }
  // The line OpenSSH would write: "[127.0.0.1]:PORT ssh-ed25519 AAAA...".
  EXPECT_EQ(ReadFile(o.known_hosts_file), ReadFile(ssh->known_hosts));
  o.accept_new_host_key = false;
  TVelmoranTS3 again(ConnectSsh(o));
  TVersionResponse v;
  EXPECT_NO_THROW(again.Version(v));
}

TEST(Ssh, RefusedLogins) {
  NEED_SSH_SERVER(ssh);
  BehindSsh behind(*ssh);
  struct Case {
    const char* name;
    std::string user, password;
  };
  for (const Case& c : {Case{"WrongPassword", ssh->user, ssh->password + "x"},
                        Case{"UnknownUser", "nobody-" + ssh->user, ssh->password}}) {
    SCOPED_TRACE(c.name);
    TSshOptions o = Options(*ssh);
    o.user = c.user;
    o.password = c.password;
    const std::size_t fds = OpenFds();
    try {
      ConnectSsh(o);
      ADD_FAILURE() << "the login was accepted";
    } catch (const TSshAuthError& e) {
      EXPECT_NE(std::string(e.what()).find("refused the login name or password of \"" + c.user + "\""),
                std::string::npos)
          << e.what();
      EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
    }
    EXPECT_EQ(OpenFds(), fds);
  }
  EXPECT_EQ(behind.server.Connections(), 0);
}

// The server ends the session in the middle of a reply; later commands fail at once.
TEST(Ssh, SessionClosedInTheMiddleOfAReply) {
  NEED_SSH_SERVER(ssh);
  BehindSsh behind(*ssh);
  behind.server.On("clientlist", FakeReply{.bytes = "clid=1 client_nickname=a|clid=2", .close_after = true});
  TVelmoranTS3 c(ConnectSsh(Options(*ssh)));
  TClientListResponse clients;
  EXPECT_THROW(c.ClientList(false, false, false, false, false, false, false, false, false, false, clients),
               TTimeoutError);
  EXPECT_TRUE(clients.clid.empty());
  TVersionResponse v;
  EXPECT_THROW(c.Version(v), TTimeoutError);
}

TEST(Ssh, SilentServerTimesOut) {
  NEED_SSH_SERVER(ssh);
  BehindSsh behind(*ssh);
  behind.server.On("whoami", testing::Silent());
  TVelmoranTS3 c(ConnectSsh(Options(*ssh)));
  c.SetTimeout(200);
  TWhoAmIResponse me;
  EXPECT_THROW(c.WhoAmI(me), TTimeoutError);
  EXPECT_EQ(behind.server.Lines(), std::vector<std::string>{"whoami"});
}

// Failures before any SSH: nothing listens, or what listens is no SSH server.
TEST(Ssh, NoSshServerIsASocketError) {
  NEED_SSH;
  TSshOptions o;
  o.host = "127.0.0.1";
  o.port = 1;  // nothing listens on port 1 of the loopback
  o.user = "serveradmin";
  o.password = "pw";
  o.connect_timeout_ms = 2000;
  EXPECT_THROW(ConnectSsh(o), TSocketError);

  FakeQueryServer::Options greeting;
  greeting.greeting = "TS3\n\rWelcome\n\r";
  FakeQueryServer plain_port(greeting);  // a plain query port: the SSH handshake fails
  o.port = plain_port.port();
  o.connect_timeout_ms = 500;
  EXPECT_THROW(ConnectSsh(o), TSocketError);

  FakeQueryServer silent;  // takes the connection and says nothing: the time-out ends it
  o.port = silent.port();
  o.connect_timeout_ms = 200;
  try {
    ConnectSsh(o);
    ADD_FAILURE() << "connected";
  } catch (const TSocketError& e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
}

TEST(Ssh, PeerHostIsTheHostAsGiven) {
  NEED_SSH_SERVER(ssh);
  BehindSsh behind(*ssh);
  TSshOptions o = Options(*ssh);
  o.host = "localhost";
  o.known_hosts_file.clear();
  o.pinned_sha256 = ssh->fingerprint;
  auto transport = ConnectSsh(o);
  EXPECT_EQ(transport->PeerHost(), "localhost");
  EXPECT_EQ(transport->PeerAddress(), "127.0.0.1");  // where file transfers go: no second look-up
  TVelmoranTS3 c(std::move(transport));
  TVersionResponse v;
  c.Version(v);
}

// Mistakes that are reported before connecting.
TEST(Ssh, InvalidOptions) {
  NEED_SSH;
  struct Case {
    const char* name;
    void (*change)(TSshOptions&);
  };
  const Case cases[] = {
      {"NoHost", [](TSshOptions& o) { o.host.clear(); }},
      {"NoUser", [](TSshOptions& o) { o.user.clear(); }},
      {"NoTimeout", [](TSshOptions& o) { o.connect_timeout_ms = 0; }},
      {"Md5Pin", [](TSshOptions& o) { o.pinned_sha256 = "MD5:12:34:56"; }},
      {"ShortPin", [](TSshOptions& o) { o.pinned_sha256 = "SHA256:abc"; }},
      {"PinAndAcceptNew",
       [](TSshOptions& o) {
         o.pinned_sha256 = "SHA256:" + std::string(43, 'A');
         o.accept_new_host_key = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSshOptions o;
    o.host = "127.0.0.1";
    o.port = 1;
    o.user = "serveradmin";
    c.change(o);
    EXPECT_THROW(ConnectSsh(o), std::invalid_argument);
  }
}

// A library built without SSH still links ConnectSsh, and says why it cannot.
TEST(Ssh, WithoutSshTheFactorySaysSo) {
  if (VELMORAN_HAS_SSH) GTEST_SKIP() << "this build has SSH";
  TSshOptions o;
  o.host = "127.0.0.1";
  o.user = "serveradmin";
  try {
    ConnectSsh(o);
    ADD_FAILURE() << "no error";
  } catch (const TSshUnavailableError& e) {
    EXPECT_NE(std::string(e.what()).find("no SSH"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace velmoran
