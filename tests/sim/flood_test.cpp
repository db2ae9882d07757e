// The simulated server's flood protection: the refusal and the wait it names, quit, off by
// default.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "sim_support.h"

namespace velmoran {
namespace {

using testing::Ephemeral;
using testing::RawClient;

sim::SimulatedServerOptions Flood(std::size_t commands, std::int64_t window_ms) {
  sim::SimulatedServerOptions options = Ephemeral();
  options.flood_commands = commands;
  options.flood_time_ms = window_ms;
  return options;
}

std::string Refusal(int seconds) {
  return "error id=524 msg=client\\sis\\sflooding extra_msg=please\\swait\\s" + std::to_string(seconds) +
         "\\sseconds";
}

// The lines of the next reply, up to and including its error line.
std::vector<std::string> Reply(RawClient& client) {
  std::vector<std::string> lines;
  do lines.push_back(client.NextLine());
  while (!lines.back().starts_with("error "));
  return lines;
}

// Sends `lines` at once and returns the error line of each reply. Empty when the replies took
// a second or more: the window may have moved on a busy machine, and the caller tries again.
std::optional<std::vector<std::string>> Burst(RawClient& client, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n\r";
  const auto start = std::chrono::steady_clock::now();
  client.Send(bytes);
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < lines.size(); ++i) errors.push_back(Reply(client).back());
  if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) return std::nullopt;
  return errors;
}

TEST(SimFlood, TheCommandOverTheLimitIsRefusedUntilTheOldestLeavesTheWindow) {
  sim::SimulatedServer server(Flood(3, 2000));
  // Before login the commands count too; the refused `use` must not run.
  const std::vector<std::string> lines = {"version", "login serveradmin " + server.Password(), "whoami", "use sid=1"};
  for (int attempt = 0; attempt < 10; ++attempt) {
    RawClient client(server.QueryPort());
    const auto errors = Burst(client, lines);
    if (!errors) continue;
    EXPECT_EQ((*errors)[0], "error id=0 msg=ok");
    EXPECT_EQ((*errors)[1], "error id=0 msg=ok");
    EXPECT_EQ((*errors)[2], "error id=0 msg=ok");
    // Less than a second passed, so more than one second of the two is left: 2 rounded up.
    ASSERT_EQ((*errors)[3], Refusal(2));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<std::string> whoami = client.Ok("whoami");
    ASSERT_EQ(whoami.size(), 1u);
    EXPECT_NE(whoami[0].find("virtualserver_id=0 "), std::string::npos) << whoami[0];
    return;
  }
  FAIL() << "no burst within a second in ten tries";
}

TEST(SimFlood, QuitPassesAWindowThatIsFull) {
  sim::SimulatedServer server(Flood(1, 60000));
  for (int attempt = 0; attempt < 10; ++attempt) {
    RawClient client(server.QueryPort());
    const auto errors = Burst(client, {"version", "version"});
    if (!errors) continue;
    EXPECT_EQ((*errors)[0], "error id=0 msg=ok");
    EXPECT_EQ((*errors)[1], Refusal(60));
    EXPECT_EQ(client.Command("QUIT").back(), "error id=0 msg=ok");
    EXPECT_TRUE(client.WaitForClose());
    return;
  }
  FAIL() << "no burst within a second in ten tries";
}

TEST(SimFlood, OffByDefault) {
  sim::SimulatedServer server(Ephemeral());
  RawClient client(server.QueryPort());
  std::string bytes;
  for (int i = 0; i < 500; ++i) bytes += "version\n\r";
  client.Send(bytes);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(Reply(client).back(), "error id=0 msg=ok") << i;
}

// A client that sets its pace from the instance settings stays under the limit.
TEST(SimFlood, InstanceInfoReportsTheLimit) {
  struct Case {
    std::size_t commands;
    std::int64_t window_ms;
    const char* reported;
  };
  const Case cases[] = {
      {0, 3000, "serverinstance_serverquery_flood_commands=50 serverinstance_serverquery_flood_time=3"},
      {10, 2500, "serverinstance_serverquery_flood_commands=10 serverinstance_serverquery_flood_time=3"},
      {7, 60000, "serverinstance_serverquery_flood_commands=7 serverinstance_serverquery_flood_time=60"},
  };
  for (const Case& c : cases) {
    sim::SimulatedServer server(Flood(c.commands, c.window_ms));
    RawClient client(server.QueryPort());
    client.Ok("login serveradmin " + server.Password());
    const std::vector<std::string> info = client.Ok("instanceinfo");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find(c.reported), std::string::npos) << c.commands << "\n" << info[0];
  }
}

}  // namespace
}  // namespace velmoran
