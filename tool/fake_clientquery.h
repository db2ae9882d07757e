// The simulated TS3 desktop client query port behind ts3-fake-clientquery, for the demo and
// the tests: it greets like the desktop client, takes "auth" with one API key, answers
// "clientlist" and, once a connection has registered for events, tells it that clients start
// and stop talking.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fake_query_server.h"

namespace velmoran::tool {

struct FakeClient {
  std::string nickname;
  std::string uid;
};

struct FakeClientQuerySettings {
  std::uint16_t port = 25639;
  std::string apikey = "DEMO-4KEY-7Q2P-9XWR-3M8T-L5NC";
  std::vector<FakeClient> clients = {
      {"Alice", "Yd9ZxH3u+Qk7bLw0T1cGfRmAaSo="},
      {"Bob der Baumeister", "p/4Ew8n2KqVh+zJ0uXcD6tLr1aM="},
      {"Chlo\xC3\xAB", "0Kf/3mRt9s+Wq2yUe7bNx4vHcJg="},
  };
  // How often a registered connection hears a client start or stop talking; 0: never.
  std::chrono::milliseconds talk_interval{1000};
};

// Answers like the desktop client, per connection: nothing but "auth" before the key is given.
class FakeClientQuery {
 public:
  static constexpr const char* kGreeting =
      "TS3 Client\n\r"
      "Welcome to the TeamSpeak 3 ClientQuery interface, type \"help\" for a list of commands and "
      "\"help <command>\" for information on a specific command.\n\r"
      "selected schandlerid=1\n\r";

  // Serves on `server`, which it answers for from now on.
  FakeClientQuery(FakeClientQuerySettings settings, testing::FakeQueryServer& server);

  // Sends the next talk-status notification when one is due; call it now and then.
  void Tick(std::chrono::steady_clock::time_point now);

 private:
  testing::FakeReply Answer(const std::string& line);

  const FakeClientQuerySettings settings_;
  testing::FakeQueryServer& server_;
  std::mutex mutex_;  // the server's thread answers, the caller's thread ticks
  int connection_ = 0;
  bool authenticated_ = false;
  bool registered_ = false;
  std::chrono::steady_clock::time_point next_talk_{};
  std::size_t talks_ = 0;
};

}  // namespace velmoran::tool
