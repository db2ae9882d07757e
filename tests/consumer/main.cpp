// Connects, prints the server's version and exits 0; with no server it prints why and exits 1.
#include <iostream>

#include "VelmoranTS3A.h"

int main(int argc, char** argv) {
  const std::uint16_t port = argc > 1 ? static_cast<std::uint16_t>(std::stoi(argv[1])) : 10011;
  try {
    velmoran::TVelmoranTS3 ts3("127.0.0.1", port, false);
    velmoran::TVersionResponse version;
    ts3.Version(version);
    std::cout << version.version << " " << version.platform << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cout << "failed: " << e.what() << "\n";
    return 1;
  }
}
