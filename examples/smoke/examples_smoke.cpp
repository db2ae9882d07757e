// Runs each example program against the loopback fake query server and against a closed
// port, and checks its exit status, what it printed and the command lines it sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_file_port.h"
#include <velmoran/ssh.h>  // VELMORAN_HAS_SSH
#include "scripted_server.h"

extern char** environ;

namespace {

using velmoran::testing::DataReply;
using velmoran::testing::FakeFilePort;
using velmoran::testing::FakeReply;
using velmoran::testing::ErrorReply;
using velmoran::testing::FakeQueryServer;
using velmoran::testing::OkReply;

// Collects one run of an example: the exit status and everything it wrote to standard output and
// standard error together.
struct Result {
  int status = -1;  // exit status; -1 when it did not exit by itself
  std::string output;
};

// Runs an example with standard output and error merged; ends it when it runs past a minute.
// `env` holds NAME=VALUE entries added to this process's environment.
Result RunExample(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {}) {
  // VELMORAN_EXAMPLES_DIR is a macro set at build time; the full path is spawned directly, so no
  // search of PATH happens.
  const std::string path = std::string(VELMORAN_EXAMPLES_DIR) + "/" + program;
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  // argv points into the strings of `args`, which this function owns by value, so the pointers
  // stay valid until posix_spawn has copied them.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The child gets this process's whole environment followed by the case's entries, so a test can
  // add VELMORAN_PASSWORD without setting it here.
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  Result result;
  int out[2];
  // Without a pipe nothing is started: status stays -1 and output stays empty.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both standard output and standard error go to the one write end, so their lines interleave in
  // the order the child wrote them. The pipe's own ends carry O_CLOEXEC and vanish at exec, while
  // the dup2 copies on 1 and 2 do not.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed just above, so once the child and anything it passed the pipe
  // to are gone, read returns 0 and the loop ends.
  if (rc != 0) {
    ::close(out[0]);
    // Status stays -1, and this text lets the test's failure message show which program could not
    // start.
    result.output = "cannot start " + path;
    return result;
  }

  // One minute for the whole run, not per read: `left` shrinks with every pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool killed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    // No time left or a poll that times out means the program hangs; it is killed, and `killed`
    // keeps its status at -1 even though waitpid still reports one.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // A read of 0 is end of file; EINTR retries, and any other error stops reading.
    if (n > 0)
      result.output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  // The child is always reaped, killed or not, retrying when a signal interrupts waitpid.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit gives a status; death by a signal, SIGKILL included, leaves -1.
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// A virtual server with three clients (one a query client), two server groups and a ban.
void ScriptServer(FakeQueryServer& server) {
  // Three rows split by '|', with "\\s" standing for a space, so "Bob\\sB" prints as "Bob B".
  // Alice's groups 6 and 8 are named by servergrouplist as "Server Admin, Guest". Bob's 99 is not
  // named there and prints as "#99". serveradmin has client_type=1, which gives "query clients
  // left out: 1".
  server.On("clientlist -uid -groups",
            DataReply("clid=5 cid=1 client_database_id=3 client_nickname=Alice client_type=0 "
                      "client_unique_identifier=AAAA= client_servergroups=6,8 client_channel_group_id=5 "
                      "client_channel_group_inherited_channel_id=1|"
                      "clid=6 cid=1 client_database_id=1 client_nickname=serveradmin client_type=1 "
                      "client_unique_identifier=serveradmin client_servergroups=2|"
                      "clid=7 cid=2 client_database_id=4 client_nickname=Bob\\sB client_type=0 "
                      "client_unique_identifier=BBBB= client_servergroups=99"));
  server.On("servergrouplist", DataReply("sgid=6 name=Server\\sAdmin type=1|sgid=8 name=Guest type=1"));
  // server_info prints uptime 93784 through Duration: 93784/86400 = 1 d, 93784/3600 = 26, 26 % 24
  // = 2 h, 93784/60 = 1563, 1563 % 60 = 3 m, 93784 % 60 = 4 s, which gives "1d 2h 3m 4s".
  // virtualserver_flag_password=1 prints "yes".
  server.On(
      "serverinfo",
      DataReply("virtualserver_id=1 virtualserver_name=Velmoran\\sTest virtualserver_status=online "
                "virtualserver_version=3.13.7 virtualserver_platform=Linux virtualserver_port=9987 "
                "virtualserver_uptime=93784 virtualserver_clientsonline=3 virtualserver_maxclients=32 "
                "virtualserver_queryclientsonline=1 virtualserver_channelsonline=4 virtualserver_flag_password=1"));
  // No file-transfer counters: they read as -1 and print as "-".
  server.On("serverrequestconnectioninfo",
            DataReply("connection_packets_sent_total=100 connection_packets_received_total=90 "
                      "connection_bytes_sent_total=2000 connection_bytes_received_total=1800 "
                      "connection_packetloss_total=0.0100 connection_ping=12.5"));
  // The banid here is what ban_by_uid reports as "added ban 7".
  server.On("banadd", DataReply("banid=7"));
  // The second row's duration=0 is what the BanByUid case expects as "no end". Its empty reason=
  // and the first row's bare "ip" key exercise values that are empty or absent.
  server.On("banlist", DataReply("banid=7 ip name uid=AAAA= created=1700000000 duration=600 invokername=serveradmin "
                                 "invokercldbid=1 reason=spam enforcements=0|"
                                 "banid=3 ip=192.0.2.1 created=1600000000 duration=0 invokername=admin reason="));
  // keep_alive prints these fields as "alive as serveradmin (client 6) on virtual server 1".
  server.On("whoami", DataReply("virtualserver_status=online virtualserver_id=1 client_id=6 "
                                "client_channel_id=1 client_nickname=serveradmin client_database_id=1"));
}

// One run of one example: how to start it, what to script on the server, and what to expect from
// it.
struct Case {
  const char* name;
  const char* program;
  std::vector<std::string> args;  // "PORT" stands for the server's port (a closed one without a server)
  bool server;                    // a scripted fake server listens
  // May be null. When set, it runs after ScriptServer, and the cases that script banlist again
  // expect the later reply.
  std::function<void(FakeQueryServer&)> more_script;
  // 0 on success, 1 when the program reports a failure, 2 for a usage error (bad or unknown
  // option, bad port).
  int status;
  std::vector<std::string> printed;  // each appears in the output
  std::vector<std::string> sent;     // each is a line the server received
  std::vector<std::string> env = {};  // NAME=VALUE for the program's environment
  // Through the OpenSSH server of scripts/ssh-server: SSHPORT, SSHUSER, SSHPASSWORD and
  // KNOWNHOSTS stand for what it exports. Skipped without it.
  bool ssh = false;
};

// Each entry becomes its own test, named by its `name` field.
const std::vector<Case> kCases = {
    {"ListClientsTable",
     "list_clients",
     {"--port", "PORT", "--password", "secret"},
     true,
     nullptr,
     0,
     {"Alice", "Server Admin, Guest", "Bob B", "#99", "2 clients (query clients left out: 1)"},
     {"login client_login_name=serveradmin client_login_password=secret", "use sid=1", "clientlist -uid -groups",
      "servergrouplist", "quit"}},
    {"ListClientsRefusedLogin",
     "list_clients",
     {"--port", "PORT", "--password", "wrong"},
     true,
     [](FakeQueryServer& s) { s.On("login", ErrorReply(520, "invalid\\sloginname\\sor\\spassword")); },
     1,
     {"the server refused \"login\": invalid loginname or password (error 520)"},
     {}},
    {"ServerInfo",
     "server_info",
     {"--port", "PORT", "--sid", "2"},
     true,
     nullptr,
     0,
     {"Velmoran Test", "1d 2h 3m 4s", "3 of 32 (query clients: 1)", "yes", "100 / 90", "- / -",
      "0.0100 packet loss, 12.5 ms ping"},
     {"use sid=2", "serverinfo", "serverrequestconnectioninfo"}},
    {"BanByUid",
     "ban_by_uid",
     {"--port", "PORT", "--uid", "AAAA=", "--reason", "spam"},
     true,
     nullptr,
     0,
     {"added ban 7 for AAAA=", "uid=AAAA=", "600 s", "ip=192.0.2.1", "no end"},
     {"banadd uid=AAAA= time=600 banreason=spam", "banlist"}},
    {"BanByUidEmptyList",
     "ban_by_uid",
     {"--port", "PORT", "--uid", "AAAA="},
     true,
     [](FakeQueryServer& s) { s.On("banlist", ErrorReply(1281, "database\\sempty\\sresult\\sset")); },
     0,
     {"added ban 7"},
     {"banadd uid=AAAA= time=600 banreason="}},
    // Long values push the next column along instead of running into it.
    {"BanByUidColumnsStayApart",
     "ban_by_uid",
     {"--port", "PORT", "--uid", "AAAA="},
     true,
     [](FakeQueryServer& s) {
       // These values are wider than the usual columns; the expected row has two spaces between
       // each pair of columns.
       s.On("banlist", DataReply("banid=7 ip=203.0.113.200 name=Somebody\\sWith\\sA\\sLong\\sName "
                                 "uid=Qb3pX1kL0cM9vN2wR7tY8uI4oP6= duration=86400 "
                                 "invokername=An\\sAdministrator\\sOf\\sMany\\sWords reason=spam"));
     },
     0,
     {"uid=Qb3pX1kL0cM9vN2wR7tY8uI4oP6=  86400 s   An Administrator Of Many Words  spam"},
     {"banlist"}},
    {"BanByUidNeedsUid", "ban_by_uid", {"--port", "PORT"}, true, nullptr, 2, {"usage: ban_by_uid --uid UID"}, {}},
    {"KeepAlive",
     "keep_alive",
     {"--port", "PORT", "--interval", "1", "--duration", "2"},
     true,
     nullptr,
     0,
     {"connected to 127.0.0.1:", "alive as serveradmin (client 6) on virtual server 1"},
     {"whoami", "quit"}},
    // The server closes the connection after the first answer: the next keep-alive finds it
    // closed, and a new connection follows.
    {"KeepAliveReconnects",
     "keep_alive",
     {"--port", "PORT", "--interval", "1", "--duration", "5"},
     true,
     [](FakeQueryServer& s) {
       // The queued replies are meant for use and then whoami, as their comments say. close_after
       // on the second makes the server hang up after sending it, and the next keep-alive finds
       // the connection gone.
       s.Queue(OkReply());  // use
       auto closing = DataReply("client_id=6 client_nickname=serveradmin virtualserver_id=1");
       closing.close_after = true;
       s.Queue(closing);  // whoami
     },
     0,
     {"connected", "connection was lost; retrying in 1 s", "reconnected"},
     {}},
    {"ListClientsNoServer",
     "list_clients",
     {"--port", "PORT"},
     false,
     nullptr,
     1,
     {"list_clients: Could not connect to 127.0.0.1"},
     {}},
    {"ServerInfoNoServer",
     "server_info",
     {"--port", "PORT"},
     false,
     nullptr,
     1,
     {"server_info: Could not connect to 127.0.0.1"},
     {}},
    {"BanByUidNoServer",
     "ban_by_uid",
     {"--port", "PORT", "--uid", "AAAA="},
     false,
     nullptr,
     1,
     {"ban_by_uid: Could not connect to 127.0.0.1"},
     {}},
    {"KeepAliveNoServer",
     "keep_alive",
     {"--port", "PORT", "--interval", "1", "--duration", "2"},
     false,
     nullptr,
     1,
     {"Could not connect to 127.0.0.1", "retrying in 1 s", "stopped after 0 keep-alives (connections made: 0)"},
     {}},
    {"ListClientsOverSsh",
     "list_clients",
     {"--ssh", "--ssh-port", "SSHPORT", "--user", "SSHUSER", "--known-hosts", "KNOWNHOSTS"},
     true,
     nullptr,
     0,
     {"Alice", "Server Admin, Guest", "2 clients (query clients left out: 1)"},
     {"use sid=1", "clientlist -uid -groups", "servergrouplist", "quit"},
     {"VELMORAN_PASSWORD=SSHPASSWORD"},
     true},
    {"ServerInfoOverSshWrongFingerprint",
     "server_info",
     {"--ssh", "--ssh-port", "SSHPORT", "--user", "SSHUSER", "--fingerprint",
      "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
     true,
     nullptr,
     1,
     {"server_info: the SSH host key of 127.0.0.1:", "is not the one given to --fingerprint"},
     {},
     {"VELMORAN_PASSWORD=SSHPASSWORD"},
     true},
    // No known hosts file: the advice names the program's options, not the library's fields.
    {"ServerInfoOverSshUnknownKey",
     "server_info",
     {"--ssh", "--ssh-port", "SSHPORT", "--user", "SSHUSER", "--known-hosts", "KNOWNHOSTS.absent"},
     true,
     nullptr,
     1,
     {"server_info: the SSH host key of 127.0.0.1:", "is not in", "--fingerprint SHA256:", "--accept-new-host-key"},
     {},
     {"VELMORAN_PASSWORD=SSHPASSWORD"},
     true},
    {"BadPort", "server_info", {"--port", "70000"}, false, nullptr, 2, {"usage: server_info"}, {}},
    {"UnknownOption", "list_clients", {"--colour", "red"}, false, nullptr, 2, {"unknown option --colour"}, {}},
    {"Help",
     "keep_alive",
     {"--help"},
     false,
     nullptr,
     0,
     {"usage: keep_alive", "--interval SECONDS", "--password PW", "the login is skipped"},
     {}},
    // The password from the environment, out of the process list; --user=NAME form.
    {"PasswordFromEnvironment",
     "server_info",
     {"--port", "PORT", "--user=admin"},
     true,
     nullptr,
     0,
     {"Velmoran Test"},
     {"login client_login_name=admin client_login_password=from\\senv"},
     {"VELMORAN_PASSWORD=from env"}},
    {"HelloHelp", "hello", {"--help"}, false, nullptr, 0, {"usage: hello [PORT]"}, {}},
    {"HelloNotAPort", "hello", {"abc"}, false, nullptr, 2, {"usage: hello [PORT]"}, {}},
    {"HelloPortOutOfRange", "hello", {"65536"}, false, nullptr, 2, {"usage: hello [PORT]"}, {}},
    {"HelloNoServer", "hello", {"PORT"}, false, nullptr, 1, {"Could not connect to 127.0.0.1"}, {}},
    {"HelloRefusedLogin",
     "hello",
     {"PORT"},
     true,
     [](FakeQueryServer& s) { s.On("login", ErrorReply(520, "invalid\\sloginname\\sor\\spassword")); },
     1,
     {"the server refused \"login\": invalid loginname or password (error 520)"},
     {"login client_login_name=serveradmin client_login_password=secret"}},
    {"BotNoServer", "bot", {"--port", "PORT"}, false, nullptr, 1, {"bot: Could not connect to 127.0.0.1"}, {}},
    {"BotBadArgument", "bot", {"--sid", "0"}, false, nullptr, 2, {"usage: bot"}, {}},
    {"PollDrivenNoServer",
     "poll_driven",
     {"--port", "PORT"},
     false,
     nullptr,
     1,
     {"poll_driven: cannot connect to 127.0.0.1 port 1: Connection refused"},
     {}},
    {"PollDrivenRefusedLogin",
     "poll_driven",
     {"--port", "PORT", "--password", "wrong"},
     true,
     [](FakeQueryServer& s) { s.On("login", ErrorReply(520, "invalid\\sloginname\\sor\\spassword")); },
     1,
     {"poll_driven: the server refused \"login\": invalid loginname or password (error 520)"},
     {"login client_login_name=serveradmin client_login_password=wrong"}},
    {"PollDrivenNoSsh", "poll_driven", {"--ssh", "--password", "pw"}, false, nullptr, 2,
     {"--ssh is not for this example", "usage: poll_driven"}, {}},
};

// The case's name in test listings, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Carries no state of its own: each Case in kCases is its parameter.
class ExampleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExampleTest, Runs) {
  const Case& c = GetParam();
  std::unique_ptr<FakeQueryServer> server;
  // Cases without a server keep this closed port, which is why PollDrivenNoServer expects "port 1:
  // Connection refused".
  std::string port = "1";  // nothing listens on port 1 of the loopback
  // A new server for each case: the shared script first, then the case's additions, and only then
  // is its port read.
  if (c.server) {
    server = std::make_unique<FakeQueryServer>();
    ScriptServer(*server);
    if (c.more_script) c.more_script(*server);
    port = std::to_string(server->port());
  }
  std::vector<std::string> args = c.args;
  std::vector<std::string> env = c.env;
  // SSH cases need both a test SSH server named in the environment and a build with SSH. Without
  // either the case is skipped, not failed.
  if (c.ssh) {
    const auto get = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
    if (get("VELMORAN_SSH_PORT").empty() || !VELMORAN_HAS_SSH)
      GTEST_SKIP() << "no test SSH server here (scripts/test starts one with scripts/ssh-server)";
    // The scripted server's port is written to the file the environment names, so that whatever
    // reads the file finds this run's port.
    std::ofstream(get("VELMORAN_SSH_QUERY_PORT_FILE"), std::ios::trunc) << port << "\n";
    const std::pair<std::string, std::string> stands_for[] = {{"SSHPORT", get("VELMORAN_SSH_PORT")},
                                                              {"SSHUSER", get("VELMORAN_SSH_USER")},
                                                              {"SSHPASSWORD", get("VELMORAN_SSH_PASSWORD")},
                                                              {"KNOWNHOSTS", get("VELMORAN_SSH_KNOWN_HOSTS")}};
    // Each placeholder is replaced only at its first occurrence in each argument and environment
    // entry. "KNOWNHOSTS.absent" thus becomes the known-hosts path with ".absent" appended.
    for (auto* list : {&args, &env})
      for (std::string& text : *list)
        for (const auto& [name, value] : stands_for)
          if (const auto at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  }
  // Only an argument that is exactly "PORT" is replaced. SSHPORT has already been substituted
  // above.
  for (std::string& arg : args)
    if (arg == "PORT") arg = port;

  const Result result = RunExample(c.program, args, env);
  // The program's whole output is attached, so a failing status shows what the program printed.
  EXPECT_EQ(result.status, c.status) << result.output;
  for (const std::string& text : c.printed)
    EXPECT_NE(result.output.find(text), std::string::npos) << text << "\nin:\n" << result.output;
  // Without a server there are no received lines to check.
  if (!server) return;
  // The program may exit before the server has read its last line ("quit"): wait for it.
  const auto all_sent = [&](const std::vector<std::string>& lines) {
    return std::all_of(c.sent.begin(), c.sent.end(), [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  };
  // Lines keeps growing while the program winds down. The loop waits for one more line at a time
  // until every expected line is there or WaitForLines returns false.
  std::vector<std::string> lines = server->Lines();
  while (!all_sent(lines) && server->WaitForLines(lines.size() + 1)) lines = server->Lines();
  // Only presence is checked: neither the order nor any extra lines matter.
  for (const std::string& line : c.sent)
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "not sent: " << line;
  // rfind(…, 0) == 0 tests for a "login" prefix. Over SSH the query must send no login command of
  // its own.
  if (c.ssh) {  // the SSH login is the query login
    for (const std::string& line : lines) EXPECT_NE(line.rfind("login", 0), 0u) << line;
  }
}

// Test names come from Case::name, so each name has to be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A channel's files into a folder: folders followed, file bytes in place, and names that
// would leave the folder (or pass through a link in it) skipped.
TEST(ExampleBackup, CopiesTheChannelAndKeepsToItsFolder) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing a folder, and remove_all clears what an
  // earlier run may have left.
  const fs::path dir = fs::temp_directory_path() / ("velmoran-backup-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "backup");
  fs::create_directories(dir / "outside");
  // "linked" is a real directory link from inside the backup folder to "outside". The listing also
  // has a folder of that name, which the program must not copy through.
  fs::create_directory_symlink(dir / "outside", dir / "backup" / "linked");

  FakeFilePort files;
  // b.bin is 5000 bytes filled by Pattern; the copy on disk is later compared with this buffer
  // byte for byte.
  std::string big(5000, '\0');
  FakeFilePort::Pattern(0, big.data(), big.size());
  FakeFilePort::Transfer a, b;
  a.content = "hello world";
  b.content = big;
  // Each transfer is served only to the key that the ftinitdownload replies below hand out for it.
  files.Expect("AAAAAAAAAAAAAAAA", a);
  files.Expect("BBBBBBBBBBBBBBBB", b);
  const std::string port = std::to_string(files.port());

  FakeQueryServer server;
  server.SetHandler([&](const std::string& line) {
    // The root holds a.txt, folder "sub", and four entries that must be skipped. "..", "evil\\/x"
    // (which unescapes to evil/x), "bad\\nname" (a newline in the name) and the folder "linked".
    if (line == "ftgetfilelist cid=5 cpw= path=\\/")
      return DataReply(
          "cid=5 path=\\/ name=a.txt size=11 datetime=1 type=1|name=sub size=0 datetime=1 type=0|"
          "name=.. size=0 type=0|name=evil\\/x size=3 type=1|name=bad\\nname size=3 type=1|"
          "name=linked size=0 type=0");
    if (line == "ftgetfilelist cid=5 cpw= path=\\/sub\\/")
      return DataReply("cid=5 path=\\/sub\\/ name=b.bin size=5000 datetime=1 type=1");
    if (line.rfind("ftinitdownload", 0) == 0) {
      // The file name in the command picks the reply: a.txt gets the A key and size 11, and any
      // other file gets the B key and size 5000.
      const bool first = line.find("name=\\/a.txt") != std::string::npos;
      return DataReply(std::string("clientftfid=1 serverftfid=2 ftkey=") +
                       (first ? "AAAAAAAAAAAAAAAA" : "BBBBBBBBBBBBBBBB") + " port=" + port +
                       " size=" + (first ? "11" : "5000"));
    }
    // Closing after the reply to quit ends the program's connection the way a server does.
    if (line == "quit") {
      FakeReply bye = OkReply();
      bye.close_after = true;
      return bye;
    }
    // Every other command, such as use or login, is simply accepted.
    return OkReply();
  });

  const Result result = RunExample("backup_channel_files", {"--port", std::to_string(server.port()), "--cid", "5",
                                                            "--to", (dir / "backup").string()});
  EXPECT_EQ(result.status, 1) << result.output;  // three names skipped
  // The total 5011 bytes is 11 for a.txt plus 5000 for b.bin. The bad name prints with its newline
  // as \x0a.
  for (const char* text :
       {"/a.txt  100% (11 of 11 bytes)", "/sub/b.bin  100% (5000 of 5000 bytes)",
        "skipped \"..\" in /: not a plain file name", "skipped \"evil/x\" in /", "skipped \"bad\\x0aname\" in /",
        "skipped /linked/: the local folder cannot be used", "backed up 2 of 2 files (5011 bytes)"})
    EXPECT_NE(result.output.find(text), std::string::npos) << text << "\nin:\n" << result.output;

  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(dir / "backup" / "a.txt"), "hello world");
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print two 5000-byte strings.
  EXPECT_TRUE(read(dir / "backup" / "sub" / "b.bin") == big);
  std::vector<std::string> found;
  // The walk covers the temp folder with "outside" included but does not descend through the
  // directory link. An empty "outside" shows nothing was written through "linked".
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    found.push_back(entry.path().lexically_relative(dir).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"backup", "backup/a.txt", "backup/linked", "backup/sub",
                                             "backup/sub/b.bin", "outside"}));
  // Only EXPECT checks come before this, so the folder is removed even when a check fails.
  fs::remove_all(dir);
}

}  // namespace
