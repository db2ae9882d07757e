// The Windows build of ts3-copy-uids, named by VELMORAN_WINDOWS_TOOL (scripts/build-windows
// makes it), run under Wine against the fake desktop client, the clipboard read through X.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace velmoran::testing {
namespace {

// Wine maps drive Z: to the root of the Unix file system.
std::string WindowsPath(std::string unix_path) {
  std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
  return "Z:" + unix_path;
}

// Whether Wine's desktop process of our prefix is running.
bool WineDesktopRunning() {
  const std::string prefix = std::string("WINEPREFIX=") + VELMORAN_TEST_WINEPREFIX;
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    std::string command = read(process.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find("explorer.exe /desktop") == std::string::npos) continue;
    const std::string environment = read(process.path() / "environ");
    if (environment.find('\0' + prefix + '\0') != std::string::npos || environment.rfind(prefix + '\0', 0) == 0)
      return true;
  }
  return false;
}

class WindowsBuildUnderWine : public ::testing::Test {
 protected:
  static ProcessSpec::Env WineEnv() {
    return {{"WINEPREFIX", VELMORAN_TEST_WINEPREFIX},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree=;mshtml="},  // no Mono or Gecko installer when the prefix is made
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  static void SetUpTestSuite() {
    const char* exe = std::getenv("VELMORAN_WINDOWS_TOOL");
    if (!exe || !*exe) {
      skip_ = "VELMORAN_WINDOWS_TOOL does not name a cross-built ts3-copy-uids.exe (scripts/build-windows prints it)";
    } else if (!OnPath("wine")) {
      skip_ = "wine is not installed";
    } else if (!XClipboardAvailable()) {
      skip_ = "needs an X display and xclip for the clipboard (run under xvfb-run -a)";
    }
    if (!skip_.empty()) return;
    exe_ = exe;
    // Start Wine's server and background processes now, with no output of ours to inherit,
    // and keep them until the end (they would otherwise stop and start again within a test,
    // taking that test's output pipes). The first start makes the prefix and takes a while.
    ProcessSpec server;
    server.argv = {"wineserver", "--persistent"};
    server.env = WineEnv();
    server.capture = false;
    server.deadline = std::chrono::seconds(60);
    RunProcess(server);
    ProcessSpec warm_up;
    warm_up.argv = {"wine", "cmd", "/c", "exit"};
    warm_up.env = WineEnv();
    warm_up.capture = false;
    warm_up.deadline = std::chrono::seconds(180);
    const ProcessResult result = RunProcess(warm_up);
    if (result.exit_status != 0) setup_error_ = "wine did not start (exit status " + std::to_string(result.exit_status) + ")";
  }

  static void TearDownTestSuite() {
    if (exe_.empty()) return;
    ProcessSpec stop;
    stop.argv = {"wineserver", "-k"};  // also ends the copy that keeps the clipboard
    stop.env = WineEnv();
    stop.capture = false;
    stop.deadline = std::chrono::seconds(30);
    RunProcess(stop);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(setup_error_, "");
    server_ = StartDesktopClient();
  }

  // Wine sets APPDATA from its own profile, so the program gets it through cmd's "set".
  ProcessResult Run(const std::string& args = "") {
    ProcessSpec job;
    job.argv = {"wine", "cmd", "/c",
                "set APPDATA=" + WindowsPath(settings_.path().string()) + "&& " + WindowsPath(exe_) + args};
    job.env = WineEnv();
    job.deadline = std::chrono::seconds(120);
    const ProcessResult result = RunProcess(job);
    EXPECT_FALSE(result.timed_out) << "the program did not end";
    return result;
  }

  static inline std::string skip_;
  static inline std::string setup_error_;
  static inline std::string exe_;
  SettingsFolder settings_{"KEY-W"};
  std::unique_ptr<FakeQueryServer> server_;
};

TEST_F(WindowsBuildUnderWine, PutsTheIdentifiersOnTheClipboard) {
  server_->On("clientlist", ClientListReply({"A", "p\\/4Ew8+zJ0=", "C\\nD\x1B[2J"}));
  ASSERT_TRUE(SetClipboard("before"));
  // Wine's desktop process, which the warm-up started, ends when idle; the program's use of
  // the clipboard starts it again, and what starts it hands it its standard error. Wait for
  // that case (the bound is a safety net only).
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       WineDesktopRunning() && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const ProcessResult result = Run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  // Both pipes reach their end with the program: the copy that keeps the clipboard holds
  // neither (Wine would hand it our standard error whatever CreateProcess is told).
  EXPECT_TRUE(result.out_closed) << "something the program started holds its standard output:\n" << result.holders;
  EXPECT_TRUE(result.err_closed) << "something the program started holds its standard error:\n" << result.holders;
  // Wine hands CF_UNICODETEXT to X with its CR LF turned into LF, X's line break.
  const std::string expected = "A\np/4Ew8+zJ0=\nC\\nD\\x1B[2J";
  EXPECT_EQ(WaitForClipboard(expected), expected);
  // Wine drops a clipboard together with the program that set it, some moments after it
  // ended; the text must outlive the program, as on Windows.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(ReadClipboard(), expected);
  EXPECT_EQ(server_->Lines(), (std::vector<std::string>{"auth apikey=KEY-W", "clientlist -uid"}));
}

TEST_F(WindowsBuildUnderWine, RefusedAuthWithoutAKeyNamesTheSettingsFile) {
  server_->On("auth", ErrorReply(256, "invalid\\sapikey"));
  const std::filesystem::path file = settings_.file();
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string note;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove_all(file); }, "(file not found)"},
      {"directory",
       [&] {
         std::filesystem::remove_all(file);
         std::filesystem::create_directory(file);
       },
       "(not a regular file)"},
      {"no_key", [&] { settings_.Write("[Plugins]\r\napi_key=NOT-THIS-ONE\r\n"); }, "(no such key)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const ProcessResult result = Run();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, RefusedKeyOutput("\r\n") + "No api_key in section [General] of " +
                              WindowsPath(file.string()) + " " + c.note + "\r\n");
    EXPECT_EQ(server_->Lines().back(), "auth apikey=");
  }
}

