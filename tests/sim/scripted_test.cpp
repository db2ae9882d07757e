// The scripted server as the benchmarks use it: a bare responder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"

namespace velmoran {
namespace {

// Two connections open at the same time are both answered (the round-trip benchmarks keep the
// library's and the raw client's side by side), and the responder stops while they stay open.
TEST(ScriptedServer, ResponderAnswersConnectionsAtOnceAndStopsUnderThem) {
  const std::string version = "version=3.13.7 build=1 platform=Linux\n\rerror id=0 msg=ok\n\r";
  const std::string ok = "error id=0 msg=ok\n\r";
  auto server = std::make_unique<testing::FakeQueryServer>(
      [&](std::string_view line) -> const std::string& { return line == "version" ? version : ok; });
  TVelmoranTS3 first("127.0.0.1", server->port(), false);
  TVelmoranTS3 second("127.0.0.1", server->port(), false);
  for (TVelmoranTS3* c : {&first, &second, &first}) {
    TVersionResponse v;
    c->Version(v);
    EXPECT_EQ(v.version, "3.13.7");
    EXPECT_EQ(v.build, 1);
  }
  server.reset();
  TVersionResponse v;
  EXPECT_ANY_THROW(second.Version(v));
}

}  // namespace
}  // namespace velmoran
