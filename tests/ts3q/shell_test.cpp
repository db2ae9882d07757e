// ts3q as a person sees it in a real terminal (tmux): the interactive shell (typing, completing,
// reading the screen) and the progress bar of a transfer. Skipped where tmux is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support.h"

namespace ts3q::testing {
namespace {

using velmoran::testing::OnPath;
using velmoran::testing::ProcessResult;
using velmoran::testing::ProcessSpec;
using velmoran::testing::RunProcess;

// A tmux server of the test's own (its socket in the test's folder), with ts3q in its window.
class Terminal {
 public:
  // Runs ts3q connected to the fixture's server with `args` (none: the shell). With `linger`
  // the window stays after it ends, showing "ended" and its exit status.
  explicit Terminal(const Ts3qFixture& f, const std::string& args = "", bool linger = false)
      : socket_((f.home.path() / "tmux.sock").string()), env_(f.Environment()) {
    std::string command = "env";
    for (const auto& [k, v] : env_)
      if (v) command += " " + k + "='" + *v + "'";
    command += std::string(" '") + VELMORAN_TS3Q + "' --port " + std::to_string(f.server.QueryPort()) +
               " --password-file '" + f.password_file + "' --sid 1 " + args;
    command = linger ? command + "; echo ended $?; sleep 60" : "exec " + command;
    started_ = Tmux({"new-session", "-d", "-x", "150", "-y", "50", command}).exit_status == 0;
  }
  ~Terminal() { Tmux({"kill-server"}); }
  bool started() const { return started_; }

  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  // The screen and its history as text.
  std::string Screen() { return Tmux({"capture-pane", "-p", "-S", "-"}).out; }
  // Waits (at most 30 s) until the screen shows `text`.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Lines that start with the prompt.
  static std::size_t Prompts(const std::string& screen) {
    std::size_t n = screen.compare(0, 5, "ts3q>") == 0 ? 1 : 0;
    for (std::size_t at = screen.find("\nts3q>"); at != std::string::npos; at = screen.find("\nts3q>", at + 1)) ++n;
    return n;
  }
  // Waits (at most 30 s) until `count` prompts are on the screen, the last one alone on the last
  // line: the shell reads again (what is typed before may be dropped as the terminal is set up).
  bool WaitForPrompt(std::size_t count = 1) {
    for (int i = 0; i < 600; ++i) {
      std::string screen = Screen();
      while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
      const bool bare = screen.size() >= 5 && screen.compare(screen.size() - 5, 5, "ts3q>") == 0 &&
                        (screen.size() == 5 || screen[screen.size() - 6] == '\n');
      if (bare && Prompts(screen) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Types a line's keys and waits for the next prompt.
  bool Line(const std::vector<std::string>& keys) {
    const std::size_t before = Prompts(Screen());
    Keys(keys);
    return WaitForPrompt(before + 1);
  }
  // Waits (at most 30 s) until the program has left the terminal.
  bool WaitForExit() {
    for (int i = 0; i < 600; ++i) {
      if (Tmux({"has-session"}).exit_status != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  ProcessResult Tmux(const std::vector<std::string>& args) {
    ProcessSpec job;
    job.argv = {"tmux", "-S", socket_};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.env = env_;
    job.env["TMUX"] = std::nullopt;
    job.deadline = std::chrono::seconds(10);
    return RunProcess(job);
  }
  std::string socket_;
  ProcessSpec::Env env_;
  bool started_ = false;
};

class Ts3qTerminal : public ::testing::Test, public Ts3qFixture {};

TEST_F(Ts3qTerminal, TypeCompleteAndReadTheScreen) {
  if (!OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  Terminal t(*this);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitForPrompt()) << t.Screen();

  // A typed command's name and option, completed.
  ASSERT_TRUE(t.Line({"clientl", "Tab", "--u", "Tab", "Enter"})) << t.Screen();
  EXPECT_NE(t.Screen().find("ts3q> clientlist --uid"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("client_unique_identifier"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("Alice"), std::string::npos);

  // A query command and its key, completed from the library's commands: no blank after "=".
  ASSERT_TRUE(t.Line({"channelfi", "Tab", "pat", "Tab", "Lob", "Enter"})) << t.Screen();
  EXPECT_NE(t.Screen().find("ts3q> channelfind pattern=Lob"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("Lobby"), std::string::npos) << t.Screen();

  // The session stays: its virtual server and its format, and CSV for one line.
  ASSERT_TRUE(t.Line({"use 1", "Enter"}));
  ASSERT_TRUE(t.Line({"format json", "Enter"}));
  ASSERT_TRUE(t.Line({"whoami", "Enter"}));
  EXPECT_NE(t.Screen().find("\"client_login_name\": \"serveradmin\""), std::string::npos) << t.Screen();
  ASSERT_TRUE(t.Line({"clientinfo 1 --csv", "Enter"}));
  EXPECT_NE(t.Screen().find(",Alice,"), std::string::npos) << t.Screen();

  // A refusal is told, and the shell goes on.
  ASSERT_TRUE(t.Line({"clientinfo 999", "Enter"}));
  EXPECT_NE(t.Screen().find("error 512"), std::string::npos) << t.Screen();

  // History: the line before comes back with the up arrow.
  t.Keys({"Up", "Up"});
  ASSERT_TRUE(t.WaitFor("ts3q> clientinfo 1 --csv")) << t.Screen();  // two lines up
  t.Keys({"C-u", "quit", "Enter"});
  ASSERT_TRUE(t.WaitForExit());

  std::ifstream history(home.path() / "state/ts3q/history");
  const std::string kept{std::istreambuf_iterator<char>(history), {}};
  EXPECT_NE(kept.find("pattern=Lob"), std::string::npos) << kept;
}

TEST_F(Ts3qTerminal, TransfersShowTheirProgressOnATerminal) {
  if (!OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string local = home.Write("up.bin", std::string(300000, 'p'));
  Terminal t(*this, "upload '" + local + "' /up.bin --channel 1", true);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitFor("ended")) << t.Screen();
  const std::string screen = t.Screen();
  EXPECT_NE(screen.find("ended 0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("/up.bin [" + std::string(30, '#') + "] 300000/300000 bytes"), std::string::npos) << screen;
}

}  // namespace
}  // namespace ts3q::testing