TEST_F(WindowsBuildUnderWine, ControlCharactersFromTheServerAreShownEscaped) {
  server_->On("auth", ErrorReply(256, "invalid\\sapikey\x1B]0;owned\x07\\n\x1B[2J"));
  server_->On("clientlist", ClientListReply({"A\\rB"}));
  EXPECT_EQ(Run().out, "TTS3Error: Die Abfrage konnte nicht ausgef\xC3\xBChrt werden.\r\n"
                       "Befehlsname: auth\r\n"
                       "Fehlertext: invalid apikey\\x1B]0;owned\\x07\\n\\x1B[2J\r\n"
                       "Fehlercode: 256\r\n"
                       "(the server refused \"auth\": invalid apikey\\x1B]0;owned\\x07\\n\\x1B[2J (error 256))\r\n");
}

TEST_F(WindowsBuildUnderWine, WrongKeyPrintsTheQueryErrorInUtf8AndLeavesTheClipboard) {
  server_->On("auth", ErrorReply(256, "invalid\\sapikey"));
  ASSERT_TRUE(SetClipboard("before"));

  const ProcessResult result = Run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, RefusedKeyOutput("\r\n") + RefusedKeyEnglish("\r\n"));  // UTF-8 on a pipe, CR LF after it
  EXPECT_EQ(ReadClipboard(), "before");
}

TEST_F(WindowsBuildUnderWine, NoListenerPrintsTheConnectionFailure) {
  server_.reset();
  const ProcessResult result = Run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.rfind("TSocketError: ", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("\r\n"), result.out.size() - 2) << "one line: " << result.out;
}

}  // namespace
}  // namespace velmoran::testing
