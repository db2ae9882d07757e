// What both systems do alike: the socket calls they share, and the file object's life.
#include "platform/platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>
#include <utility>
#include <vector>

namespace velmoran::detail {

// Close does nothing when the handle is already kNone, so a moved-from or never-opened File is
// destroyed without a system call.
File::~File() { Close(); }

// Members start as kNone and an empty path, so the Close inside the assignment has nothing to
// close.
File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The current handle is closed before it is overwritten, or it would leak.
    Close();
    // Leaving `other` at kNone keeps its destructor from closing the handle now owned here.
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
  }
  return *this;
}

bool ResolveTcp(const std::string& host, std::uint16_t port, bool ipv6, std::vector<SocketAddress>& out,
                std::string& error) {
  addrinfo hints{};
  // Only one family is asked for, so `out` never mixes IPv4 and IPv6.
  hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* first = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &first);
  // On failure `out` is not cleared, and only `error` is set.
  if (rc != 0) {
    error = ResolveErrorText(rc);
    return false;
  }
  out.clear();
  for (const addrinfo* ai = first; ai; ai = ai->ai_next) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(ai->ai_addr);
    // The ai_addrlen bytes are copied out of the list, so the address outlives freeaddrinfo.
    out.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol, {bytes, bytes + ai->ai_addrlen}});
  }
  ::freeaddrinfo(first);
  return true;
}

std::string PeerAddress(Socket s) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // An empty string stands for every failure: no peer, an other family, or a failed conversion.
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return {};
  char text[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  // An IPv6 peer gets brackets, so "::1" becomes "[::1]", while IPv4 text is returned as it is.
  if (peer.ss_family != AF_INET6) return text;
  std::string bracketed(1, '[');
  bracketed.append(text).push_back(']');
  return bracketed;
}

}  // namespace velmoran::detail
