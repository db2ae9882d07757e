/*
 * A loopback TCP server for tests that plays the query side of a line protocol: a background
 * thread accepts one client at a time, splits what the client sends into lines, records them and
 * answers each line with a FakeReply. A reply is chosen under mutex_ in a fixed order: a handler
 * from SetHandler, then the Queue front, then an On entry for the whole line, then one for its
 * first word, then built-in rules for empty lines and quit, then Default. Test threads read
 * Received, Lines and Connections, or block in WaitForLines and WaitForDisconnect, which the
 * serving thread wakes through changed_. Push writes unasked-for bytes to the current client, and
 * send_mutex_ keeps those writes from interleaving with replies and keeps the descriptor open
 * while a push writes. The destructor writes to a wake pipe so that both poll loops return, then
 * joins the thread.
 */
#include "fake_query_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmoran::testing {

// Reply lines end in LF then CR, the same order Serve expects from clients; id=0 with msg=ok is
// the success terminator that DataReply and OkReply end with.
std::string OkLine() { return "error id=0 msg=ok\n\r"; }

// failed_permid is appended only when it is not negative, so ErrorLine(768, "x", -1) gives "error
// id=768 msg=x\n\r"; escaped_msg goes out as given, so callers write spaces as \s themselves.
std::string ErrorLine(int id, const std::string& escaped_msg, long long failed_permid) {
  std::string line = "error id=" + std::to_string(id) + " msg=" + escaped_msg;
  if (failed_permid >= 0) line += " failed_permid=" + std::to_string(failed_permid);
  return line + "\n\r";
}

// One data line and then the success line, e.g. DataReply("cid=12") sends "cid=12\n\rerror id=0
// msg=ok\n\r".
FakeReply DataReply(const std::string& data_line) {
  FakeReply r;
  r.bytes = data_line + "\n\r" + OkLine();
  return r;
}

FakeReply OkReply() {
  FakeReply r;
  r.bytes = OkLine();
  return r;
}

FakeReply ErrorReply(int id, const std::string& escaped_msg, long long failed_permid) {
  FakeReply r;
  r.bytes = ErrorLine(id, escaped_msg, failed_permid);
  return r;
}

// Only LF CR is added per line; the caller supplies any error line, so such a reply may have none
// or several.
FakeReply LinesReply(const std::vector<std::string>& lines) {
  FakeReply r;
  for (const std::string& line : lines) r.bytes += line + "\n\r";
  return r;
}

// SendReply writes nothing for silent, the same as for no_reply, so the client is left waiting.
FakeReply Silent() {
  FakeReply r;
  r.silent = true;
  return r;
}

FakeReply NoReply() {
  FakeReply r;
  r.no_reply = true;
  return r;
}

namespace {

// False when the client went away; nothing to report in a fake.
bool SendAll(int fd, const char* data, std::size_t size) {
  // send may take only part of the buffer, so it loops until every byte is out; EINTR retries, any
  // other error returns false, and MSG_NOSIGNAL keeps a write to a closed peer from raising
  // SIGPIPE.
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The text up to the first space, or the whole line when there is none, since npos makes substr
// take the rest: "channelinfo cid=4" gives "channelinfo".
std::string CommandWord(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

FakeQueryServer::FakeQueryServer() : FakeQueryServer(Options{}) {}

// Binding only the loopback address keeps the server local; getsockname reads back the port
// actually bound, which is how a port of 0 becomes a usable port(). Each failure before the thread
// starts closes the listening socket and throws, and the thread is started last because Run reads
// listen_fd_ and wake_.
FakeQueryServer::FakeQueryServer(Options options) : options_(std::move(options)) {
  // With nothing scripted, every command is answered with a bare success line.
  default_ = OkReply();
  const int family = options_.ipv6 ? AF_INET6 : AF_INET;
  listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("fake server: socket: ") + std::strerror(errno));
  if (options_.reuse_addr) {
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  int rc;
  if (options_.ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(options_.port);
    rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.port);
    rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // errno is saved before close, which may overwrite it.
  if (rc != 0 || ::listen(listen_fd_, 8) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("fake server: cannot listen on port " + std::to_string(options_.port) + ": " + why);
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // The wake pipe is how the destructor interrupts both poll calls, which otherwise wait with no
  // time-out.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake server: pipe failed");
  }
  thread_ = std::thread([this] { Run(); });
}

// stopping_ is set before the wake byte so that Run, once Serve returns, sees it and exits; the
// byte is never read, so the pipe stays readable and wakes every later poll as well. join comes
// before the closes so no descriptor is freed while the thread still polls it.
FakeQueryServer::~FakeQueryServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  char c = 0;
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakeQueryServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Keys keep their insertion order; a repeated key replaces its reply in place instead of adding a
// second entry, so the latest On for a key wins.
void FakeQueryServer::On(const std::string& line_or_word, FakeReply reply) {
  std::lock_guard lock(mutex_);
  for (auto& [key, existing] : scripted_)
    if (key == line_or_word) {
      existing = std::move(reply);
      return;
    }
  scripted_.emplace_back(line_or_word, std::move(reply));
}

void FakeQueryServer::Default(FakeReply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

// Queued replies are used front first, one per line, ahead of On and Default entries; while a
// handler is set they are never taken.
void FakeQueryServer::Queue(FakeReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

std::string FakeQueryServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeQueryServer::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// changed_ is notified after each line is recorded; the result is false when fewer than n lines
// arrived within timeout.
bool FakeQueryServer::WaitForLines(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
}

// True only after at least one connection was accepted and the current one has closed; before the
// first connection it waits out the whole timeout.
bool FakeQueryServer::WaitForDisconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_ > 0 && !client_open_; });
}

int FakeQueryServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// shutdown rather than close: the descriptor stays valid for the serving thread, whose recv then
// returns 0, so Serve ends and Run closes it.
void FakeQueryServer::DropClient() {
  std::lock_guard lock(mutex_);
  if (client_open_) ::shutdown(client_fd_, SHUT_RDWR);
}

void FakeQueryServer::Push(const std::string& bytes) { Push(bytes, 0, std::chrono::milliseconds(0)); }

// Chunk 0 sends the whole string in one step, and max keeps step from being 0; e.g. 10 bytes with
// chunk 4 go out as 4, 4 and 2, each after pause.
void FakeQueryServer::Push(const std::string& bytes, std::size_t chunk, std::chrono::milliseconds pause) {
  const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      // Each chunk checks the client again; once it has gone, the rest of the bytes are dropped.
      if (!client_open_) return;
      fd = client_fd_;
    }
    // The descriptor stays open while the serving thread needs the send lock to close it.
    std::lock_guard send(send_mutex_);
    // send_mutex_ is taken before mutex_, the same order as Run's closing step, so the two cannot
    // deadlock; the fd comparison skips the chunk when the client closed since the first check.
    std::lock_guard lock(mutex_);
    if (client_open_ && client_fd_ == fd) SendAll(fd, bytes.data() + at, std::min(step, bytes.size() - at));
  }
}

