// What the simulated-server tests share: a server with a logged-in library connection, a raw
// loopback client that shows every line, and a child process for the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/simulated_server.h>

namespace velmoran::testing {

// A simulated server on ephemeral loopback ports.
sim::SimulatedServerOptions Ephemeral();

// A simulated server and a library connection logged in and using virtual server 1.
struct SimSession {
  SimSession() : SimSession(Ephemeral()) {}
  explicit SimSession(sim::SimulatedServerOptions options);
  sim::SimulatedServer server;
  TVelmoranTS3 c;
};

// A query connection that shows the lines as they come: replies, notifications and all.
class RawClient {
 public:
  // Connects and reads the two greeting lines.
  explicit RawClient(std::uint16_t port, const std::string& host = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends `line` and LF CR; returns the lines received up to and including the error line.
  std::vector<std::string> Command(const std::string& line);
  // Command, then the error line must say ok; returns the lines before it.
  std::vector<std::string> Ok(const std::string& line);
  // Logs in (as the server's login), selects virtual server 1 and registers for `events`.
  void Join(const sim::SimulatedServer& server, const std::vector<std::string>& events = {});
  void Send(const std::string& bytes);
  // The next line (without its LF CR); raises after 10 s or at the end of the connection.
  std::string NextLine();
  // True when the server closes the connection before anything else arrives.
  bool WaitForClose();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// The next line, which must start with `prefix` (else it raises): notifications come in order.
std::string NextNotification(RawClient& client, const std::string& prefix);

// The program as a child process with pipes to its standard input and output.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args);
  ~Child();  // kills it when it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Write(const std::string& bytes);
  void CloseInput();
  // The next line of standard output (without "\n"); raises after 10 s or at its end.
  std::string ReadLine();
  // Everything until standard output ends (10 s at most).
  std::string ReadAll();
  // Standard error until it ends (after exit).
  std::string ReadErrors();
  void Signal(int signal);
  // The exit status, or -1 when it did not end within 10 s (it is killed then).
  int Wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_;
};

// A path the program accepts for --script and the like, removed at destruction.
struct TempFile {
  explicit TempFile(const std::string& content);
  ~TempFile();
  std::string path;
};

}  // namespace velmoran::testing
