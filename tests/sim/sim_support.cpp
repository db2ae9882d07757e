/*
 * Implements the helpers the simulated-server tests share: a session that starts a simulated
 * server and logs a library connection in, a raw query client, a forked child process with three
 * pipes, and a temporary file. RawClient and Child both keep a byte buffer, add to it through Fill
 * and cut finished lines from its front, so bytes after a line wait for the next call. Fill bounds
 * each wait by the patience, which turns a silent peer into an exception rather than a hang. A
 * RawClient consumes the greeting in its constructor, so later replies line up with commands.
 */
#include "sim_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace velmoran::testing {

namespace {

// Child::Wait also uses this as its limit, counted in 10 ms steps, so about 1000 checks.
constexpr int kPatienceMs = 10000;  // a safety net only: every wait ends on a condition first

// Reads what is there into `buffer`; false at the end of the stream or after the patience.
bool Fill(int fd, std::string& buffer) {
  // poll is retried when a signal interrupts it; 0 means the patience ran out.
  pollfd p{fd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, kPatienceMs);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  // One read per call, at most 64 KiB; 0 from read means the peer closed.
  char chunk[65536];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Port 0 lets the system choose a free port, which the server then reports through QueryPort.
sim::SimulatedServerOptions Ephemeral() {
  sim::SimulatedServerOptions options;
  options.query_port = 0;
  options.ft_port = 0;
  return options;
}

// `server` is declared before `c`, so it is built first and `c` can connect to its port; login
// must come before selecting virtual server 1.
SimSession::SimSession(sim::SimulatedServerOptions options)
    : server(std::move(options)), c("127.0.0.1", server.QueryPort(), false) {
  c.Login(server.LoginName(), server.Password());
  c.Use(1, false);
}

RawClient::RawClient(std::uint16_t port, const std::string& host) {
  sockaddr_storage storage{};
  socklen_t length;
  // A colon marks an IPv6 literal such as "::1"; anything else is treated as IPv4.
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0)
    throw std::runtime_error("cannot connect to the simulated server");
  // The first greeting line must be exactly "TS3"; the second is read and dropped.
  if (NextLine() != "TS3") throw std::runtime_error("no greeting");
  NextLine();
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// send may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed peer an error
// instead of SIGPIPE.
void RawClient::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<std::size_t>(n);
  }
}

// Lines end in LF CR, so two bytes are erased after each; with "a\n\rb" buffered, this returns "a"
// and keeps "b".
std::string RawClient::NextLine() {
  std::size_t end;
  while ((end = buffer_.find("\n\r")) == std::string::npos)
    if (!Fill(fd_, buffer_)) throw std::runtime_error("no line from the simulated server");
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return line;
}

// Every line up to the first one starting "error " is collected, so notifications arriving before
// the reply end up in the result too.
std::vector<std::string> RawClient::Command(const std::string& line) {
  Send(line + "\n\r");
  std::vector<std::string> lines;
  do lines.push_back(NextLine());
  while (!lines.back().starts_with("error "));
  return lines;
}

std::vector<std::string> RawClient::Ok(const std::string& line) {
  std::vector<std::string> lines = Command(line);
  if (lines.back() != "error id=0 msg=ok") throw std::runtime_error(line + ": " + lines.back());
  lines.pop_back();
  return lines;
}

// Each step goes through Ok, so any refusal raises with the command that failed.
void RawClient::Join(const sim::SimulatedServer& server, const std::vector<std::string>& events) {
  Ok("login client_login_name=" + Escape(server.LoginName()) + " client_login_password=" + Escape(server.Password()));
  Ok("use sid=1");
  for (const std::string& event : events) Ok("servernotifyregister event=" + event);
}

// Returns true only when the end or a reset comes while nothing is buffered; any data, even
// already buffered, makes it false.
bool RawClient::WaitForClose() {
  while (buffer_.empty()) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kPatienceMs) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  return false;
}

std::string NextNotification(RawClient& client, const std::string& prefix) {
  const std::string line = client.NextLine();
  if (!line.starts_with(prefix)) throw std::runtime_error("expected " + prefix + ", got: " + line);
  return line;
}

// The pipes are close-on-exec so the parent's ends do not reach the program; the dup2 copies onto
// 0, 1 and 2 carry no such flag and survive execv. execv does no PATH search, and 127 reports a
// failed exec.
Child::Child(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

// Wait sets `pid_` to -1 after reaping, so only a child still unreaped is killed here.
Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (const int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

// A single write: a partial write counts as failure.
void Child::Write(const std::string& bytes) {
  if (::write(in_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("cannot write to the program");
}

// Closing the pipe gives the program end of input.
void Child::CloseInput() {
  ::close(in_);
  in_ = -1;
}

// Output lines end in "\n" alone; the exception carries any partial output.
std::string Child::ReadLine() {
  std::size_t end;
  while ((end = out_buffer_.find('\n')) == std::string::npos)
    if (!Fill(out_, out_buffer_)) throw std::runtime_error("no line from the program: " + out_buffer_);
  std::string line = out_buffer_.substr(0, end);
  out_buffer_.erase(0, end + 1);
  return line;
}

// Reads until end of output or 10 s of silence, then returns and empties the buffer, including
// what ReadLine left.
std::string Child::ReadAll() {
  while (Fill(out_, out_buffer_)) {
  }
  return std::exchange(out_buffer_, {});
}

std::string Child::ReadErrors() {
  std::string text;
  while (Fill(err_, text)) {
  }
  return text;
}

void Child::Signal(int signal) { ::kill(pid_, signal); }

// Death by signal also gives -1; on timeout `pid_` is kept, so the destructor kills the child.
int Child::Wait() {
  for (int waited = 0; waited < kPatienceMs; waited += 10) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::usleep(10000);
  }
  return -1;
}

// mkstemp creates the file under a unique name; it is closed and rewritten through the path.
TempFile::TempFile(const std::string& content) {
  char name[] = "/tmp/velmoran-sim-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  path = name;
  std::ofstream(path) << content;
}

TempFile::~TempFile() { ::unlink(path.c_str()); }

}  // namespace velmoran::testing
