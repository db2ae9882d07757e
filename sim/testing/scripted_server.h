// The simulator's scripted mode: a loopback query port whose every reply a test or a benchmark
// chooses.
//
// Binds 127.0.0.1 (or ::1) on a given or ephemeral port, optionally greets each new
// connection, answers every received command line through a handler, and records every
// byte it receives. Replies can be sent whole, dripped in small pieces with pauses, held
// back (silence), or cut off by closing the connection. Connections are served one at a
// time on a background thread; the destructor stops it.
//
// Given an Answer instead (the benchmarks), it is a bare responder: each connection is served
// on a thread of its own, as fast as the socket goes, and nothing is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback.h"

namespace velmoran::testing {

// What the server does in answer to one command line.
struct FakeReply {
  std::string bytes;                    // sent as they stand (include the "\n\r" terminators)
  std::size_t chunk = 0;                // 0: all at once; else pieces of this many bytes
  std::chrono::milliseconds pause{0};   // pause before each piece
  bool close_after = false;             // close the connection after sending
  bool silent = false;                  // send nothing at all (the client must time out)
  bool no_reply = false;                // the line needs no answer (keep-alive, quit)
};

// "error id=0 msg=ok" closing line.
std::string OkLine();
// An error line with the given id and escaped message (and failed_permid when >= 0).
std::string ErrorLine(int id, const std::string& escaped_msg, long long failed_permid = -1);
// A reply with one data line followed by "error id=0 msg=ok".
FakeReply DataReply(const std::string& data_line);
// A reply made of the error line alone.
FakeReply OkReply();
FakeReply ErrorReply(int id, const std::string& escaped_msg, long long failed_permid = -1);
// A reply made of these lines, each ended by LF CR: notifications may stand anywhere among them,
// as they do when the server sends them while it writes the reply.
FakeReply LinesReply(const std::vector<std::string>& lines);
// No answer at all: the client has to time out.
FakeReply Silent();
// A line that needs no answer (a keep-alive).
FakeReply NoReply();

class FakeQueryServer {
 public:
  using Handler = std::function<FakeReply(const std::string& line)>;

  struct Options {
    std::string greeting;       // sent on every new connection, as it stands
    bool ipv6 = false;          // bind ::1 instead of 127.0.0.1
    std::uint16_t port = 0;     // 0: an ephemeral port
  };

  // The bytes sent in answer to a command line (without its terminator; empty lines, the
  // keep-alives, get none); they must stay valid until the next call.
  using Answer = std::function<const std::string&(std::string_view line)>;

  FakeQueryServer();
  explicit FakeQueryServer(Options options);
  // The responder: every line answered by `answer`, nothing else of this class applies.
  explicit FakeQueryServer(Answer answer);
  ~FakeQueryServer();
  FakeQueryServer(const FakeQueryServer&) = delete;
  FakeQueryServer& operator=(const FakeQueryServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }

  // The handler answers each received line (without its terminator). Without a handler,
  // scripted replies (On/Default) are used: an exact match, else a match of the command
  // word, else the default ("error id=0 msg=ok"). On replaces an earlier reply for the same key.
  void SetHandler(Handler handler);
  void On(const std::string& line_or_word, FakeReply reply);
  void Default(FakeReply reply);
  // Scripted replies used once each, in order, ahead of On/Default.
  void Queue(FakeReply reply);

  // Every byte received so far, on all connections, in order.
  std::string Received() const;
  // The command lines received so far (terminators stripped), in order.
  std::vector<std::string> Lines() const;
  // Waits until at least n lines have arrived; false on time-out.
  bool WaitForLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until the current client has closed its connection; false on time-out.
  bool WaitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Number of connections accepted so far.
  int Connections() const;

  // Closes the current client connection, if any.
  void DropClient();
  // Sends bytes to the current client now (e.g. an unsolicited notification). A push never
  // lands inside another push or a reply's piece.
  void Push(const std::string& bytes);
  // The same in pieces of `chunk` bytes with `pause` before each: dripped.
  void Push(const std::string& bytes, std::size_t chunk, std::chrono::milliseconds pause);
  // Lines, each ended by LF CR, in one write: a burst.
  void PushBurst(const std::vector<std::string>& lines);

 private:
  void Run();
  void RunResponder();
  void Serve(int fd);
  void Respond(int fd);
  FakeReply ReplyTo(const std::string& line);
  void SendReply(int fd, const FakeReply& reply);

  Options options_;
  Answer answer_;
  sim::LoopbackListener listener_;
  std::thread thread_;

  std::mutex send_mutex_;  // one write at a time to the client: pushes and replies never interleave
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<std::pair<std::string, FakeReply>> scripted_;
  std::vector<FakeReply> queue_;
  FakeReply default_;
  std::string received_;
  std::vector<std::string> lines_;
  int connections_ = 0;
  int client_fd_ = -1;
  bool client_open_ = false;
  bool stopping_ = false;
  std::set<int> responding_;  // the responder's open connections
};

}  // namespace velmoran::testing
