// Sockets: connect, then the socket transport, which calls only the wrappers of
// platform/platform.h.
#include "connection/socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <velmoran/errors.h>

namespace velmoran {

TTransport::~TTransport() = default;
// A transport that does not override this cannot be waited on: it reports nothing readable at
// once, whatever the time-out.
bool TTransport::WaitReadable(int) { return false; }
// Without an override the time-out is ignored, and the write blocks as long as Write does.
void TTransport::WriteWithin(std::string_view bytes, int) { Write(bytes); }

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// Compares without regard to case: OR-ing 0x20 lowers an ASCII capital, so "LocalHost" matches,
// while the size check first keeps the loop inside both strings.
bool IsLocalhost(const std::string& host) {
  constexpr std::string_view kName = "localhost";
  if (host.size() != kName.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i)
    if ((host[i] | 0x20) != kName[i]) return false;
  return true;
}

std::vector<SocketAddress> Resolve(const std::string& host, std::uint16_t port, bool ipv6) {
  std::vector<SocketAddress> addresses;
  std::string error;
  // "localhost" is the loopback address even where no hosts file says so (a bare container).
  if (!ResolveTcp(host, port, ipv6, addresses, error) &&
      !(IsLocalhost(host) && ResolveTcp(ipv6 ? "::1" : "127.0.0.1", port, ipv6, addresses, error)))
    throw TSocketError("Could not resolve " + host + ": " + error);
  return addresses;
}

// Clamps to [0, 2^30] so that the cast to int cannot overflow; a deadline already passed gives 0.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Owns one socket number until Close, while Shutdown, Close and Wake may come from another thread
// during a blocked Read, Write or WaitReadable.
class SocketTransport final : public TTransport {
 public:
  // An adopted socket has no host name, so its numeric peer address stands in for one.
  SocketTransport(Socket s, std::string host) : socket_(s), host_(std::move(host)), address_(detail::PeerAddress(s)) {
    if (host_.empty()) host_ = address_;
  }
  ~SocketTransport() override { SocketTransport::Close(); }

  TReadResult Read(char* buffer, std::size_t size, int timeout_ms, std::size_t& received) override {
    received = 0;
    // Once the peer has closed or a receive has failed, reads report kClosed without touching the
    // socket.
    if (socket_ == kNoSocket || peer_closed_) return TReadResult::kClosed;
    for (;;) {
      bool timed_out = false;
      const long n = ReceiveWithin(socket_, buffer, size, timeout_ms, applied_timeout_ms_, timed_out);
      if (n > 0) {
        received = static_cast<std::size_t>(n);
        return TReadResult::kData;
      }
      // A receive of zero bytes is the peer ending the stream.
      if (n == 0) {
        peer_closed_ = true;
        return TReadResult::kClosed;
      }
      if (timed_out) return TReadResult::kTimeout;
      const int err = LastSocketError();
      if (Interrupted(err)) continue;
      // Any other error marks the stream closed, so later reads report kClosed instead of
      // retrying.
      peer_closed_ = true;
      throw TSocketError("Could not receive: " + SystemErrorText(err));
    }
  }

