// A fake query port and a connection to it: where most command tests start.
#pragma once

#include <utility>

#include <velmoran/VelmoranTS3A.h>
#include "fake_query_server.h"

namespace velmoran::testing {

struct Session {
  Session() : Session(FakeQueryServer::Options{}) {}
  explicit Session(FakeQueryServer::Options options) : server(std::move(options)) {}
  FakeQueryServer server;
  TVelmoranTS3 c{"127.0.0.1", server.port(), false};
};

}  // namespace velmoran::testing
