// Connects, prints the server's version and exits 0; with no server it prints why and exits 1.
#include <iostream>

#include <velmoran/VelmoranTS3A.h>

// The one public header is all a consumer sees: the library's internals are not on its path.
#if __has_include("protocol.h") || __has_include("command.h") || __has_include("socket.h") || \
    __has_include(<velmoran/protocol.h>) || __has_include(<velmoran/command.h>)
#error "an internal header of the library is on the consumer's include path"
#endif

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
