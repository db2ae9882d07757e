// ts3-copy-uids against the simulator speaking the desktop client's dialect: the whole
// conversation with a port that behaves, rather than replies scripted line by line.
#include <gtest/gtest.h>

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/simulated_server.h>

#include "e2e_support.h"

namespace velmoran::testing {
namespace {

TEST(CopyUidsSimulated, PrintsEveryClientOfTheSelectedHandler) {
  sim::SimulatedServerOptions options;
  options.client_query = true;
  options.password = "KEY-S";
  options.clients = 0;
  sim::SimulatedServer desktop(options);
  for (const char* uid : {"p/4Ew8n2Kq+zJ0uXcD6tLr1aM=", "line\nbreak"}) {
    sim::SimulatedClient client;
    client.nickname = std::string("Client ") + uid[0];
    client.unique_identifier = uid;
    desktop.AddClient(client);
  }
  desktop.AddClient("Elsewhere", 0, 2);  // another handler: not listed

  SettingsFolder settings("KEY-S");
  ProcessSpec job;
  job.argv = {VELMORAN_TS3_COPY_UIDS, "--print", "--port", std::to_string(desktop.QueryPort())};
  job.env = {{"APPDATA", settings.path().string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  const ProcessResult result = RunProcess(job);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");

  // The desktop client itself first, then the others; a line break in an identifier is shown.
  TVelmoranTS3 c("127.0.0.1", desktop.QueryPort(), false);
  c.Auth("KEY-S");
  TClientListResponse clients;
  c.ClientList({.uid = true}, clients);
  ASSERT_EQ(clients.client_unique_identifier.size(), 3u);
  EXPECT_EQ(result.out, clients.client_unique_identifier[0] + "\np/4Ew8n2Kq+zJ0uXcD6tLr1aM=\nline\\nbreak\n");
}

}  // namespace
}  // namespace velmoran::testing
