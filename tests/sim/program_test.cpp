// ts3-sim-server as a program: its arguments, the query port driven from a script and
// standard input, and one session on standard input and output.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "sim_support.h"

namespace velmoran {
namespace {

using testing::Child;
using testing::RawClient;
using testing::TempFile;

// The program's path comes from the VELMORAN_TS3_SIM_SERVER definition given to the build.
const std::string kProgram = VELMORAN_TS3_SIM_SERVER;

TEST(SimProgram, HelpAndBadArguments) {
  Child help({kProgram, "--help"});
  // The usage text goes to standard output with exit status 0.
  const std::string usage = help.ReadAll();
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_TRUE(usage.starts_with("usage: ts3-sim-server")) << usage;
  EXPECT_NE(usage.find("say NICK server TEXT"), std::string::npos);  // the driving language too
  EXPECT_NE(usage.find("--max-output-total N"), std::string::npos);  // and the budgets
  EXPECT_NE(usage.find("--flood N/SECONDS"), std::string::npos);

  // Missing or malformed values, a port above 65535, an unknown option, zero in either part of
  // --flood, --talk-interval without --client-query, a negative interval, and --stdio together
  // with --ready-file.
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "x"}, {"--port", "70000"}, {"--bogus", "1"}, {"--clients"}, {"--login-as", "admin"},
      {"--max-line", "0"}, {"--max-connections", "many"}, {"--stdio", "--ready-file", "r"},
      {"--flood", "50"}, {"--flood", "0/3"}, {"--flood", "50/0"}, {"--flood", "50/x"},
      {"--talk-interval", "5"}, {"--client-query", "--talk-interval", "-1"}};
  for (const auto& args : bad) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    // A bad argument writes nothing to standard output, exits with 2, and puts the usage text on
    // standard error.
    EXPECT_EQ(child.ReadAll(), "") << args[0];
    EXPECT_EQ(child.Wait(), 2) << args[0];
    EXPECT_TRUE(child.ReadErrors().starts_with("usage: ")) << args[0];
  }
}

TEST(SimProgram, ServesAndIsDrivenByScriptAndInput) {
  // The script skips its comment line, adds Zed to channel 2, then sleeps.
  const TempFile script("# a client before anyone connects\njoin Zed 2\nsleep 1\n");
  Child program({kProgram, "--port", "0", "--ft-port", "0", "--clients", "1", "--script", script.path});
  const std::string password_line = program.ReadLine();
  ASSERT_TRUE(password_line.starts_with("serveradmin password: ")) << password_line;
  // 22 is the length of "serveradmin password: ", so the rest of the line is the password.
  const std::string password = password_line.substr(22);
  const std::string query = program.ReadLine();
  ASSERT_TRUE(query.starts_with("query port on 127.0.0.1:")) << query;
  EXPECT_TRUE(program.ReadLine().starts_with("file transfer port on 127.0.0.1:"));
  const auto port = static_cast<std::uint16_t>(std::stoi(query.substr(query.rfind(':') + 1)));

  TVelmoranTS3 c("127.0.0.1", port, false);
  c.Login("serveradmin", password);
  c.Use(1, false);
  TClientListResponse clients;
  // The script runs once the ports are open: wait until its client is there.
  for (int i = 0; i < 1000 && clients.clid.size() < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.ClientList(false, false, false, false, false, false, false, false, false, false, clients);
  }
  ASSERT_EQ(clients.clid.size(), 3u);
  EXPECT_EQ(clients.client_nickname[1], "Zed");
  EXPECT_EQ(clients.cid[1], 2);

  RawClient a(port);
  // The password goes into a raw command line, so it is escaped first.
  a.Ok("login client_login_name=serveradmin client_login_password=" + Escape(password));
  a.Ok("use sid=1");
  a.Ok("servernotifyregister event=server");
  a.Ok("servernotifyregister event=textserver");
  // Each line written to standard input is a driving command; the bogus one is reported on
  // standard error with its line number.
  program.Write("say Zed server hello from stdin\nbogus line\nleave Zed\n");
  EXPECT_EQ(GetStringFrom("msg", testing::NextNotification(a, "notifytextmessage ")), "hello from stdin");
  // Zed's leave arrives with reason 8 and Zed's client id.
  EXPECT_TRUE(testing::NextNotification(a, "notifyclientleftview ").ends_with(" reasonid=8 clid=" + std::to_string(clients.clid[1])));

  // After input closes, the query port still answers the next command.
  program.CloseInput();  // the end of input does not stop it
  EXPECT_EQ(a.Command("version").back(), "error id=0 msg=ok");
  program.Signal(SIGTERM);
  // SIGTERM ends the program with status 0.
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_NE(program.ReadErrors().find("stdin:2: unknown command: bogus"), std::string::npos);
}

