// Sockets and the transports built on them. Internal to the library.
//
// Every platform difference sits in the wrappers of platform/platform.h; the transports and the
// connect logic call only those. Errors are TSocketError with the system's error text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <velmoran/errors.h>
#include <velmoran/transport.h>

#include "platform/platform.h"

namespace velmoran::detail {

// A connected TCP socket to host:port within timeout_ms: IPv6 for an IPv6 address, bracketed
// ("[::1]") or bare ("::1"); else IPv4. Close-on-exec, blocking, TCP_NODELAY. Raises TSocketError.
Socket ConnectSocket(std::string host, std::uint16_t port, int timeout_ms);

// A transport over a connected stream socket, which it owns; `host` as the caller named the
// peer (empty: its numeric address).
std::unique_ptr<TTransport> MakeSocketTransport(Socket socket, std::string host);

// A write that moved no byte within the socket's send time-out.
class SendTimedOut : public TSocketError {
 public:
  using TSocketError::TSocketError;
};

// ConnectTcp whose writes also give up after write_timeout_ms without progress (<= 0: no
// limit), raising SendTimedOut: a peer that stops reading must not hang a bulk transfer.
std::unique_ptr<TTransport> ConnectTcpTimed(const std::string& host, std::uint16_t port, int connect_timeout_ms,
                                            int write_timeout_ms);

}  // namespace velmoran::detail
