// The hooks: a log callback told the traffic (credentials masked) and the diagnostics, and a
// callback that runs once a connection was made anew, before the mark that says so.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include <velmoran/VelmoranTS3A.h>
#include "support/session.h"

namespace velmoran {
namespace {

using testing::DataReply;
using testing::FakeReply;
using testing::OkLine;
using testing::Session;
using namespace std::chrono_literals;
using Kind = TVelmoranTS3::TLogKind;

// Collects the logged text by kind, one line per call; any kind other than sent or received goes
// to diagnostics. The mutex guards the three strings, and the reconnect test reads them under the
// same lock.
struct Told {
  std::mutex mutex;
  std::string sent, received, diagnostics;
  void Add(Kind kind, std::string_view text) {
    const std::lock_guard lock(mutex);
    (kind == Kind::kSent ? sent : kind == Kind::kReceived ? received : diagnostics).append(text).append("\n");
  }
};

TEST(Hooks, TheLogCallbackIsToldTheTrafficWithCredentialsMasked) {
  Session s;
  Told told;
  s.c.LogCallback = [&](Kind kind, std::string_view text) { told.Add(kind, text); };
  s.server.On("whoami", DataReply("client_id=3 client_login_password=hunter2"));
  // Masked when sent by Login itself.
  s.c.Login("serveradmin", "secret");
  // Masked also when the caller sends the raw uppercase form.
  s.c.SendCommand("LOGIN serveradmin secret", true, true);
  TWhoAmIResponse me;
  s.c.WhoAmI(me);
  EXPECT_NE(told.sent.find("login client_login_name=serveradmin client_login_password=***"), std::string::npos)
      << told.sent;
  EXPECT_NE(told.sent.find("LOGIN serveradmin ***"), std::string::npos) << told.sent;
  // Searching all the sent text for the password proves that no line let it through.
  EXPECT_EQ(told.sent.find("secret"), std::string::npos);
  // A password field in received data is masked as well.
  EXPECT_NE(told.received.find("client_id=3 client_login_password=***"), std::string::npos) << told.received;
  EXPECT_EQ(told.received.find("hunter2"), std::string::npos);
}

TEST(Hooks, OnReconnectedRunsBeforeTheMarkAndMayRunCommands) {
  Session s;
  Told told;
  s.c.LogCallback = [&](Kind kind, std::string_view text) { told.Add(kind, text); };
  s.server.On("servernotifyregister", FakeReply{OkLine()});
  s.c.ServerNotifyRegister(TServerEvent::kServer);
  int calls = 0;
  // Starts at 99 so that a reading of zero is known to come from the callback.
  std::size_t queued_then = 99;
  s.c.OnReconnected = [&](TVelmoranTS3& c) {
    ++calls;
    queued_then = c.QueuedEvents();
    c.ClientUpdate("client_nickname", "bot");
    // The throw is reported in the diagnostics; it does not stop the reconnect, and the mark still
    // arrives.
    throw std::runtime_error("the bot's own failure");
  };
  TReconnectPolicy policy;
  policy.first_delay = 10ms;
  policy.max_delay = 20ms;
  // Short delays keep the reconnect within the test's wait.
  s.c.EnableReconnect(policy);
  s.server.DropClient();
  std::optional<TNotification> mark;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!mark && std::chrono::steady_clock::now() < end) mark = s.c.WaitForEvent(100ms);
  ASSERT_TRUE(mark);
  EXPECT_TRUE(mark->reconnected);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queued_then, 0u);  // the mark came after it
  const auto lines = s.server.Lines();
  // The command sent from the callback is the newest line the server received.
  EXPECT_EQ(lines.back(), "clientupdate client_nickname=bot");
  const std::lock_guard lock(told.mutex);
  EXPECT_NE(told.diagnostics.find("the connection was lost"), std::string::npos) << told.diagnostics;
  EXPECT_NE(told.diagnostics.find("reconnected"), std::string::npos) << told.diagnostics;
  EXPECT_NE(told.diagnostics.find("OnReconnected failed: the bot's own failure"), std::string::npos);
}

}  // namespace
}  // namespace velmoran
