// A query connection driven from a plain poll(2) loop. TDrivenConnection does no I/O of its
// own: this program owns the non-blocking socket, writes what the connection has to send and
// hands it what arrives. It logs in, selects the virtual server, lists its clients, registers
// for the server's events and prints them as they come for --seconds (Ctrl+C stops sooner).
//
//   poll_driven [--seconds N] [connection options]   (options.h; --help lists them; no --ssh)
//
// The same few steps fit any event loop (libuv, Qt, a game's frame loop): watch the socket for
// reading, and for writing while Output() holds bytes; pass what is read to Received(); wake
// at NextWake() when the connection waits on the clock (its flood limit).
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/driven.h>
#include "options.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

volatile std::sig_atomic_t g_stop = 0;
extern "C" void Stop(int) { g_stop = 1; }

// A connected non-blocking TCP socket to host:port (IPv4 or IPv6, "[::1]" or "::1"), made
// within `timeout`. Raises TSocketError.
int ConnectNonBlocking(std::string host, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string where = host + " port " + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    throw velmoran::TSocketError("cannot resolve " + host + ": " + ::gai_strerror(rc));
  std::string why = "no address";
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {  // finishes in the background: writable once it did
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      socklen_t length = sizeof err;
      if (ready <= 0)
        err = ETIMEDOUT;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    }
    if (err != 0) {
      why = std::strerror(err);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw velmoran::TSocketError("cannot connect to " + where + ": " + why);
  return fd;
}

void Print(const velmoran::TNotification& n) {
  using namespace velmoran;
  if (n.lost_before > 0) std::cout << "(" << n.lost_before << " events lost before this one)\n";
  if (n.Name() == TClientEnterViewEvent::kName) {
    for (const TClientEnterViewEvent& e : EventRows<TClientEnterViewEvent>(n))
      std::cout << "entered: " << e.client_nickname << " (client " << e.clid << ") in channel " << e.ctid << "\n";
  } else if (n.Name() == TClientLeftViewEvent::kName) {
    for (const TClientLeftViewEvent& e : EventRows<TClientLeftViewEvent>(n))
      std::cout << "left: client " << e.clid << " (reason " << e.reasonid << ")\n";
  } else {
    std::cout << "event: " << n.line << "\n";
  }
}

// The loop: one socket, one connection.
class PollLoop {
 public:
  PollLoop(int fd, velmoran::TDrivenConnection& query) : fd_(fd), query_(query) {}

  // Waits until the socket is ready or `until` (sooner when the connection waits on the
  // clock), then moves what it can. False once the stream has ended.
  bool Turn(Clock::time_point until) {
    if (const auto wake = query_.NextWake()) until = std::min(until, *wake);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd_, static_cast<short>(POLLIN | (query_.Output().empty() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count() + 1)));
    if (ready < 0) return errno == EINTR;
    if ((p.revents & POLLOUT) != 0) {
      const std::string_view out = query_.Output();
      const ssize_t n = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return Lost("cannot write: " + std::string(std::strerror(errno)));
      if (n > 0) {
        query_.Written(static_cast<std::size_t>(n));
        last_sent_ = Clock::now();
      }
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return Lost("");
      if (n < 0 && errno != EAGAIN && errno != EINTR) return Lost(std::strerror(errno));
      // False: a reply too large, or one no call waited for; every call has failed then.
      if (n > 0 && !query_.Received(std::string_view(buffer, static_cast<std::size_t>(n)))) return Lost("bad reply");
    }
    return true;
  }

  Clock::time_point LastSent() const { return last_sent_; }

 private:
  bool Lost(const std::string& why) {
    // The calls still waiting fail with this (empty: the server closed the connection).
    query_.Closed(why.empty() ? nullptr : std::make_exception_ptr(velmoran::TSocketError(why)));
    return false;
  }

  int fd_;
  velmoran::TDrivenConnection& query_;
  Clock::time_point last_sent_ = Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  example::TOptions options("poll_driven",
                            "Prints the clients of a virtual server, then its events as they come, from a poll(2) "
                            "loop over a non-blocking TCP socket.");
  options.Number("seconds", "N", "how long to print events", 30, 0, 86400);
  options.Parse(argc, argv);
  if (options.ssh) {
    std::cerr << "poll_driven: --ssh is not for this example, which drives a plain TCP connection\n"
              << options.Usage();
    return 2;
  }
  std::cout << std::unitbuf;
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);

  int fd = -1;
  try {
    fd = ConnectNonBlocking(options.host, options.port, 5s);
    // A server refuses commands that come too fast ("client is flooding"): wait as long as it
    // asks and try once more.
    velmoran::TDrivenOptions driven;
    driven.flood.retry = true;
    velmoran::TDrivenConnection query(driven);
    PollLoop loop(fd, query);

    // Started together, sent in order without waiting for each reply, answered in order.
    std::exception_ptr failed;
    const auto fail = [&failed](std::exception_ptr e) {
      if (e && !failed) failed = e;
    };
    if (!options.password.empty())
      query.Call([user = options.user, pw = options.password](velmoran::TVelmoranTS3& q) { q.Login(user, pw); },
                 fail);
    query.Call([sid = options.sid](velmoran::TVelmoranTS3& q) { q.Use(sid, false); }, fail);
    query.Call(
        [](velmoran::TVelmoranTS3& q) {
          velmoran::TClientListResponse clients;
          q.ClientList(velmoran::TClientListOptions{}, clients);
          return clients;
        },
        [&](std::exception_ptr e, const velmoran::TClientListResponse& clients) {
          if (e) return fail(e);
          std::vector<std::vector<std::string>> rows = {{"CLID", "CHANNEL", "NICKNAME"}};
          for (std::size_t i = 0; i < clients.clid.size(); ++i)
            rows.push_back({std::to_string(clients.clid[i]), std::to_string(clients.cid[i]),
                            clients.client_nickname[i]});
          example::PrintTable(rows);
        });
    query.Call([](velmoran::TVelmoranTS3& q) { q.ServerNotifyRegister(velmoran::TServerEvent::kServer); }, fail);

    // The loop's clock is the time-out: the connection has none of its own.
    const auto setup_deadline = Clock::now() + 10s;
    while (query.Pending() > 0 && !failed && !g_stop) {
      if (Clock::now() >= setup_deadline)
        throw velmoran::TTimeoutError(velmoran::TTimeoutError::TReason::kNoAnswer, 10s);
      if (!loop.Turn(setup_deadline)) break;
    }
    if (failed) std::rethrow_exception(failed);
    std::cout << "listening to virtual server " << options.sid << " on " << options.Where() << " for "
              << options.GetNumber("seconds") << " s\n";

    const auto end = Clock::now() + std::chrono::seconds(options.GetNumber("seconds"));
    bool open = true;
    while (open && !g_stop && Clock::now() < end) {
      // An idle connection is closed by the server after some minutes: a whoami now and then.
      if (query.Pending() == 0 && Clock::now() - loop.LastSent() >= 60s)
        query.Start(
            [](velmoran::TVelmoranTS3& q) {
              velmoran::TWhoAmIResponse me;
              q.WhoAmI(me);
            },
            fail);
      open = loop.Turn(std::min(end, Clock::now() + 1s));
      while (auto n = query.TakeEvent()) Print(*n);
      if (failed) std::rethrow_exception(failed);
    }
    if (!open) throw velmoran::TTimeoutError(velmoran::TTimeoutError::TReason::kClosedByPeer, {});
    // quit waits for no reply, so it goes straight to the socket once the rest has gone out.
    for (const auto until = Clock::now() + 2s; !query.Output().empty() && Clock::now() < until;)
      if (!loop.Turn(until)) break;
    [[maybe_unused]] const ssize_t sent = ::send(fd, "quit\n\r", 6, MSG_NOSIGNAL);
    ::close(fd);
    std::cout << "done\n";
    return 0;
  } catch (const std::exception& e) {
    if (fd >= 0) ::close(fd);
    options.Report(e);
  }
  return 1;
}
