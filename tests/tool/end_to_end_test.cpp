// ts3-copy-uids run as a separate process against a fake desktop client on 127.0.0.1:25639,
// with its settings in a temporary folder and the real X clipboard (under xvfb-run).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace velmoran::testing {
namespace {

// Each test gets a fresh fake desktop client on the fixed port and a settings folder holding
// KEY-1. settings_ is built before SetUp runs and removed with the fixture.
class CopyUids : public ::testing::Test {
 protected:
  void SetUp() override { server_ = StartDesktopClient(); }

  // Runs the program with APPDATA at the settings folder and no Wayland session.
  ProcessResult Run(std::vector<std::string> args = {}, ProcessSpec::Env env = {}) {
    // emplace does not replace a key that is already present, so the caller's env wins. A nullopt
    // value, as the tests use for DISPLAY and APPDATA, removes the variable.
    env.emplace("APPDATA", settings_.path());
    env.emplace("WAYLAND_DISPLAY", std::nullopt);
    args.insert(args.begin(), VELMORAN_TS3_COPY_UIDS);
    ProcessSpec job;
    job.argv = std::move(args);
    job.env = std::move(env);
    const ProcessResult result = RunProcess(job);
    // A timeout is recorded as a failure, but the result is still returned so that later checks
    // show whatever output there was.
    EXPECT_FALSE(result.timed_out) << "the program did not end";
    return result;
  }

