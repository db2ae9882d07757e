/*
 * Tests the POSIX side of finding the settings file and of copying text to the clipboard through
 * an outside helper program. ScopedEnv saves each variable's value before its first change and
 * restores all of them when destroyed, so a test can change PATH and the display variables freely.
 * The ClipboardHelpers fixture points PATH at a fresh temporary folder and fills it with shell
 * scripts named like the helpers. Each script writes down its arguments, the text it was given and
 * where its standard output leads, and the tests read those files back. Later tests swap in
 * scripts that exit early, fail, are killed, hang or leave a process behind.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"

namespace velmoran::tool {
namespace {

// Sets or unsets environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv& Set(const std::string& name, std::optional<std::string> value) {
    // Only the first Set of a name saves the value, so the destructor brings back the value from
    // before the test, not one set in between.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // An absent variable is saved as nullopt, so restoring it unsets it rather than setting it
      // to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
    // Returning the object lets calls chain, as in Set(...).Set(...).
    return *this;
  }
  ~ScopedEnv() {
    // Each name was saved once, so the order of restoring does not matter.
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string MakeTempDir() {
  // mkdtemp replaces the trailing six X characters in place, which is why a writable string's
  // data() is passed and the changed string is returned.
  std::string pattern = ::testing::TempDir() + "velmoran_platform_XXXXXX";
  // A failure throws, so no test goes on with a folder that was never made.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened yields an empty string.
  s << in.rdbuf();
  return s.str();
}

// Under APPDATA the folder is TS3Client, and a trailing slash on APPDATA is not doubled. Without
// APPDATA it is .ts3client under HOME.
TEST(SettingsFilePath, FollowsAppdataElseHome) {
  ScopedEnv env;
  env.Set("APPDATA", "/srv/appdata").Set("HOME", "/home/bea");
  EXPECT_EQ(SettingsFilePath(), "/srv/appdata/TS3Client/clientquery.ini");
  env.Set("APPDATA", "/srv/appdata/");
  EXPECT_EQ(SettingsFilePath(), "/srv/appdata/TS3Client/clientquery.ini");
  env.Set("APPDATA", "");  // empty is unset, as on Windows
  EXPECT_EQ(SettingsFilePath(), "/home/bea/.ts3client/clientquery.ini");
  env.Set("APPDATA", std::nullopt);
  EXPECT_EQ(SettingsFilePath(), "/home/bea/.ts3client/clientquery.ini");
  env.Set("HOME", std::nullopt);
  // With neither variable set, the result is TS3Client under an empty base, so the path starts at
  // the root.
  EXPECT_EQ(SettingsFilePath(), "/TS3Client/clientquery.ini");
}

// Clipboard helpers replaced by scripts that record their arguments, their input and where
// their output goes.
class ClipboardHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    dirs_.push_back(dir_);
    // PATH holds only the helpers' folder, so no real clipboard program can be found. Both display
    // variables are cleared, so each test chooses its session type itself.
    env_.Set("PATH", dir_).Set("WAYLAND_DISPLAY", std::nullopt).Set("DISPLAY", std::nullopt);
  }
  void TearDown() override {
    // Removes every folder made, including those from the extra SetUp calls inside a table test.
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir);
  }

  void Install(const std::string& name, int exit_code = 0) {
    const std::string path = dir_ + "/" + name;
    // The script saves its standard input to <name>.in, its arguments joined by spaces to
    // <name>.args, and the target of its descriptor 1 to <name>.stdout. It then prints noise on
    // both outputs, so a test can see whether that output reaches the caller, and exits with
    // exit_code. cat and readlink are called by full path because PATH holds only the helpers'
    // folder.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "/bin/cat > '" << dir_ << "/" << name << ".in'\n"
                        << "printf '%s' \"$*\" > '" << dir_ << "/" << name << ".args'\n"
                        << "out=$(/bin/readlink /proc/$$/fd/1); echo \"$out\" > '" << dir_ << "/" << name << ".stdout'\n"
                        << "echo noise; echo noise >&2\n"
                        << "exit " << exit_code << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // Installs `name` as a shell script with this body; "$DIR" in it is the helpers' folder.
  void InstallScript(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The script sets its own PATH, since the test's PATH holds only the helpers' folder and the
    // bodies need standard tools such as cat, dd and sleep.
    std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\nDIR='" << dir_ << "'\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // The process whose id a script wrote to $DIR/<file>, or 0.
  pid_t PidFrom(const std::string& file) const {
    std::istringstream in(Slurp(dir_ + "/" + file));
    // A missing or unreadable file leaves pid at 0, which callers check before using it.
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // The shell creates the .in file before cat runs, so its presence shows the helper was started.
  bool Ran(const std::string& name) const { return ::access((dir_ + "/" + name + ".in").c_str(), F_OK) == 0; }
  std::string Input(const std::string& name) const { return Slurp(dir_ + "/" + name + ".in"); }
  std::string Args(const std::string& name) const { return Slurp(dir_ + "/" + name + ".args"); }

  ScopedEnv env_;
  std::string dir_;
  // Every folder SetUp made, so TearDown can remove all of them.
  std::vector<std::string> dirs_;
};

// Each row gives the two display variables, the helpers present, and the expected run or error
// text. Wayland prefers wl-copy and falls back to the X helpers when DISPLAY is also set. Under X,
// xclip comes before xsel. Wayland without DISPLAY accepts only wl-copy, and empty variables count
// as unset.
TEST_F(ClipboardHelpers, PicksTheHelperThatSuitsTheSession) {
  const struct {
    const char* wayland;
    const char* display;
    std::vector<std::string> installed;
    std::string runs;  // helper name and its arguments, or the error text
  } cases[] = {
      {"wayland-0", ":9", {"wl-copy", "xclip", "xsel"}, "wl-copy --type text/plain;charset=utf-8"},
      {"wayland-0", ":9", {"xsel"}, "xsel --clipboard --input"},
      {nullptr, ":9", {"xclip", "xsel"}, "xclip -selection clipboard"},
      {nullptr, ":9", {"xsel"}, "xsel --clipboard --input"},
      {"wayland-0", nullptr, {"xclip"}, "no clipboard program found (install one of: wl-copy; or use --print)"},
      {nullptr, ":9", {}, "no clipboard program found (install one of: xclip, xsel; or use --print)"},
      {nullptr, nullptr, {"xclip"}, "no clipboard available (set DISPLAY or WAYLAND_DISPLAY, or use --print)"},
      {"", "", {"xclip"}, "no clipboard available (set DISPLAY or WAYLAND_DISPLAY, or use --print)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runs);
    // A second SetUp gives a new folder and resets PATH to it, while earlier folders stay in dirs_
    // for TearDown.
    SetUp();  // a fresh folder of helpers per case
    env_.Set("WAYLAND_DISPLAY", c.wayland ? std::optional<std::string>(c.wayland) : std::nullopt);
    env_.Set("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    for (const auto& name : c.installed) Install(name);

    std::string outcome;
    try {
      SetClipboardText("A\r\nB");
      // Only helpers that left an .in file are listed, so the outcome names exactly the helpers
      // that were started.
      for (const auto& name : c.installed)
        if (Ran(name)) outcome += name + " " + Args(name);
    } catch (const TClipboardError& error) {
      // An error replaces whatever was gathered, so each case expects either a run or an error
      // text.
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.runs);
  }
}

TEST_F(ClipboardHelpers, HelperGetsTheExactTextAndNotOurOutput) {
  env_.Set("DISPLAY", ":9");
  Install("xclip");
  // The text mixes punctuation, CR LF and non-ASCII bytes, and the helper must receive it byte for
  // byte.
  const std::string text = "x+Yz/0=\r\nZw\xC3\xB6lf\r\nlast";
  SetClipboardText(text);
  EXPECT_EQ(Input("xclip"), text);
  // The helper's standard output led to /dev/null, so its noise never reaches the caller's output.
  EXPECT_EQ(Slurp(dir_ + "/xclip.stdout"), "/dev/null\n");

  // An empty .in proves the helper ran again, since the earlier run left the full text there.
  SetClipboardText("");
  EXPECT_EQ(Input("xclip"), "");
}

TEST_F(ClipboardHelpers, AHelperMustEndWellHavingTakenAllOfTheText) {
  env_.Set("DISPLAY", ":9");
  // 262144 bytes is more than a default 64 KiB Linux pipe buffer, so writing it cannot complete
  // unless the helper reads it.
  const std::string big(256 * 1024, 'x');  // more than a pipe holds
  // Success needs exit status 0 and every byte read. The message counts bytes, with CR LF as two,
  // so "A\r\nB" is 4 and dd's count=3 reads 3 of them.
  const struct {
    const char* name;
    const char* body;
    std::string text;
    std::string error;
  } cases[] = {
      {"exits_0_unread", "exit 0", "A\r\nB", "xclip ended without reading all of the text (it took 0 of 4 bytes)"},
      {"exits_0_unread_more_than_a_pipe_holds", "exit 0", big,
       "xclip ended without reading all of the text (it took 0 of 262144 bytes)"},
      {"reads_part", "dd bs=1 count=3 of=/dev/null 2>/dev/null; exit 0", "A\r\nB",
       "xclip ended without reading all of the text (it took 3 of 4 bytes)"},
      {"fails_unread", "exit 3", "A", "xclip failed with exit status 3"},
      {"fails_having_read", "cat >/dev/null; exit 3", "A", "xclip failed with exit status 3"},
      {"killed", "kill -9 $$", "A", "xclip was killed by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same xclip script, so the folder stays the same across cases.
    InstallScript("xclip", c.body);
    try {
      SetClipboardText(c.text);
      // Reaching this line means no error was thrown.
      ADD_FAILURE() << "reported as success";
    } catch (const TClipboardError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

TEST_F(ClipboardHelpers, AHungHelperIsStoppedWithAllItStarted) {
  env_.Set("DISPLAY", ":9");
  // The helper and the process it starts inherit the write end of this pipe: the pipe ends
  // when both have gone.
  int fds[2];
  // Only the read end is made close-on-exec. The helper and its background sleep thus inherit the
  // write end, while only the test holds the read end.
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // The script reads the text, starts sleep in the background, records its pid and waits for it,
  // so it does not end on its own.
  InstallScript("xclip", "cat >/dev/null\nsleep 600 &\necho $! > \"$DIR/grandchild.pid\"\nwait");

  try {
    SetClipboardText("A");
    ADD_FAILURE() << "reported as success";
  } catch (const TClipboardError& error) {
    EXPECT_STREQ(error.what(), "xclip did not finish within 10 seconds (stopped it)");
  }
  ::close(fds[1]);
  // Once the test's own write end is closed, read returns 0 only after every process holding the
  // write end has gone.
  pollfd end{fds[0], POLLIN, 0};
  char byte;
  const bool ended = ::poll(&end, 1, 10000) == 1 && ::read(fds[0], &byte, 1) == 0;  // a safety bound only
  EXPECT_TRUE(ended) << "a process the helper started is still running";
  ::close(fds[0]);
  // A sleep that survived is killed here so it does not outlive the test.
  if (const pid_t left = PidFrom("grandchild.pid"); !ended && left > 0) ::kill(left, SIGKILL);
}

TEST_F(ClipboardHelpers, WhatASuccessfulHelperLeavesBehindKeepsRunning) {
  env_.Set("DISPLAY", ":9");
  // As xclip does: a process of its own keeps the selection after the helper has ended.
  InstallScript("xclip", "cat >/dev/null\nsleep 600 </dev/null >/dev/null 2>&1 &\necho $! > \"$DIR/keeper.pid\"");
  // The script backgrounds sleep with all standard streams redirected and exits. Success shows the
  // call returned without waiting for that process, which would have run past the 10 second limit.
  SetClipboardText("A");
  const pid_t keeper = PidFrom("keeper.pid");
  ASSERT_GT(keeper, 0);
  // Alive: there, and not a zombie (state Z) waiting to be reaped.
  const std::string stat = Slurp("/proc/" + std::to_string(keeper) + "/stat");
  // The command name in /proc/<pid>/stat sits in parentheses and may itself contain ") ", so the
  // last ") " is taken and the state letter follows it.
  const std::size_t state = stat.rfind(") ");
  EXPECT_TRUE(state != std::string::npos && stat.size() > state + 2 && stat[state + 2] != 'Z') << "gone: " << stat;
  ::kill(keeper, SIGKILL);
}

}  // namespace
}  // namespace velmoran::tool
