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
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
    return *this;
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string MakeTempDir() {
  std::string pattern = ::testing::TempDir() + "velmoran_platform_XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  EXPECT_EQ(SettingsFilePath(), "/TS3Client/clientquery.ini");
}

// Clipboard helpers replaced by scripts that record their arguments, their input and where
// their output goes.
class ClipboardHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    dirs_.push_back(dir_);
    env_.Set("PATH", dir_).Set("WAYLAND_DISPLAY", std::nullopt).Set("DISPLAY", std::nullopt);
  }
  void TearDown() override {
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir);
  }

  void Install(const std::string& name, int exit_code = 0) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "/bin/cat > '" << dir_ << "/" << name << ".in'\n"
                        << "printf '%s' \"$*\" > '" << dir_ << "/" << name << ".args'\n"
                        << "out=$(/bin/readlink /proc/$$/fd/1); echo \"$out\" > '" << dir_ << "/" << name << ".stdout'\n"
                        << "echo noise; echo noise >&2\n"
                        << "exit " << exit_code << "\n";
    ::chmod(path.c_str(), 0755);
  }

  bool Ran(const std::string& name) const { return ::access((dir_ + "/" + name + ".in").c_str(), F_OK) == 0; }
  std::string Input(const std::string& name) const { return Slurp(dir_ + "/" + name + ".in"); }
  std::string Args(const std::string& name) const { return Slurp(dir_ + "/" + name + ".args"); }

  ScopedEnv env_;
  std::string dir_;
  std::vector<std::string> dirs_;
};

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
    SetUp();  // a fresh folder of helpers per case
    env_.Set("WAYLAND_DISPLAY", c.wayland ? std::optional<std::string>(c.wayland) : std::nullopt);
    env_.Set("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    for (const auto& name : c.installed) Install(name);

    std::string outcome;
    try {
      SetClipboardText("A\r\nB");
      for (const auto& name : c.installed)
        if (Ran(name)) outcome += name + " " + Args(name);
    } catch (const TClipboardError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.runs);
  }
}

TEST_F(ClipboardHelpers, HelperGetsTheExactTextAndNotOurOutput) {
  env_.Set("DISPLAY", ":9");
  Install("xclip");
  const std::string text = "x+Yz/0=\r\nZw\xC3\xB6lf\r\nlast";
  SetClipboardText(text);
  EXPECT_EQ(Input("xclip"), text);
  EXPECT_EQ(Slurp(dir_ + "/xclip.stdout"), "/dev/null\n");

  SetClipboardText("");
  EXPECT_EQ(Input("xclip"), "");
}

TEST_F(ClipboardHelpers, FailingHelperRaisesWithItsExitStatus) {
  env_.Set("DISPLAY", ":9");
  Install("xclip", 3);
  try {
    SetClipboardText("A");
    FAIL() << "no error";
  } catch (const TClipboardError& error) {
    EXPECT_STREQ(error.what(), "xclip failed with exit status 3");
  }
}

}  // namespace
}  // namespace velmoran::tool
