/*
 * Supplies the shared setup for the ts3q tests: a temporary folder that deletes itself, a
 * simulated server with a known password, and ways to run the ts3q program as a child process. The
 * fixture builds the server and writes the password file into its temporary home when it is
 * constructed. Launch runs the program with an environment that points home, settings and state
 * into that folder and removes password and profile variables; Query adds the server's port, the
 * password file and --sid 1 in front of the arguments.
 */
#include "support.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace ts3q::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X in place with a unique suffix and creates the folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "ts3q-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload does not throw, so a folder that cannot be removed never ends the run
  // from a destructor.
  std::filesystem::remove_all(path_, ignored);
}

// Creates parent folders, so names such as "config/ts3q/config.ini" work. It truncates any old
// content and then sets the mode exactly, replacing the old bits, so a later write with 0644 makes
// a private file readable to others. The temporary stream is closed at the end of its statement,
// before the mode is set.
std::string TempDir::Write(const std::string& name, const std::string& text, unsigned mode) const {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
  return file.string();
}

namespace {
velmoran::sim::SimulatedServerOptions Options() {
  velmoran::sim::SimulatedServerOptions o;
  // Port 0 for both services; the tests read the real query port back through QueryPort().
  o.query_port = 0;
  o.ft_port = 0;
  o.password = kPassword;
  return o;
}
}  // namespace

// The initializer calls home.Write, so it relies on home being built before password_file.
Ts3qFixture::Ts3qFixture() : server(Options()), password_file(home.Write("pw", std::string(kPassword) + "\n")) {}

velmoran::testing::ProcessSpec::Env Ts3qFixture::Environment() const {
  const std::string h = home.path().string();
  // std::nullopt removes a variable, so the caller's own TS3Q_PASSWORD, TS3Q_PROFILE or APPDATA
  // cannot change what the program does.
  return {{"HOME", h},
          {"XDG_CONFIG_HOME", h + "/config"},
          {"XDG_STATE_HOME", h + "/state"},
          {"APPDATA", std::nullopt},
          {"TS3Q_PASSWORD", std::nullopt},
          {"TS3Q_PROFILE", std::nullopt}};
}

velmoran::testing::ProcessResult Ts3qFixture::Launch(const std::vector<std::string>& args,
                                                  const velmoran::testing::ProcessSpec::Env& env) const {
  velmoran::testing::ProcessSpec job;
  job.argv = {VELMORAN_TS3Q};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.env = Environment();
  // Values passed by the caller replace those from Environment, key by key.
  for (const auto& [k, v] : env) job.env[k] = v;
  // A hung program is stopped after 60 s, so it cannot block the whole test run.
  job.deadline = std::chrono::seconds(60);
  return velmoran::testing::RunProcess(job);
}

velmoran::testing::ProcessResult Ts3qFixture::Query(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--port", std::to_string(server.QueryPort()), "--password-file", password_file,
                                  "--sid", "1"};
  all.insert(all.end(), args.begin(), args.end());
  return Launch(all);
}

}  // namespace ts3q::testing
