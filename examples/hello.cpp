// The first program: logs in, lists the clients with their unique identifiers, and quits.
//   hello [PORT]     (the query port on 127.0.0.1, 10011 by default)
// Try it against the simulated server: build/sim/ts3-sim-server --password secret
#include <charconv>
#include <cstring>
#include <iostream>
#include <string>
#include <velmoran/VelmoranTS3A.h>

int main(int argc, char** argv) {
  std::uint16_t port = 10011;
  if (argc > 1) {  // "hello --help", or a port that is no number from 1 to 65535: the usage
    const char* end = argv[1] + std::strlen(argv[1]);
    const auto [stop, error] = std::from_chars(argv[1], end, port);
    if (argc > 2 || error != std::errc() || stop != end || port == 0) {
      const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
      (help ? std::cout : std::cerr) << "usage: hello [PORT]\nLogs in to the query port PORT of 127.0.0.1 "
                                        "(10011 by default) and lists the clients of virtual server 1.\n";
      return help ? 0 : 2;
    }
  }
  try {
    velmoran::TVelmoranTS3 ts3("127.0.0.1", port, false);  // host, query port, traffic log
    ts3.Login("serveradmin", "secret");
    ts3.Use(1, false);  // virtual server 1

    velmoran::TWhoAmIResponse me;
    ts3.WhoAmI(me);
    std::cout << "I am " << me.client_nickname << " on virtual server " << me.virtualserver_id << "\n";

    velmoran::TClientListResponse clients;
    ts3.ClientList({.uid = true, .groups = true}, clients);  // clientlist -uid -groups
    for (const velmoran::TRow row : velmoran::EachRow(clients))
      std::cout << row.At(clients.client_nickname) << "  " << row.At(clients.client_unique_identifier) << "\n";
    ts3.Quit();
    return 0;
  } catch (const std::exception& e) {  // refused, no reply, no connection, ...
    std::cerr << velmoran::Describe(e) << "\n";  // in English; what() is German for some
  }
  return 1;
}
