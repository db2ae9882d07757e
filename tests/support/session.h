// The scripted server and a connection to it: where most command tests start.
#pragma once

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"

namespace velmoran::testing {

// Client is TVelmoranTS3 or a class derived from it that records what the library calls on it.
// With options.ipv6 the client is given the bracketed "[::1]".
template <class Client>
struct SessionOf {
  SessionOf() : SessionOf(FakeQueryServer::Options{}) {}
  explicit SessionOf(const FakeQueryServer::Options& options)
      : server(options), c(options.ipv6 ? "[::1]" : "127.0.0.1", server.port(), false) {}
  FakeQueryServer server;
  Client c;
};

using Session = SessionOf<TVelmoranTS3>;

}  // namespace velmoran::testing