void FakeQueryServer::PushBurst(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n\r";
  Push(bytes);
}

FakeReply FakeQueryServer::Answer(const std::string& line) {
  // Copied under the lock so SetHandler from another thread can replace handler_ while this copy
  // runs.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) return handler(line);  // outside the lock: handlers may call back into us
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    FakeReply r = std::move(queue_.front());
    // Erasing at the front keeps FIFO order: the first Queue call answers the first line that
    // arrives.
    queue_.erase(queue_.begin());
    return r;
  }
  for (const auto& [key, reply] : scripted_)
    if (key == line) return reply;
  // Whole-line keys are checked before first words, so On("channellist -voice") beats
  // On("channellist") for that exact line.
  const std::string word = CommandWord(line);
  for (const auto& [key, reply] : scripted_)
    if (key == word) return reply;
  // An empty line gets nothing back, and not the Default, unless a script covers it;
  // CommandWord("") is "", so On("") can still answer it.
  if (line.empty()) return NoReply();
  // quit is answered with a success line and the connection is then shut down, unless a script
  // answered it first.
  if (word == "quit") {
    FakeReply bye = OkReply();
    bye.close_after = true;
    return bye;
  }
  return default_;
}

// Each write holds send_mutex_ so a Push cannot splice its bytes into a reply. With chunk set,
// every piece waits pause and takes the lock on its own, so pushes may fall between pieces, and a
// failed write drops the rest; e.g. 11 bytes with chunk 1 go out as 11 one-byte sends.
void FakeQueryServer::SendReply(int fd, const FakeReply& reply) {
  if (reply.silent || reply.no_reply) return;
  if (reply.chunk == 0) {
    if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
    std::lock_guard send(send_mutex_);
    SendAll(fd, reply.bytes.data(), reply.bytes.size());
  } else {
    for (std::size_t at = 0; at < reply.bytes.size(); at += reply.chunk) {
      if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
      std::lock_guard send(send_mutex_);
      if (!SendAll(fd, reply.bytes.data() + at, std::min(reply.chunk, reply.bytes.size() - at))) return;
    }
  }
}

// Polls the listener and the wake pipe with no time-out; any event on the pipe ends the thread,
// and each client is served to its end before the next accept.
void FakeQueryServer::Run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // A failed accept is skipped and the loop polls again.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // TCP_NODELAY sends each small write at once, so chunked replies reach the client as separate
    // pieces instead of being merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(mutex_);
      ++connections_;
      client_fd_ = fd;
      client_open_ = true;
    }
    // Notified outside the lock; the waiters recheck their predicates under mutex_.
    changed_.notify_all();
    Serve(fd);
    {
      std::lock_guard send(send_mutex_);  // no push is writing to it
      // client_open_ goes false before the close, so Push and DropClient, which check it under
      // mutex_, never act on a closed descriptor.
      std::lock_guard lock(mutex_);
      client_open_ = false;
      client_fd_ = -1;
      ::close(fd);
    }
    changed_.notify_all();
    std::lock_guard lock(mutex_);
    // stopping_ is checked only between clients; during a session, the wake pipe is what ends
    // Serve.
    if (stopping_) return;
  }
}

// Reads up to 64 KiB at a time; pending carries an unfinished line over to the next recv, while
// received_ keeps the raw bytes, CRs included, for tests that compare exact output.
void FakeQueryServer::Serve(int fd) {
  // The greeting goes out before anything is read from the client.
  if (!options_.greeting.empty()) SendAll(fd, options_.greeting.data(), options_.greeting.size());
  std::string pending;
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The destructor's wake byte ends the session here as well.
    if (fds[1].revents) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the client's orderly close and a negative value any other error; both end the session.
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
    }
    // Lines end in LF; the CR that our clients send after it starts the next piece.
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      // Stray CRs are trimmed at both ends: "whoami\n\rversion\n\r" gives "whoami" and "version",
      // and the final CR waits in pending for the next recv.
      std::string line = pending.substr(start, lf - start);
      while (!line.empty() && line.front() == '\r') line.erase(0, 1);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      changed_.notify_all();
      // Each line is answered before the next is split, so replies leave in command order, and a
      // handler runs on this thread.
      const FakeReply reply = Answer(line);
      SendReply(fd, reply);
      // The reply is written before the shutdown; Run then closes the descriptor.
      if (reply.close_after) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
    // Only complete lines are removed; a partial line stays for the next recv.
    pending.erase(0, start);
  }
}

}  // namespace velmoran::testing
