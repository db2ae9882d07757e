// What the ts3q tests share: a simulated server, a private folder for the program's settings
// and secrets, and the program run as a child process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <velmoran/simulated_server.h>

#include "process.h"

namespace ts3q::testing {

// A folder of the test's own, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to `name` in the folder with permission bits `mode`; returns its path.
  std::string Write(const std::string& name, const std::string& text, unsigned mode = 0600) const;

 private:
  std::filesystem::path path_;
};

inline constexpr const char* kPassword = "sim-secret";

// A simulated server, a folder that is the program's HOME, and a password file.
class Ts3qFixture {
 public:
  Ts3qFixture();
  velmoran::sim::SimulatedServer server;
  TempDir home;
  std::string password_file;

  // ts3q with `args`, HOME and XDG folders in the test's folder, no password in the environment.
  velmoran::testing::ProcessResult Launch(const std::vector<std::string>& args,
                                       const velmoran::testing::ProcessSpec::Env& env = {}) const;
  // The same, connected: --port, --password-file and --sid 1 first.
  velmoran::testing::ProcessResult Query(const std::vector<std::string>& args) const;
  velmoran::testing::ProcessSpec::Env Environment() const;
};

}  // namespace ts3q::testing