// The desktop client's dialect: the key from a file, and clients of handler 1 talking in turn.
TEST(SimProgram, ClientQueryTakesTheKeyFromAFileAndTellsWhoTalks) {
  // The key file's trailing CR LF is not part of the key, so "KEY-9\r" is refused and "KEY-9" is
  // accepted.
  const TempFile key("KEY-9\r\n");
  Child program({kProgram, "--client-query", "--port", "0", "--apikey-file", key.path, "--talk-interval", "1"});
  const std::string query = program.ReadLine();  // no key printed: it was given
  ASSERT_TRUE(query.starts_with("query port on 127.0.0.1:")) << query;
  const auto port = static_cast<std::uint16_t>(std::stoi(query.substr(query.rfind(':') + 1)));

  TVelmoranTS3 c("127.0.0.1", port, false);
  EXPECT_THROW(c.Auth("KEY-9\r"), TTS3Error);
  c.Auth("KEY-9");
  c.ClientNotifyRegister(1, "talkstatuschange");
  std::vector<TTalkStatusChangeEvent> heard;
  // One notification may hold several rows, so this gathers until at least three talk events have
  // arrived.
  while (heard.size() < 3) {
    const std::optional<TNotification> n = c.WaitForEvent(std::chrono::seconds(30));
    ASSERT_TRUE(n) << "no event";
    for (const TTalkStatusChangeEvent& e : EventRows<TTalkStatusChangeEvent>(*n)) heard.push_back(e);
  }
  // Each one starts, then stops, then the next; the first turn may have passed before registering.
  for (std::size_t i = 1; i < heard.size(); ++i) {
    // Events alternate between start and stop.
    EXPECT_NE(heard[i].status, heard[i - 1].status);
    // A stop (status 0) belongs to the same client as the start before it.
    if (heard[i].status == 0) {
      EXPECT_EQ(heard[i].clid, heard[i - 1].clid);
    }
    EXPECT_EQ(heard[i].schandlerid, 1);
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);

  // Without a key it makes one and says which.
  Child keyless({kProgram, "--client-query", "--port", "0", "--talk-interval", "0"});
  // A key made by the program is printed first; substr(8) removes "apikey: ".
  const std::string key_line = keyless.ReadLine();
  ASSERT_TRUE(key_line.starts_with("apikey: ")) << key_line;
  const std::string second = keyless.ReadLine();
  TVelmoranTS3 d("127.0.0.1", static_cast<std::uint16_t>(std::stoi(second.substr(second.rfind(':') + 1))), false);
  d.Auth(key_line.substr(8));
  EXPECT_EQ(d.CurrentSCHandlerID(), 1);
}

TEST(SimProgram, ReadyFileAppearsWhenListeningAndGoesAtExit) {
  char dir_template[] = "/tmp/velmoran-sim-ready-XXXXXX";
  // mkdtemp writes the real name over the XXXXXX, so dir_template is the created directory
  // afterwards.
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string ready = dir + "/ready";
  {
    Child program({kProgram, "--port", "0", "--ft-port", "0", "--password", "pw", "--ready-file", ready});
    const std::string query = program.ReadLine();
    const std::string transfer = program.ReadLine();
    std::string content;
    // Up to 1000 tries 10 ms apart, until the ready file has content.
    for (int i = 0; i < 1000 && content.empty(); ++i) {  // stdout is written first
      std::ifstream in(ready);
      content.assign(std::istreambuf_iterator<char>(in), {});
      if (content.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The file holds exactly the two port lines printed on standard output.
    EXPECT_EQ(content, query + "\n" + transfer + "\n");

    // A second server with the same file refuses to start and leaves the file alone.
    Child second({kProgram, "--port", "0", "--ft-port", "0", "--password", "pw", "--ready-file", ready});
    // Exit status 1 is the runtime failure, apart from the 2 for bad arguments.
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.ReadErrors().find("cannot create " + ready), std::string::npos);
    std::ifstream still(ready);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), content);

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
  }
  // The ready file is removed at exit, and rmdir succeeds only on an empty directory.
  EXPECT_NE(::access(ready.c_str(), F_OK), 0);
  EXPECT_EQ(::rmdir(dir.c_str()), 0);  // nothing else was left behind
}

TEST(SimProgram, StdioServesOneSessionLoggedIn) {
  Child program({kProgram, "--stdio", "--login-as", "serveradmin"});
  // The empty line gets no answer to check; version after quit must never run.
  program.Write("use sid=1\n\rwhoami\n\r\n\rquit\n\rversion\n\r");
  const std::string out = program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(out.starts_with("TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface")) << out;
  EXPECT_NE(out.find("\n\rerror id=0 msg=ok\n\rvirtualserver_status=online "), std::string::npos) << out;
  EXPECT_NE(out.find(" client_login_name=serveradmin "), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n\rerror id=0 msg=ok\n\r"));  // quit's answer; nothing after it
  // No version= in the output: nothing was read after quit.
  EXPECT_EQ(out.find("version="), std::string::npos);

  // Without quit, the end of input ends it; without --login-as the session starts logged out.
  Child anonymous({kProgram, "--stdio"});
  // There is no quit here, so closing input is what ends the session.
  anonymous.Write("use sid=1\n\rclientlist\n\r");
  anonymous.CloseInput();
  const std::string reply = anonymous.ReadAll();
  EXPECT_EQ(anonymous.Wait(), 0);
  // A logged-out session may still select a server, but clientlist is refused with 518.
  EXPECT_TRUE(reply.ends_with("error id=0 msg=ok\n\rerror id=518 msg=not\\slogged\\sin\n\r")) << reply;
  EXPECT_TRUE(anonymous.ReadErrors().starts_with("serveradmin password: "));  // never on the session's output
}

TEST(SimProgram, FloodOptionRefusesTheCommandOverTheLimit) {
  // 2/60 allows two commands in any 60 seconds.
  Child program({kProgram, "--stdio", "--login-as", "serveradmin", "--flood", "2/60"});
  program.Write("version\n\rwhoami\n\rversion\n\rquit\n\r");
  const std::string out = program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  // The first two commands pass, and the third, version, is refused with the flooding error.
  EXPECT_NE(out.find("\n\rerror id=0 msg=ok\n\rerror id=524 msg=client\\sis\\sflooding "
                     "extra_msg=please\\swait\\s"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("\n\rerror id=0 msg=ok\n\r")) << out;  // quit is never refused
}

}  // namespace
}  // namespace velmoran
