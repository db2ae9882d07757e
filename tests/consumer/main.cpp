// Connects, prints the server's version and exits 0; with no server it prints why and exits 1.
// "consumer --version" prints the library's version.
#include <iostream>
#include <string>
#include <string_view>

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/config.h>

// The build says which version it found (CMake package, add_subdirectory or pkg-config).
#ifdef VELMORAN_EXPECTED_VERSION
static_assert(std::string_view(VELMORAN_VERSION) == VELMORAN_EXPECTED_VERSION,
              "the package reports another version than its headers");
#endif

// The one public header is all a consumer sees: the library's internals are not on its path.
#if __has_include("protocol.h") || __has_include("command.h") || __has_include("socket.h") || \
    __has_include(<velmoran/protocol.h>) || __has_include(<velmoran/command.h>)
#error "an internal header of the library is on the consumer's include path"
#endif

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--version") {
    std::cout << VELMORAN_VERSION << "\n";
    return 0;
  }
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
