// ts3q end to end: the program as a child process against the simulated server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "loopback.h"
#include "support.h"

namespace ts3q::testing {
namespace {

using json = nlohmann::json;
using velmoran::testing::ProcessResult;

// Each test gets its own simulated server, temporary home folder and password file from
// Ts3qFixture, so no test sees another's bans, tokens, settings or history.
class Ts3q : public ::testing::Test, public Ts3qFixture {};

// Records a failed expectation with the program's standard error when the exit status is not 0,
// then parses standard output anyway; json::parse throws on empty or broken output, so a failed
// run also ends the test there.
json Json(const ProcessResult& r) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return json::parse(r.out);
}

// Splits at each newline and drops a trailing carriage return, so Windows line ends compare the
// same; a final newline adds no empty entry, so "a\nb\n" gives {"a", "b"} and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Splits the first line at every comma without looking at quoting; at(0) throws when the output is
// empty.
std::vector<std::string> CsvHeader(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(Lines(text).at(0));
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

// Each reading command in JSON (parsed back), CSV and as a table: the same rows and columns.
struct ReadCase {
  // The command words without a format option; the loop appends --json, swaps it for --csv, then
  // removes it for the table.
  std::vector<std::string> args;
  // The least number of rows expected in JSON; 0 for lists the simulated server may leave empty,
  // such as bans and tokens.
  std::size_t min_rows;
  std::string key;    // a key every row has
  // Whether JSON gives this key as a number; a numeric field left as text, or text read as a
  // number, fails here.
  bool key_is_number;
};

TEST_F(Ts3q, EveryReadingCommandInEveryFormat) {
  const ReadCase cases[] = {
      {{"serverinfo"}, 1, "virtualserver_maxclients", true},
      {{"hostinfo"}, 1, "instance_uptime", true},
      {{"instanceinfo"}, 1, "serverinstance_filetransfer_port", true},
      {{"version"}, 1, "version", false},
      {{"whoami"}, 1, "client_nickname", false},
      {{"serverlist"}, 1, "virtualserver_id", true},
      {{"clientlist"}, 3, "clid", true},
      {{"clientlist", "-uid"}, 3, "client_unique_identifier", false},
      {{"channellist", "--topic"}, 5, "channel_topic", false},
      {{"clientinfo", "1"}, 1, "client_nickname", false},
      {{"servergroups", "list"}, 3, "sgid", true},
      {{"servergroups", "members", "6", "--names"}, 0, "cldbid", true},
      {{"bans", "list"}, 0, "banid", true},
      {{"tokens", "list"}, 0, "token", false},
      {{"channelfind", "pattern=Lob"}, 1, "channel_name", false},  // a query command of its own
  };
  for (const ReadCase& c : cases) {
    // Labels failures with the first one or two words, e.g. "servergroups members", so the failing
    // case is visible among the many runs.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = c.args;
    // The format option goes last so the later steps can replace or remove it with one call.
    args.push_back("--json");
    const json rows = Json(Query(args));
    ASSERT_TRUE(rows.is_array());
    EXPECT_GE(rows.size(), c.min_rows);
    for (const json& row : rows) {
      ASSERT_TRUE(row.contains(c.key)) << row.dump();
      EXPECT_EQ(row[c.key].is_number(), c.key_is_number) << row.dump();
    }

    // Same command and arguments, now as CSV, so its row count can be checked against the JSON
    // result.
    args.back() = "--csv";
    const ProcessResult csv = Query(args);
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    // With no rows there is no header key to look for and no count to compare.
    if (!rows.empty()) {
      const std::vector<std::string> header = CsvHeader(csv.out);
      EXPECT_NE(std::find(header.begin(), header.end(), c.key), header.end()) << csv.out;
      // One header line plus one line per row: three clients in JSON mean four CSV lines.
      EXPECT_EQ(Lines(csv.out).size(), rows.size() + 1);
    }

    // Without a format option the program prints a table.
    args.pop_back();
    const ProcessResult table = Query(args);
    ASSERT_EQ(table.exit_status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    if (!rows.empty()) {
      EXPECT_NE(table.out.find(c.key), std::string::npos) << table.out;
      // One-row commands whose name contains "info" (serverinfo, hostinfo, instanceinfo,
      // clientinfo 1), as well as version and whoami, are left out of the line count below; for
      // every other case the table must have one header line plus one line per row.
      const bool single = rows.size() == 1 && c.args.front().find("info") != std::string::npos;
      if (!single && c.args.front() != "version" && c.args.front() != "whoami") {
        EXPECT_EQ(Lines(table.out).size(), rows.size() + 1) << table.out;
      }
    }
  }
}

TEST_F(Ts3q, TableValuesAreUnescapedAndJsonKeepsTheText) {
  // The C++ literal holds a single backslash; together with the spaces and the pipe, the nickname
  // has characters that a query reply carries escaped.
  server.AddClient("Dave the\\Brave | x");
  const ProcessResult table = Query({"clientlist"});
  EXPECT_NE(table.out.find("Dave the\\Brave | x"), std::string::npos) << table.out;
  bool found = false;
  // Any row with the exact nickname counts; the fixture's other clients have different names.
  for (const json& row : Json(Query({"clientlist", "--json"}))) found |= row["client_nickname"] == "Dave the\\Brave | x";
  EXPECT_TRUE(found);
}

TEST_F(Ts3q, RawShowsTheReplyAsReceived) {
  const ProcessResult r = Query({"whoami", "--raw"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  // The raw reply ends with the server's status line, and the data line before it keeps the
  // protocol's key=value form.
  EXPECT_EQ(lines.back(), "error id=0 msg=ok");
  EXPECT_NE(r.out.find("client_login_name=serveradmin"), std::string::npos);
}

TEST_F(Ts3q, ModerationCommandsChangeTheServer) {
  // FindClient gives the client's id, and -1 once no client has that name.
  const std::int64_t bob = server.FindClient("Bob");
  EXPECT_EQ(Query({"move", std::to_string(bob), "--to", "3"}).exit_status, 0);
  // Reads the client back to confirm the move actually reached channel 3 and did not just exit
  // with 0.
  EXPECT_EQ(Json(Query({"clientinfo", std::to_string(bob), "--json"}))[0]["cid"], 3);
  EXPECT_EQ(Query({"poke", std::to_string(bob), "wake up"}).exit_status, 0);
  EXPECT_EQ(Query({"kick", std::to_string(bob), "--reason", "bye"}).exit_status, 0);
  EXPECT_EQ(server.FindClient("Bob"), -1);

  // Without --client the text goes to the whole server (targetmode 3); with --client it goes to
  // one client (targetmode 1).
  ASSERT_EQ(Query({"sendtext", "hello all"}).exit_status, 0);
  ASSERT_EQ(Query({"sendtext", "--client", std::to_string(server.FindClient("Alice")), "psst"}).exit_status, 0);
  const auto texts = server.SentTexts();
  ASSERT_GE(texts.size(), 2u);
  // The last two texts are compared, since SentTexts may also hold texts sent before.
  EXPECT_EQ(texts[texts.size() - 2].msg, "hello all");
  EXPECT_EQ(texts[texts.size() - 2].targetmode, 3);
  EXPECT_EQ(texts.back().msg, "psst");
  EXPECT_EQ(texts.back().targetmode, 1);

  // In the program's argument each "\\" is one backslash, so the ban is the pattern
  // 198\.51\.100\..* and not a single address.
  const json added = Json(Query({"bans", "add", "--ip", "198\\.51\\.100\\..*", "--reason", "spam", "--json"}));
  const std::int64_t banid = added[0]["banid"];
  json bans = Json(Query({"bans", "list", "--json"}));
  // Exactly one ban, which relies on the fixture's server starting with none.
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0]["reason"], "spam");
  EXPECT_EQ(Query({"bans", "del", std::to_string(banid)}).exit_status, 0);
  EXPECT_TRUE(Json(Query({"bans", "list", "--json"})).empty());
  // With no address, name or id the program refuses before it asks the server, with exit status 2.
  EXPECT_EQ(Query({"bans", "add"}).exit_status, 2);  // nothing to ban

  const json alice = Json(Query({"clientinfo", std::to_string(server.FindClient("Alice")), "--json"}))[0];
  const std::string cldbid = std::to_string(alice["client_database_id"].get<std::int64_t>());
  EXPECT_TRUE(alice["client_servergroups"].is_array());
  // A regular group (type 1) Alice is not in.
  std::string sgid;
  // Finds a regular group (type 1) Alice is not in; when several match, the last one in the list
  // is kept, and an empty result stops the test.
  for (const json& g : Json(Query({"servergroups", "list", "--json"}))) {
    const json& in = alice["client_servergroups"];
    if (g["type"] == 1 && std::find(in.begin(), in.end(), g["sgid"]) == in.end()) sgid = std::to_string(g["sgid"].get<std::int64_t>());
  }
  ASSERT_FALSE(sgid.empty());
  // Lists the members again on each call, so it shows the state after each add or delete.
  const auto member = [&] {
    for (const json& m : Json(Query({"servergroups", "members", sgid, "--json"})))
      if (std::to_string(m["cldbid"].get<std::int64_t>()) == cldbid) return true;
    return false;
  };
  ASSERT_EQ(Query({"servergroups", "addclient", sgid, cldbid}).exit_status, 0);
  EXPECT_TRUE(member());
  // The server refuses a second add of the same member, which gives exit status 1, not the usage
  // status 2.
  EXPECT_EQ(Query({"servergroups", "addclient", sgid, cldbid}).exit_status, 1);  // already a member
  EXPECT_EQ(Query({"servergroups", "delclient", sgid, cldbid}).exit_status, 0);
  EXPECT_FALSE(member());

  // The token's privilege key is for group 6; it is taken from the add result so it can be deleted
  // below.
  const std::string token = Json(Query({"tokens", "add", "6", "--description", "for Eve", "--json"}))[0]["token"];
  json tokens = Json(Query({"tokens", "list", "--json"}));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["token_description"], "for Eve");
  EXPECT_EQ(Query({"tokens", "del", token}).exit_status, 0);
  EXPECT_TRUE(Json(Query({"tokens", "list", "--json"})).empty());
}

TEST_F(Ts3q, StopAndStartAVirtualServer) {
  // Launch instead of Query, so no --sid 1 is passed; the virtual server is named as the argument
  // of stop and start.
  ASSERT_EQ(Launch({"--port", std::to_string(server.QueryPort()), "--password-file", password_file, "stop", "1"}).exit_status, 0);
  json servers = Json(Launch({"--port", std::to_string(server.QueryPort()), "--password-file", password_file, "serverlist", "--json"}));
  // servers[0] is virtual server 1, the one just stopped.
  EXPECT_EQ(servers[0]["virtualserver_status"], "offline");
  ASSERT_EQ(Launch({"--port", std::to_string(server.QueryPort()), "--password-file", password_file, "start", "1"}).exit_status, 0);
  servers = Json(Launch({"--port", std::to_string(server.QueryPort()), "--password-file", password_file, "serverlist", "--json"}));
  EXPECT_EQ(servers[0]["virtualserver_status"], "online");
}

TEST_F(Ts3q, SnapshotToAPrivateFileAndBack) {
  const std::string file = (home.path() / "snap").string();
  ASSERT_EQ(Query({"snapshot", "create", file}).exit_status, 0);
  // The mask perms::all keeps only the permission bits, so the file must be exactly owner read and
  // write (0600).
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(Query({"snapshot", "create", file}).exit_status, 4);  // never replaced unasked
  // --force is the only way shown here to replace an existing snapshot.
  EXPECT_EQ(Query({"snapshot", "create", file, "--force"}).exit_status, 0);
  const json deployed = Json(Query({"snapshot", "deploy", file, "--json"}));
  EXPECT_EQ(deployed[0]["sid"], 1);
}

TEST_F(Ts3q, UploadAndDownload) {
  // 100000 bytes, so the transfer is not a single small write.
  const std::string content(100000, 'q');
  const std::string local = home.Write("up.bin", content);
  ASSERT_EQ(Query({"upload", local, "/big.bin", "--channel", "1"}).exit_status, 0);
  const std::string back = (home.path() / "down.bin").string();
  const ProcessResult r = Query({"download", "/big.bin", back, "--channel", "1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // RunProcess captures standard error, so it is not a terminal; the same upload in a real
  // terminal draws the bar.
  EXPECT_EQ(r.err, "");  // no progress bar where standard error is no terminal
  std::ifstream in(back, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  // The file downloaded above still exists, and exit status 4 means it was left unchanged.
  EXPECT_EQ(Query({"download", "/big.bin", back, "--channel", "1"}).exit_status, 4);  // exists: not replaced
  // A fresh target name, so the exit status 1 comes from the missing remote file and not from an
  // existing local one.
  EXPECT_EQ(Query({"download", "/none.bin", back + "2", "--channel", "1"}).exit_status, 1);
}

TEST_F(Ts3q, WatchPrintsOneJsonObjectALine) {
  // Set by the watcher thread, so the main loop stops sending once the program has exited.
  std::atomic<bool> done{false};
  ProcessResult r;
  std::thread watcher([&] {
    // --count 1 makes the program exit after one event, and --seconds 50 limits the wait if none
    // arrives.
    r = Query({"watch", "--event", "textserver", "--count", "1", "--seconds", "50"});
    done = true;
  });
  const std::int64_t alice = server.FindClient("Alice");
  // The program registers at some point: say something until it has heard it.
  for (int i = 0; i < 1000 && !done; ++i) {
    server.ClientSays(alice, velmoran::sim::TextTarget::kServer, "hi there");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  watcher.join();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // More than one message may have been sent, yet --count 1 must print exactly one line.
  ASSERT_EQ(lines.size(), 1u) << r.out;
  const json event = json::parse(lines[0]);
  EXPECT_EQ(event["event"], "notifytextmessage");
  EXPECT_EQ(event["msg"], "hi there");
  // invokerid is Alice's client id, so the event names who spoke.
  EXPECT_EQ(event["invokerid"], alice);
}

TEST_F(Ts3q, ExitStatusesAndMessages) {
  const ProcessResult refused = Query({"clientinfo", "9999"});
  // A refusal writes nothing to standard output and gives exit status 1; the message names the
  // command, the error number and the server's text.
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("the server refused clientinfo: error 512: invalid clientID"), std::string::npos) << refused.err;

  // An unknown word is passed to the server as a query command, and the server's refusal (error
  // 256) is reported the same way.
  const ProcessResult raw_refused = Query({"nosuchcommand"});
  EXPECT_EQ(raw_refused.exit_status, 1);
  EXPECT_NE(raw_refused.err.find("error 256"), std::string::npos) << raw_refused.err;

  const ProcessResult usage = Launch({"--no-such-option", "serverinfo"});
  EXPECT_EQ(usage.exit_status, 2);
  // This is a usage error with status 2, found before any connection is made, since no port or
  // password is given.
  EXPECT_EQ(Launch({"clientinfo"}).exit_status, 2);  // its clid missing
  EXPECT_EQ(Query({"clientlist", "extra=1"}).exit_status, 2);
  // With no command and no terminal on standard input the program does not start the shell and
  // exits with status 2.
  EXPECT_EQ(Launch({}).exit_status, 2);  // no command and no terminal

  std::uint16_t unused;
  {
    // Takes a port and then releases it at the end of the block, so connecting to it is expected
    // to fail.
    const velmoran::sim::QuietPort gone;
    unused = gone.port();
  }
  const ProcessResult no_server = Launch({"--port", std::to_string(unused), "serverinfo"});
  EXPECT_EQ(no_server.exit_status, 3);
  EXPECT_NE(no_server.err.find("cannot connect"), std::string::npos) << no_server.err;

  const velmoran::sim::QuietPort silent;
  // The silent port never answers, so the --timeout of 300 runs out and the status is 3, like
  // other connection failures.
  const ProcessResult slow = Launch({"--port", std::to_string(silent.port()), "--timeout", "300", "serverinfo"});
  EXPECT_EQ(slow.exit_status, 3);
  EXPECT_NE(slow.err.find("timed out"), std::string::npos) << slow.err;

  // kClosing closes each connection, which the program reports differently from a timeout.
  const velmoran::sim::QuietPort closing(velmoran::sim::QuietPort::kClosing);
  const ProcessResult closed = Launch({"--port", std::to_string(closing.port()), "serverinfo"});
  EXPECT_EQ(closed.exit_status, 3);
  EXPECT_NE(closed.err.find("the server closed the connection"), std::string::npos) << closed.err;
}

TEST_F(Ts3q, PasswordSources) {
  const std::string port = std::to_string(server.QueryPort());
  // A password typed on the command line is refused with status 2 before any connection; only
  // --allow-password-argument lets it through.
  const ProcessResult typed = Launch({"--port", port, "--password", kPassword, "whoami"});
  EXPECT_EQ(typed.exit_status, 2);
  EXPECT_NE(typed.err.find("visible to other users"), std::string::npos) << typed.err;
  EXPECT_EQ(typed.out, "");
  EXPECT_EQ(Launch({"--port", port, "--password", kPassword, "--allow-password-argument", "--sid", "1", "whoami"}).exit_status, 0);

  EXPECT_EQ(Launch({"--port", port, "--sid", "1", "whoami"}, {{"TS3Q_PASSWORD", kPassword}}).exit_status, 0);
  // --port-of-server picks the virtual server by its port (9987) instead of --sid; whoami shows
  // that this is virtual server 1.
  const json by_port = Json(Launch({"--port", port, "--port-of-server", "9987", "whoami", "--json"}, {{"TS3Q_PASSWORD", kPassword}}));
  EXPECT_EQ(by_port[0]["virtualserver_id"], 1);
  EXPECT_EQ(Launch({"--port", port, "--password-env", "MY_PW", "--sid", "1", "whoami"}, {{"MY_PW", kPassword}}).exit_status, 0);
  // A wrong password is refused by the server, so the status is 1, not 2.
  EXPECT_EQ(Launch({"--port", port, "--sid", "1", "whoami"}, {{"TS3Q_PASSWORD", "wrong"}}).exit_status, 1);

  // Mode 0644 lets others read the file, so the program refuses it with status 2 and suggests
  // chmod 600.
  const std::string open_file = home.Write("open-pw", std::string(kPassword) + "\n", 0644);
  const ProcessResult open = Launch({"--port", port, "--password-file", open_file, "whoami"});
  EXPECT_EQ(open.exit_status, 2);
  EXPECT_NE(open.err.find("chmod 600"), std::string::npos) << open.err;
}

TEST_F(Ts3q, Profiles) {
  const std::string port = std::to_string(server.QueryPort());
  // The path is under XDG_CONFIG_HOME, which Environment points at the home folder's config
  // directory; the second profile is never chosen here.
  home.Write("config/ts3q/config.ini",
             "[lab]\nhost = 127.0.0.1\nport = " + port + "\nuser = serveradmin\npassword = " + kPassword +
                 "\nsid = 1\n\n[other]\nport = 1\n");
  const json me = Json(Launch({"--profile", "lab", "whoami", "--json"}));
  EXPECT_EQ(me[0]["virtualserver_id"], 1);
  // TS3Q_PROFILE selects the same profile as --profile.
  EXPECT_EQ(Json(Launch({"whoami", "--json"}, {{"TS3Q_PROFILE", "lab"}}))[0]["virtualserver_id"], 1);
  // The command line wins over the profile.
  EXPECT_EQ(Launch({"--profile", "lab", "--port", "1", "whoami"}).exit_status, 3);
  EXPECT_EQ(Launch({"--profile", "nosuch", "whoami"}).exit_status, 2);

  // A settings file with a password that others can read is not used.
  home.Write("config/ts3q/config.ini", "[lab]\nport = " + port + "\npassword = " + kPassword + "\n", 0644);
  const ProcessResult open = Launch({"--profile", "lab", "whoami"});
  EXPECT_EQ(open.exit_status, 2);
  EXPECT_NE(open.err.find("chmod 600"), std::string::npos) << open.err;
}

TEST_F(Ts3q, HelpIsCompleteForEveryCommand) {
  const ProcessResult top = Launch({"--help"});
  ASSERT_EQ(top.exit_status, 0);
  // The top-level help must name every command, the main options and the exit status section.
  for (const char* name : {"serverinfo", "hostinfo", "instanceinfo", "serverlist", "start", "stop", "clientlist",
                           "channellist", "clientinfo", "kick", "poke", "move", "sendtext", "bans", "servergroups",
                           "tokens", "snapshot", "upload", "download", "watch", "--password-file", "--profile",
                           "--json", "--csv", "--raw", "--ssh", "Exit status"})
    EXPECT_NE(top.out.find(name), std::string::npos) << name;
  // Each sub-help must contain "Usage:" and the last word of its command.
  for (const std::vector<std::string>& sub :
       std::vector<std::vector<std::string>>{{"clientlist"}, {"bans", "add"}, {"upload"}, {"watch"}, {"snapshot", "create"}}) {
    std::vector<std::string> args = sub;
    args.push_back("--help");
    const ProcessResult help = Launch(args);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(sub.back()), std::string::npos) << help.out;
  }
}

TEST_F(Ts3q, DesktopClientWithTheApiKeyOfItsSettings) {
  velmoran::sim::SimulatedServerOptions options;
  options.client_query = true;
  // For the desktop client, the password option is the API key that the program must read from the
  // client's settings.
  options.password = "KEY-7";
  velmoran::sim::SimulatedServer desktop(options);
  const std::vector<std::string> args = {"--client", "--port", std::to_string(desktop.QueryPort()), "clientlist",
                                         "--json"};

  // No settings file: the refusal, and a line that says where the key was looked for.
  const ProcessResult missing = Launch(args);
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("clientquery.ini"), std::string::npos) << missing.err;

  // The settings file is under HOME (the test's folder), in the place the refusal above named.
  home.Write(".ts3client/clientquery.ini", "[General]\napi_key=KEY-7\n");
  const json clients = Json(Launch(args));
  // The simulated clients come first, so clients[0] is Alice.
  ASSERT_EQ(clients.size(), 4u);  // three simulated clients and the desktop client itself
  EXPECT_EQ(clients[0]["client_nickname"], "Alice");
}

TEST_F(Ts3q, BashCompletionAsksTheProgram) {
  if (!velmoran::testing::OnPath("bash")) GTEST_SKIP() << "bash is not installed";
  // Builds a bash script that replaces compopt with a no-op, loads the completion script, sets
  // COMP_WORDS with the program's path as word 0, calls _ts3q and prints each reply on its own
  // line. cword is the index of the word being completed: in "--port 10011 clientlist --u" that is
  // 4.
  const auto complete = [&](const std::string& words, int cword) {
    velmoran::testing::ProcessSpec job;
    job.argv = {"bash", "-c",
                 "compopt() { :; }; source '" VELMORAN_TS3Q_COMPLETION "'; COMP_WORDS=('" VELMORAN_TS3Q "' " + words +
                     "); COMP_CWORD=" + std::to_string(cword) + "; _ts3q; printf '%s\\n' \"${COMPREPLY[@]}\""};
    // The test's environment, so when the completion runs the program, it reads the temporary home
    // and no real settings.
    job.env = Environment();
    return velmoran::testing::RunProcess(job);
  };
  const auto has = [](const ProcessResult& r, const std::string& word) {
    const std::vector<std::string> lines = Lines(r.out);
    return std::find(lines.begin(), lines.end(), word) != lines.end();
  };
  const ProcessResult first = complete("clientl", 1);
  EXPECT_TRUE(has(first, "clientlist")) << first.out << first.err;
  const ProcessResult option = complete("--port 10011 clientlist --u", 4);
  EXPECT_TRUE(has(option, "--uid")) << option.out << option.err;
  // The empty quoted word asks for every subcommand of bans.
  const ProcessResult sub = complete("bans ''", 2);
  EXPECT_TRUE(has(sub, "add") && has(sub, "list") && has(sub, "del")) << sub.out;
  // servergroupaddclient is a raw query command; its keys are offered with "=" attached.
  const ProcessResult key = complete("servergroupaddclient sg", 2);
  EXPECT_TRUE(has(key, "sgid=")) << key.out;
}

}  // namespace
}  // namespace ts3q::testing
