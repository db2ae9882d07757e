// The simulated desktop client query port tells a registered connection about talking clients.
#include <gtest/gtest.h>

#include <thread>

#include <velmoran/VelmoranTS3A.h>
#include "fake_clientquery.h"

namespace velmoran {
namespace {

using namespace std::chrono_literals;

// With talk_interval at 1 ms and a thread calling Tick every millisecond, talk events come
// quickly. Registering before auth is refused. The first events are client 1 starting and then
// stopping to talk, followed by client 2, all on handler 1.
TEST(FakeClientQuery, TellsARegisteredConnectionWhoTalks) {
  testing::FakeQueryServer::Options options;
  options.greeting = tool::FakeClientQuery::kGreeting;
  testing::FakeQueryServer server(options);
  tool::FakeClientQuerySettings settings;
  settings.talk_interval = 1ms;
  tool::FakeClientQuery fake(settings, server);
  std::atomic<bool> done{false};
  std::thread ticks([&] {
    while (!done) {
      fake.Tick(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(1ms);
    }
  });

  TVelmoranTS3 c("127.0.0.1", server.port(), false);
  EXPECT_THROW(c.ClientNotifyRegister(1, "any"), TTS3Error);  // not before auth
  c.Auth(settings.apikey);
  c.ClientNotifyRegister(1, "talkstatuschange");
  std::vector<TTalkStatusChangeEvent> heard;
  while (heard.size() < 4) {
    const std::optional<TNotification> n = c.WaitForEvent(10s);
    ASSERT_TRUE(n) << "no event within 10 s";
    for (const TTalkStatusChangeEvent& e : EventRows<TTalkStatusChangeEvent>(*n)) heard.push_back(e);
  }
  // done stops the ticking thread before join, so the thread does not outlive the server and fake
  // it uses.
  done = true;
  ticks.join();
  EXPECT_EQ(heard[0].clid, 1);
  EXPECT_EQ(heard[0].status, 1);
  EXPECT_EQ(heard[1].status, 0);
  EXPECT_EQ(heard[2].clid, 2);
  EXPECT_EQ(heard[0].schandlerid, 1);
}

}  // namespace
}  // namespace velmoran
