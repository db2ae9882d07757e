// Examples against the simulated server: the README's first program; the bot, whose clients
// join and chat through the server's C++ API while the server restarts (what the bot said is
// read back from the server); the poll(2) loop and the live table of many virtual servers,
// whose clients come and go the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/simulated_server.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An example as a child process; its output is read as it comes. Killed if it still runs at the end.
class ExampleProcess {
 public:
  ExampleProcess(const std::string& program, std::vector<std::string> args) {
    const std::string path = std::string(VELMORAN_EXAMPLES_DIR) + "/" + program;
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~ExampleProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads output until it holds `text` (true) or 30 s pass or the output ends (false).
  bool WaitFor(const std::string& text) {
    for (const auto deadline = Clock::now() + 30s; output_.find(text) == std::string::npos;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) return false;
      if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Asks it to stop; its exit status, or -1 when it does not exit within 30 s.
  int Stop() {
    ::kill(pid_, SIGINT);
    return Finish();
  }

  // Reads the rest of the output until it ends; the exit status, or -1.
  int Finish() {
    WaitFor("\x01");  // no such output: reads until the end
    return Wait();
  }

  const std::string& output() const { return output_; }

 private:
  int Wait() {
    int status = 0;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// Polls `done` until it holds, 30 s at most.
bool Eventually(const std::function<bool()>& done) {
  for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(5ms))
    if (done()) return true;
  return done();
}

bool Said(const velmoran::sim::SimulatedServer& server, int targetmode, std::int64_t target, const std::string& msg) {
  for (const velmoran::sim::SentText& t : server.SentTexts())
    if (t.targetmode == targetmode && t.target == target && t.msg == msg) return true;
  return false;
}

// The README's first program, as it stands there, against the simulated server.
TEST(HelloSmoke, ListsTheSimulatedClients) {
  velmoran::sim::SimulatedServer::Options options;
  options.password = "secret";
  velmoran::sim::SimulatedServer server(options);
  ExampleProcess hello("hello", {std::to_string(server.QueryPort())});
  EXPECT_EQ(hello.Finish(), 0) << hello.output();
  EXPECT_NE(hello.output().find("I am serveradmin"), std::string::npos) << hello.output();
  EXPECT_NE(hello.output().find("Alice  "), std::string::npos) << hello.output();
}

TEST(BotSmoke, GreetsAnswersAndSurvivesARestart) {
  velmoran::sim::SimulatedServer server;
  ExampleProcess bot("bot", {"--port", std::to_string(server.QueryPort()), "--password", server.Password()});
  ASSERT_TRUE(bot.WaitFor("bot: listening on virtual server 1")) << bot.output();

  const std::int64_t dave = server.AddClient("Dave");
  EXPECT_TRUE(Eventually([&] { return Said(server, 1, dave, "Welcome, Dave!"); })) << bot.output();

  // "!uids" in the lobby, where the bot and Dave are: the identifiers of the lobby's voice clients.
  velmoran::TVelmoranTS3 admin("127.0.0.1", server.QueryPort(), false);
  admin.Login(server.LoginName(), server.Password());
  admin.Use(1, false);
  velmoran::TClientListResponse clients;
  admin.ClientList(true, false, false, false, false, false, false, false, false, false, clients);
  std::int64_t lobby = -1;
  for (std::size_t i = 0; i < clients.clid.size(); ++i)
    if (clients.clid[i] == dave) lobby = clients.cid[i];
  std::string uids;
  for (std::size_t i = 0; i < clients.clid.size(); ++i)
    if (clients.cid[i] == lobby && clients.client_type[i] == 0)
      uids += (uids.empty() ? "" : ", ") + clients.client_unique_identifier[i];
  ASSERT_NE(uids.find(", "), std::string::npos);  // Dave and at least one other
  server.ClientSays(dave, velmoran::sim::TextTarget::kChannel, "!uids");
  EXPECT_TRUE(Eventually([&] { return Said(server, 2, lobby, "Unique identifiers here: " + uids); })) << bot.output();

  server.Restart();
  ASSERT_TRUE(bot.WaitFor("bot: reconnected")) << bot.output();
  const std::int64_t erin = server.AddClient("Erin");
  EXPECT_TRUE(Eventually([&] { return Said(server, 1, erin, "Welcome, Erin!"); })) << bot.output();

  EXPECT_EQ(bot.Stop(), 0) << bot.output();
  EXPECT_NE(bot.output().find("bot: stopped (reconnections: 1)"), std::string::npos) << bot.output();
}

TEST(PollDrivenSmoke, ListsTheClientsAndPrintsEventsAsTheyCome) {
  velmoran::sim::SimulatedServer server;
  ExampleProcess poll("poll_driven",
                      {"--port", std::to_string(server.QueryPort()), "--password", server.Password(), "--seconds", "60"});
  ASSERT_TRUE(poll.WaitFor("listening to virtual server 1")) << poll.output();
  EXPECT_NE(poll.output().find("Alice"), std::string::npos) << poll.output();

  const std::int64_t dave = server.AddClient("Dave");
  EXPECT_TRUE(poll.WaitFor("entered: Dave (client " + std::to_string(dave) + ")")) << poll.output();
  server.RemoveClient(dave);
  EXPECT_TRUE(poll.WaitFor("left: client " + std::to_string(dave) + " (reason 8)")) << poll.output();

  EXPECT_EQ(poll.Stop(), 0) << poll.output();
  EXPECT_NE(poll.output().find("done"), std::string::npos) << poll.output();
}

// Four commands at once where three are allowed per second: the fourth is refused, waits as the
// server asks and passes.
TEST(PollDrivenSmoke, WaitsOutTheFloodProtection) {
  velmoran::sim::SimulatedServer::Options options;
  options.flood_commands = 3;
  options.flood_time_ms = 1000;
  velmoran::sim::SimulatedServer server(options);
  ExampleProcess poll("poll_driven",
                      {"--port", std::to_string(server.QueryPort()), "--password", server.Password(), "--seconds", "0"});
  EXPECT_EQ(poll.Finish(), 0) << poll.output();
  EXPECT_NE(poll.output().find("listening to virtual server 1"), std::string::npos) << poll.output();
}

class WatchServersSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VELMORAN_HAS_WATCH_SERVERS
    GTEST_SKIP() << "watch_servers is not built here (the asynchronous connection needs Asio)";
#endif
  }
};

TEST_F(WatchServersSmoke, FollowsEveryServerOnline) {
  velmoran::sim::SimulatedServer server;
  {
    velmoran::TVelmoranTS3 admin("127.0.0.1", server.QueryPort(), false);
    admin.Login(server.LoginName(), server.Password());
    admin.ServerStart(2);
  }
  ExampleProcess watch("watch_servers",
                       {"--port", std::to_string(server.QueryPort()), "--password", server.Password(), "--seconds", "60"});
  ASSERT_TRUE(watch.WaitFor("server 1: 3 clients online (read)")) << watch.output();
  ASSERT_TRUE(watch.WaitFor("server 2: 0 clients online (read)")) << watch.output();

  const std::int64_t dave = server.AddClient("Dave", 0, 1);
  const std::int64_t zoe = server.AddClient("Zoe", 0, 2);
  EXPECT_TRUE(watch.WaitFor("server 1: Dave (client " + std::to_string(dave) + ") entered, 4 online")) << watch.output();
  EXPECT_TRUE(watch.WaitFor("server 2: Zoe (client " + std::to_string(zoe) + ") entered, 1 online")) << watch.output();
  server.RemoveClient(dave, velmoran::sim::LeaveReason::kLeft, "", 1);
  EXPECT_TRUE(watch.WaitFor("server 1: Dave (client " + std::to_string(dave) + ") left, 3 online")) << watch.output();

  EXPECT_EQ(watch.Stop(), 0) << watch.output();
  for (const char* row : {"1       3       Alice, Bob, Carol", "2       1       Zoe"})
    EXPECT_NE(watch.output().find(row), std::string::npos) << row << "\nin:\n" << watch.output();
}

TEST_F(WatchServersSmoke, ReadsTheListAgainAfterARestart) {
  velmoran::sim::SimulatedServer server;
  ExampleProcess watch("watch_servers", {"--port", std::to_string(server.QueryPort()), "--password",
                                         server.Password(), "--sids", "1", "--seconds", "60"});
  ASSERT_TRUE(watch.WaitFor("server 1: 3 clients online (read)")) << watch.output();
  server.AddClient("Dave");
  ASSERT_TRUE(watch.WaitFor("entered, 4 online")) << watch.output();
  // Dave is gone with the restart, and the events in between with him: only reading the list
  // again shows it.
  server.Restart();
  EXPECT_TRUE(watch.WaitFor("server 1: 3 clients online (read again after a reconnection)")) << watch.output();
  EXPECT_EQ(watch.Stop(), 0) << watch.output();
  EXPECT_NE(watch.output().find("1       3       Alice, Bob, Carol"), std::string::npos) << watch.output();
}

// A virtual server that is not there ends the program with a message and status 1.
TEST_F(WatchServersSmoke, ReportsAServerItCannotFollow) {
  velmoran::sim::SimulatedServer server;
  ExampleProcess watch("watch_servers", {"--port", std::to_string(server.QueryPort()), "--password",
                                         server.Password(), "--sids", "9", "--seconds", "60"});
  EXPECT_EQ(watch.Finish(), 1) << watch.output();
  EXPECT_NE(watch.output().find("watch_servers: server 9: the server refused \"use\""), std::string::npos)
      << watch.output();
}

}  // namespace