  SettingsFolder settings_{"KEY-1"};
  std::unique_ptr<FakeQueryServer> server_;
};

// On success the program prints nothing and exits with 0. Identifiers arrive in query escaping and
// are unescaped (\/ becomes /) before joining with CR LF; control characters that this produces
// are then shown with escapes.
TEST_F(CopyUids, PutsTheIdentifiersOnTheClipboardJoinedByCrLf) {
  SKIP_WITHOUT_X_CLIPBOARD();
  const struct {
    const char* name;
    std::vector<std::string> escaped_uids;
    std::string clipboard;
  } cases[] = {
      {"three", {"A", "B", "C"}, "A\r\nB\r\nC"},
      {"one", {"Yd9ZxH3u+Qk7bLw0T1cGfRmAaSo="}, "Yd9ZxH3u+Qk7bLw0T1cGfRmAaSo="},
      {"slash_unescaped", {"p\\/4Ew8n2Kq+zJ0uXcD6tLr1aM=", "x\\/y"}, "p/4Ew8n2Kq+zJ0uXcD6tLr1aM=\r\nx/y"},
      // Line breaks and terminal controls inside an identifier are shown, one line each.
      {"controls_shown", {"a\\nb", "c\\rd\x1B[2J\x7F"}, "a\\nb\r\nc\\rd\\x1B[2J\\x7F"},
      {"none", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting before starting the next server frees the fixed port for it to bind.
    server_.reset();  // a fresh one per case
    server_ = StartDesktopClient();
    server_->On("clientlist", ClientListReply(c.escaped_uids));
    // A known value set first keeps an unchanged clipboard from passing the check by chance.
    ASSERT_TRUE(SetClipboard("before"));

    const ProcessResult result = Run();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // If a process the program started inherited stdout or stderr, the pipes stay open after the
    // program ends; holders names that process.
    EXPECT_TRUE(result.out_closed && result.err_closed) << "something the program started holds its output:\n"
                                                        << result.holders;
    EXPECT_EQ(WaitForClipboard(c.clipboard), c.clipboard);
    // The key from the settings file, only uid asked for, and no quit at the end.
    EXPECT_EQ(server_->Lines(), (std::vector<std::string>{"auth apikey=KEY-1", "clientlist -uid"}));
  }
}

// A refused key is reported on stdout with exit status 0, and the program stops after auth, so
// clientlist is never sent.
TEST_F(CopyUids, WrongKeyPrintsTheQueryErrorAndLeavesTheClipboard) {
  SKIP_WITHOUT_X_CLIPBOARD();
  server_->On("auth", ErrorReply(256, "invalid\\sapikey"));
  ASSERT_TRUE(SetClipboard("before"));

  const ProcessResult result = Run();
  EXPECT_EQ(result.exit_status, 0);
  // The message keeps CR LF between its own lines, but each printed line ends in a plain LF.
  EXPECT_EQ(result.out, RefusedKeyOutput("\n") + RefusedKeyEnglish("\n"));
  EXPECT_EQ(ReadClipboard(), "before");
  EXPECT_EQ(server_->Lines(), std::vector<std::string>{"auth apikey=KEY-1"});
}

// With no listener the connection fails. The clipboard part runs only where an X clipboard exists,
// so the rest of the test also runs without one.
TEST_F(CopyUids, NoListenerPrintsTheConnectionFailure) {
  server_.reset();
  const bool clipboard = XClipboardAvailable();
  if (clipboard) {
    ASSERT_TRUE(SetClipboard("before"));
  }

  const ProcessResult result = Run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.rfind("TSocketError: ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("25639"), std::string::npos) << result.out;
  // The only LF is the last character, so the connection error fits on one line.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
  if (clipboard) {
    EXPECT_EQ(ReadClipboard(), "before");
  }
}

// The server never answers clientlist. After the fixed timeout text comes a line in parentheses
// with the measured wait, which varies, so only its start and end are checked.
TEST_F(CopyUids, SilentServerPrintsTheTimeoutAfterFiveSeconds) {
  FakeReply silent;
  silent.silent = true;
  server_->On("clientlist", silent);

  const ProcessResult result = Run({"--print"});
  EXPECT_EQ(result.exit_status, 0);
  const std::string message =
      "TTimeoutError: Die Abfrage wurde nicht innerhalb von 5 Sekunden erf\xC3\xBCllt.\r\n"
      "Entweder hast du die Verbindung verloren, wurdest f\xC3\xBCr Flooden gekickt oder der Server war zu "
      "langsam.\r\n"
      "Tritt der Fehler beim Einloggen auf, warte einige Minuten und erh\xC3\xB6he die "
      "\xE2\x80\x9E" "Befehle bis Flood\xE2\x80\x9C.\n";
  EXPECT_TRUE(result.out.starts_with(message + "(no reply within ")) << result.out;  // the time it waited
  EXPECT_TRUE(result.out.ends_with(" ms)\n")) << result.out;
}

// The same message for a server that closes at once: the line after it says what happened.
TEST_F(CopyUids, ClosedConnectionSaysSoUnderTheMessage) {
  // close_after makes the server drop the connection after the command. The timeout text stays the
  // same, and the second line reports the closed connection instead of a waiting time.
  FakeReply closing;
  closing.close_after = true;
  server_->On("clientlist", closing);
  const ProcessResult result = Run({"--print"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.out.starts_with("TTimeoutError: Die Abfrage wurde nicht innerhalb von 5 Sekunden")) << result.out;
  EXPECT_NE(result.out.find("\n(the server closed the connection after "), std::string::npos) << result.out;
}

TEST_F(CopyUids, WithoutAClipboardSaysSoAndHowToGoOn) {
  server_->On("clientlist", ClientListReply({"A"}));
  // Run already removes WAYLAND_DISPLAY, so also unsetting DISPLAY leaves no clipboard; the error
  // and the hint to use --print go to stdout.
  const ProcessResult result = Run({}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "TClipboardError: no clipboard available (set DISPLAY or WAYLAND_DISPLAY, or use --print)\n");
}

TEST_F(CopyUids, PrintWritesOneIdentifierPerLine) {
  // The raw ESC and BEL bytes in the last identifier, and the line breaks from its \n and \r
  // escapes, all come out escaped, one identifier per LF-ended line.
  server_->On("clientlist", ClientListReply({"A", "b\\/c", "D+=", "e\\nf\\r\x1B]0;x\x07"}));
  const ProcessResult result = Run({"--print"}, {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "A\nb/c\nD+=\ne\\nf\\r\\x1B]0;x\\x07\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(CopyUids, ControlCharactersInTheServersMessageAreShownEscaped) {
  // A title change, a screen clear and a line break in the error text.
  server_->On("auth", ErrorReply(256, "invalid\\sapikey\x1B]0;owned\x07\\n\x1B[2J"));
  // The server's text is unescaped first (\s becomes a space, \n a line break), then every control
  // character is shown escaped, in both the multi-line message and the English line.
  const ProcessResult result = Run({"--print"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out,
            "TTS3Error: Die Abfrage konnte nicht ausgef\xC3\xBChrt werden.\r\n"
            "Befehlsname: auth\r\n"
            "Fehlertext: invalid apikey\\x1B]0;owned\\x07\\n\\x1B[2J\r\n"
            "Fehlercode: 256\n"
            "(the server refused \"auth\": invalid apikey\\x1B]0;owned\\x07\\n\\x1B[2J (error 256))\n");
}

TEST_F(CopyUids, RefusedAuthWithoutAKeyNamesTheSettingsFile) {
  const std::string file = settings_.file().string();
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
      // Opening a FIFO for reading would wait for a writer that never comes.
      {"fifo",
       [&] {
         std::filesystem::remove_all(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "(not a regular file)"},
      {"no_key", [&] { settings_.Write("[Plugins]\napi_key=NOT-THIS-ONE\n[General]\nnickname=x\n"); },
       "(no such key)"},
  };
  const bool clipboard = XClipboardAvailable();
  if (clipboard) {
    ASSERT_TRUE(SetClipboard("before"));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case keeps Lines() limited to this run's commands.
    server_.reset();
    server_ = StartDesktopClient();
    server_->On("auth", ErrorReply(256, "invalid\\sapikey"));
    c.prepare();

    const ProcessResult result = Run();
    EXPECT_EQ(result.exit_status, 0);
    // The refusal as always, then which file had no key and why.
    EXPECT_EQ(result.out, RefusedKeyOutput("\n") + "No api_key in section [General] of " + file + " " + c.note + "\n");
    EXPECT_EQ(server_->Lines(), std::vector<std::string>{"auth apikey="}) << "still tries, with no key";
  }
  // A key that was found but is empty gets its own wording. A non-empty wrong key gets only the
  // ordinary refusal, with no note about the file.
  settings_.Write("[General]\napi_key=\n");
  EXPECT_EQ(Run().out, RefusedKeyOutput("\n") + "The api_key in section [General] of " + file + " is empty\n");
  settings_.Write("[General]\napi_key=WRONG\n");
  EXPECT_EQ(Run().out, RefusedKeyOutput("\n") + RefusedKeyEnglish("\n")) << "a key that was read is only refused";
  if (clipboard) {
    EXPECT_EQ(ReadClipboard(), "before");
  }
}

// The three runs share one server, whose Lines() keep growing across connections.
// WaitForDisconnect ensures a run's lines are complete before they are read, and each run adds
// auth and then clientlist -uid.
TEST_F(CopyUids, SettingsFileLookup) {
  server_->On("clientlist", ClientListReply({"A"}));

  // No settings file: an empty key goes out (and the fake server accepts it).
  std::filesystem::remove_all(settings_.path() / "TS3Client");
  EXPECT_EQ(Run({"--print"}).out, "A\n");
  ASSERT_TRUE(server_->WaitForDisconnect());
  EXPECT_EQ(server_->Lines().front(), "auth apikey=");

  // Saved by a Windows editor as UTF-16 with a byte order mark.
  std::filesystem::create_directories(settings_.file().parent_path());
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes one little-endian UTF-16 unit, the character followed by a zero
  // byte, after the byte order mark.
  for (const char c : std::string("[General]\r\napi_key=KEY-16\r\n")) utf16 += {c, '\0'};
  settings_.Write(utf16);
  EXPECT_EQ(Run({"--print"}).out, "A\n");
  ASSERT_TRUE(server_->WaitForDisconnect());
  // The line before last is this run's auth; the last is its clientlist -uid.
  EXPECT_EQ(server_->Lines()[server_->Lines().size() - 2], "auth apikey=KEY-16");

  // Without APPDATA the desktop client's Linux folder under HOME.
  SettingsFolder home("KEY-HOME", ".ts3client");
  // With APPDATA removed and HOME at this folder, the key comes from the .ts3client subfolder
  // under HOME.
  EXPECT_EQ(Run({"--print"}, {{"APPDATA", std::nullopt}, {"HOME", home.path().string()}}).out, "A\n");
  ASSERT_TRUE(server_->WaitForDisconnect());
  EXPECT_EQ(server_->Lines().back(), "clientlist -uid");
  EXPECT_EQ(server_->Lines()[server_->Lines().size() - 2], "auth apikey=KEY-HOME");
}

TEST_F(CopyUids, HostAndPortOptionsReachAnotherServer) {
  FakeQueryServer other;  // an ephemeral port
  other.On("clientlist", ClientListReply({"elsewhere"}));
  const ProcessResult result = Run({"--print", "--host", "127.0.0.1", "--port", std::to_string(other.port())});
  EXPECT_EQ(result.out, "elsewhere\n");
  // The fixture's server on the default port must not have been contacted at all.
  EXPECT_EQ(server_->Connections(), 0);
}

// Help and usage errors end the program before any connection. Usage errors go to stderr with exit
// status 2 and name the offending argument, and the help names the settings path derived from
// APPDATA.
TEST_F(CopyUids, HelpAndBadCommandLinesConnectNowhere) {
  const ProcessResult help = Run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("Usage: ts3-copy-uids"), std::string::npos);
  EXPECT_NE(help.out.find((settings_.path() / "TS3Client" / "clientquery.ini").string()), std::string::npos)
      << "names the settings file it would read";

  for (const auto& args : {std::vector<std::string>{"--port", "70000"}, {"--frobnicate"}, {"extra"}}) {
    const ProcessResult bad = Run(args);
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find(args.front() == "--port" ? "invalid port '70000'" : args.front()), std::string::npos)
        << bad.err;
  }
  EXPECT_EQ(server_->Connections(), 0);
}

}  // namespace
}  // namespace velmoran::testing
