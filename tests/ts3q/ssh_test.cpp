// ts3q over SSH, through the project's own OpenSSH server (scripts/ssh-server), whose sessions
// are joined to the simulated server of the test. Skipped where that server is not set up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>
#include <velmoran/ssh.h>

#include "support.h"

namespace ts3q::testing {
namespace {

std::string Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class Ts3qSsh : public ::testing::Test, public Ts3qFixture {};

TEST_F(Ts3qSsh, HostKeyCheckedAsTheLibraryDoes) {
  if (!VELMORAN_HAS_SSH) GTEST_SKIP() << "this build has no SSH (VELMORAN_WITH_SSH=OFF)";
  const std::string port = Get("VELMORAN_SSH_PORT"), user = Get("VELMORAN_SSH_USER"),
                    password = Get("VELMORAN_SSH_PASSWORD"), fingerprint = Get("VELMORAN_SSH_FINGERPRINT"),
                    known_hosts = Get("VELMORAN_SSH_KNOWN_HOSTS"), port_file = Get("VELMORAN_SSH_QUERY_PORT_FILE");
  if (port.empty() || user.empty() || port_file.empty())
    GTEST_SKIP() << "no test SSH server here (scripts/test starts one with scripts/ssh-server)";
  std::ofstream(port_file, std::ios::trunc) << server.QueryPort() << "\n";

  const std::vector<std::string> ssh = {"--ssh", "--host", "127.0.0.1", "--port", port, "--user", user,
                                        "--password-env", "SSH_PW"};
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = ssh;
    args.insert(args.end(), extra.begin(), extra.end());
    return Launch(args, {{"SSH_PW", password}});
  };

  const auto known = run({"--known-hosts", known_hosts, "version", "--json"});
  ASSERT_EQ(known.exit_status, 0) << known.err;
  EXPECT_TRUE(nlohmann::json::parse(known.out)[0]["version"].is_string());

  if (!fingerprint.empty()) {
    EXPECT_EQ(run({"--host-key-sha256", fingerprint, "version"}).exit_status, 0);
  }

  // A host whose key nobody recorded is refused, with a line that says so.
  const std::string empty = home.Write("known_hosts", "");
  const auto unknown = run({"--known-hosts", empty, "version"});
  EXPECT_EQ(unknown.exit_status, 3);
  EXPECT_NE(unknown.err.find("host key"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace ts3q::testing