  void Write(std::string_view data) override {
    if (socket_ == kNoSocket) throw TSocketError("Could not send: not connected");
    // A send may take only part of the data, so the rest is sent until none is left.
    while (!data.empty()) {
      const long n = SendSome(socket_, data.data(), data.size());
      if (n < 0) {
        const int err = LastSocketError();
        if (Interrupted(err)) continue;
        // A send time-out raises SendTimedOut, which callers can tell apart from other socket
        // errors.
        if (SendTimeoutHit(err)) throw SendTimedOut("Could not send: no progress within the time-out");
        throw TSocketError("Could not send: " + SystemErrorText(err));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool Connected() override {
    if (socket_ == kNoSocket || peer_closed_) return false;
    if (PeekClosed(socket_) == 1) peer_closed_ = true;
    return !peer_closed_;
  }

  void WriteWithin(std::string_view data, int timeout_ms) override {
    // A zero or negative time-out becomes 0, the value `applied_send_ms_` starts at; the option is
    // set only when it changes, and is remembered only when setting it succeeded, so a failed
    // setting is tried again on the next call.
    const int wanted = timeout_ms > 0 ? timeout_ms : 0;
    if (socket_ != kNoSocket && wanted != applied_send_ms_ && SetSendTimeout(socket_, wanted)) applied_send_ms_ = wanted;
    Write(data);
  }

  void Shutdown() override {
    // Ends a send or receive blocked in another thread; the number stays ours until Close.
    const Socket s = socket_;
    // The socket number stays open here, and Wake also ends a WaitReadable in another thread.
    if (s != kNoSocket) ShutdownSocket(s);
    waker_.Wake();
  }

  void Close() override {
    // A reader waiting in another thread wakes before the number can be reused.
    const Socket s = socket_.exchange(kNoSocket);
    waker_.Wake();
    if (s != kNoSocket) CloseSocket(s);
  }

  std::string PeerHost() const override { return host_; }
  std::string PeerAddress() const override { return address_.empty() ? host_ : address_; }

  bool WaitReadable(int timeout_ms) override {
    // Waits on the socket number as read at this moment.
    const Socket s = socket_;
    return waker_.Wait(s, timeout_ms);
  }
  void Wake() override { waker_.Wake(); }

 private:
  std::atomic<Socket> socket_;  // read by WaitReadable in another thread
  Waker waker_;
  std::string host_;
  std::string address_;  // numeric, taken once at the start
  bool peer_closed_ = false;
  int applied_timeout_ms_ = -1;  // the receive time-out set on the socket (POSIX)
  int applied_send_ms_ = 0;      // the send time-out set on the socket
};

}  // namespace

Socket ConnectSocket(std::string host, std::uint16_t port, int timeout_ms) {
  StartSockets();
  // "[::1]" and a bare "::1" are IPv6 literals; a name is looked up over IPv4.
  const bool bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    host.erase(0, 1);
    if (!host.empty() && host.back() == ']') host.pop_back();
  }
  const bool ipv6 = bracketed || host.find(':') != std::string::npos;
  const std::vector<SocketAddress> addresses = Resolve(host, port, ipv6);
  // One deadline covers every address: with 3000 ms, a first address that fails after 2500 ms
  // leaves 500 ms for the next.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string failure = "no address";
  for (const SocketAddress& address : addresses) {
    if (Clock::now() >= deadline) {
      failure = "Connection timed out";
      break;
    }
    Socket s = kNoSocket;
    const int err = ConnectAddress(address, RemainingMs(deadline), s);
    if (err == 0) return s;
    // ConnectAddress reports a time-out as -1; the error thrown names the last address's failure.
    failure = err == -1 ? "Connection timed out" : SystemErrorText(err);
  }
  throw TSocketError("Could not connect to " + host + " port " + std::to_string(port) + ": " + failure);
}

std::unique_ptr<TTransport> MakeSocketTransport(Socket socket, std::string host) {
  return std::make_unique<SocketTransport>(socket, std::move(host));
}

std::unique_ptr<TTransport> ConnectTcpTimed(const std::string& host, std::uint16_t port, int connect_timeout_ms,
                                            int write_timeout_ms) {
  const Socket s = ConnectSocket(host, port, connect_timeout_ms);
  if (write_timeout_ms > 0 && !SetSendTimeout(s, write_timeout_ms)) {
    // The error is read before CloseSocket, which could replace it.
    const int err = LastSocketError();
    CloseSocket(s);
    throw TSocketError("Could not set the write time-out: " + SystemErrorText(err));
  }
  return MakeSocketTransport(s, host);
}

}  // namespace detail

std::unique_ptr<TTransport> ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms) {
  // No send time-out is set, and the transport keeps the host as given, brackets included.
  return detail::MakeSocketTransport(detail::ConnectSocket(host, port, timeout_ms), host);
}

std::unique_ptr<TTransport> AdoptSocket(TSocketHandle socket) {
  // Adopting skips ConnectSocket, so the socket layer is started here.
  detail::StartSockets();
  return detail::MakeSocketTransport(socket, {});
}

}  // namespace velmoran
