/// @file transport.h
/// @brief The byte stream under a connection: TCP, a socket or pipes you already hold, or your own.
///
/// TVelmoranTS3 speaks the query protocol over a TTransport. The constructor that takes a host
/// and a port makes a TCP one; the constructor that takes a transport runs the same client over
/// any other stream: a socket from socket activation or a socketpair (AdoptSocket), the pipes of
/// a child process such as an `ssh` command (AdoptPipes), or a class of your own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "export.h"

namespace velmoran {

/// @defgroup transport Transports
/// @brief What a connection runs over.
/// @{

#ifdef _WIN32
using TSocketHandle = std::uintptr_t;  ///< a SOCKET
#else
using TSocketHandle = int;  ///< a file descriptor
#endif

/// A bidirectional byte stream. The connection calls it from one thread at a time; it owns
/// the stream and closes it when destroyed.
class VELMORAN_API TTransport {
 public:
  virtual ~TTransport();

  enum class TReadResult {
    kData,     ///< at least one byte was stored
    kTimeout,  ///< nothing arrived in time
    kClosed,   ///< the peer ended the stream
  };

  /// Stores up to `size` bytes at `buffer` as soon as any are there, waiting at most
  /// `timeout_ms` for the first (0: look without waiting; negative: no limit); `received` gets
  /// the count. Raises TSocketError when the stream fails.
  virtual TReadResult Read(char* buffer, std::size_t size, int timeout_ms, std::size_t& received) = 0;
  /// Writes every byte, or raises TSocketError.
  virtual void Write(std::string_view bytes) = 0;
  /// False once the stream is known to be closed; looks without waiting.
  virtual bool Connected() = 0;
  /// Closes the stream; later reads report kClosed and writes fail.
  virtual void Close() = 0;
  /// The host at the other end, in a form ConnectTcp takes ("example.org", "192.0.2.7",
  /// "[2001:db8::1]"), for connections of its own to the same server (file transfers); empty
  /// when the stream has no such host (pipes, a local socket).
  virtual std::string PeerHost() const { return {}; }
  /// The address the stream is connected to, in the same form ("192.0.2.7", "[2001:db8::1]"),
  /// so that a second connection to the same server does not look the name up again; by
  /// default PeerHost.
  virtual std::string PeerAddress() const { return PeerHost(); }

  /// Waits until Read has something to report (bytes, the end of the stream, a failure), at
  /// most `timeout_ms` (negative: no limit), or until Wake or Close is called. Unlike the other
  /// members it runs while another thread may call Read, Write, Close or Wake, so that a thread
  /// waiting for server events holds no lock. Returns false when the transport cannot wait this
  /// way (the default, at once): an event reader then reads in short slices under the lock.
  virtual bool WaitReadable(int timeout_ms);
  /// Ends a running WaitReadable at once, or the next one when none runs; any thread.
  virtual void Wake() {}
  /// Write, giving up with TSocketError when no byte moves for `timeout_ms` (negative: no
  /// limit): a peer that stops reading must not hold the caller for ever. The default calls Write.
  virtual void WriteWithin(std::string_view bytes, int timeout_ms);
  /// True when bytes of the stream have been taken in already and wait inside the transport
  /// (a transport that decrypts reads ahead), where WaitReadable cannot see them.
  virtual bool HasPending() { return false; }
  /// Ends a Read, Write or WaitReadable running in another thread, which then fail or return;
  /// any thread. Close still follows.
  virtual void Shutdown() { Wake(); }
};

/// A TCP connection to `host` at `port`, made within `timeout_ms`: over IPv6 for an IPv6 address,
/// bracketed ("[::1]") or bare ("::1"), else over IPv4 (a name or an IPv4 address). Close-on-exec, no SIGPIPE, no Nagle delay.
/// @throws TSocketError when the host cannot be resolved or connected to.
VELMORAN_API std::unique_ptr<TTransport> ConnectTcp(const std::string& host, std::uint16_t port,
                                                    int timeout_ms = 5000);

/// Takes over a connected stream socket (a socketpair end, an accepted or inherited socket).
/// It is closed with the transport.
VELMORAN_API std::unique_ptr<TTransport> AdoptSocket(TSocketHandle socket);

#ifndef _WIN32
/// Takes over a pair of file descriptors: bytes are read from `read_fd` and written to
/// `write_fd` (the pipes of a child process, for one). Both are closed with the transport, once
/// each when they are the same. A closed reader never raises SIGPIPE.
VELMORAN_API std::unique_ptr<TTransport> AdoptPipes(int read_fd, int write_fd);
#endif

/// @}

}  // namespace velmoran
