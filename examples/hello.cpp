// The first program: logs in, lists the clients with their unique identifiers, and quits.
//   hello [PORT]     (the query port on 127.0.0.1, 10011 by default)
// Try it against the simulated server: build/sim/ts3-sim-server --password secret
#include <iostream>
#include <string>
#include <velmoran/VelmoranTS3A.h>

int main(int argc, char** argv) {
  try {
    const auto port = static_cast<std::uint16_t>(argc > 1 ? std::stoi(argv[1]) : 10011);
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
  } catch (const velmoran::TTS3Error& e) {  // the server refused a command
    std::cerr << e.what() << "\n(error id " << e.Error.id << ")\n";
  } catch (const std::exception& e) {  // TSocketError, TTimeoutError, ...
    std::cerr << e.what() << "\n";
  }
  return 1;
}
