/*
 * A scripted fake of a line-based query server for tests, plus a lock-free responder for
 * benchmarks. In scripted mode one thread serves one connection at a time: it sends an optional
 * greeting, splits the input at LF, records each line and answers it through ReplyTo. ReplyTo
 * prefers a handler, then queued replies, then scripted entries matched by whole line and then by
 * first word, then the default. mutex_ guards the records, the script and the client descriptor.
 * send_mutex_ serializes writes from Serve and Push and is held while the descriptor closes.
 * Responder mode gives each connection its own thread, which answers through the Answer callback.
 */
#include "scripted_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmoran::testing {

// Lines end with LF followed by CR, the framing Serve parses.
std::string OkLine() { return "error id=0 msg=ok\n\r"; }

std::string ErrorLine(int id, const std::string& escaped_msg, long long failed_permid) {
  // escaped_msg is used as given. failed_permid is appended only when it is not negative, so
  // ErrorLine(512, "x", -1) gives "error id=512 msg=x\n\r".
  std::string line = "error id=" + std::to_string(id) + " msg=" + escaped_msg;
  if (failed_permid >= 0) line += " failed_permid=" + std::to_string(failed_permid);
  return line + "\n\r";
}

FakeReply DataReply(const std::string& data_line) {
  FakeReply r;
  // The data line and the ok status line go out together in one reply.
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

FakeReply LinesReply(const std::vector<std::string>& lines) {
  FakeReply r;
  // No status line is added; the caller supplies every line.
  for (const std::string& line : lines) r.bytes += line + "\n\r";
  return r;
}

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
  while (size > 0) {
    // Loops over partial sends. MSG_NOSIGNAL makes a closed peer show up as an error return
    // instead of SIGPIPE.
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

// With no space, find returns npos and the whole line is the word.
std::string CommandWord(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

FakeQueryServer::FakeQueryServer() : FakeQueryServer(Options{}) {}

FakeQueryServer::FakeQueryServer(Options options)
    : options_(std::move(options)), listener_(options_.ipv6, options_.port) {
  // The default reply is ok, set before the thread that reads it starts.
  default_ = OkReply();
  thread_ = std::thread([this] { Run(); });
}

FakeQueryServer::FakeQueryServer(Answer answer) : answer_(std::move(answer)) {
  // Responder mode: answer_ is called from the per-connection threads without any lock.
  thread_ = std::thread([this] { RunResponder(); });
}

FakeQueryServer::~FakeQueryServer() {
  {
    std::lock_guard lock(mutex_);
    // With stopping_ set, Run returns after its current client instead of looping.
    stopping_ = true;
  }
  listener_.Stop();
  // Serve also polls stop_fd, so a connected client cannot keep this join waiting.
  thread_.join();
}

void FakeQueryServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeQueryServer::On(const std::string& line_or_word, FakeReply reply) {
  std::lock_guard lock(mutex_);
  // Registering an existing key again replaces its reply in place and keeps its position.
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

bool FakeQueryServer::WaitForLines(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
}

bool FakeQueryServer::WaitForDisconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // True only once some client has connected and the current one has closed. Before any connection
  // it waits the full timeout.
  return changed_.wait_for(lock, timeout, [&] { return connections_ > 0 && !client_open_; });
}

int FakeQueryServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeQueryServer::DropClient() {
  std::lock_guard lock(mutex_);
  // shutdown rather than close: the serving thread's recv then returns 0, and that thread closes
  // the descriptor itself.
  if (client_open_) ::shutdown(client_fd_, SHUT_RDWR);
}

void FakeQueryServer::Push(const std::string& bytes) { Push(bytes, 0, std::chrono::milliseconds(0)); }

void FakeQueryServer::Push(const std::string& bytes, std::size_t chunk, std::chrono::milliseconds pause) {
  // A chunk of 0 sends everything in one step, and step is never zero. Ten bytes with chunk 4 go
  // out as 4, 4 and 2 bytes, each after the pause.
  const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      if (!client_open_) return;
      fd = client_fd_;
    }
    // The descriptor stays open while the serving thread needs the send lock to close it.
    std::lock_guard send(send_mutex_);
    // The check under both locks confirms the client is still the one seen before the pause, not a
    // later connection that got the same descriptor number. The lock order matches Run's:
    // send_mutex_, then mutex_.
    std::lock_guard lock(mutex_);
    if (client_open_ && client_fd_ == fd) SendAll(fd, bytes.data() + at, std::min(step, bytes.size() - at));
  }
}

void FakeQueryServer::PushBurst(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n\r";
  Push(bytes);
}

FakeReply FakeQueryServer::ReplyTo(const std::string& line) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) return handler(line);  // outside the lock: handlers may call back into us
  std::lock_guard lock(mutex_);
  // A queued reply is used once and then removed, ahead of any scripted entry. An exact-line key
  // wins over a command-word key.
  if (!queue_.empty()) {
    FakeReply r = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return r;
  }
  for (const auto& [key, reply] : scripted_)
    if (key == line) return reply;
  const std::string word = CommandWord(line);
  for (const auto& [key, reply] : scripted_)
    if (key == word) return reply;
  // Unless scripted, an empty line gets no reply, and quit gets ok and then closes the connection.
  if (line.empty()) return NoReply();
  if (word == "quit") {
    FakeReply bye = OkReply();
    bye.close_after = true;
    return bye;
  }
  return default_;
}

void FakeQueryServer::SendReply(int fd, const FakeReply& reply) {
  if (reply.silent || reply.no_reply) return;
  if (reply.chunk == 0) {
    if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
    // The whole reply goes out under one hold of the send lock, so a Push cannot interleave inside
    // it.
    std::lock_guard send(send_mutex_);
    SendAll(fd, reply.bytes.data(), reply.bytes.size());
  } else {
    // The lock is taken per chunk, so pushed bytes may land between chunks. A failed send drops
    // the rest.
    for (std::size_t at = 0; at < reply.bytes.size(); at += reply.chunk) {
      if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
      std::lock_guard send(send_mutex_);
      if (!SendAll(fd, reply.bytes.data() + at, std::min(reply.chunk, reply.bytes.size() - at))) return;
    }
  }
}

void FakeQueryServer::Run() {
  for (;;) {
    const int fd = listener_.Accept();
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
      client_fd_ = fd;
      client_open_ = true;
    }
    // Wakes waiters, such as WaitForDisconnect, that depend on the connection state.
    changed_.notify_all();
    Serve(fd);
    {
      std::lock_guard send(send_mutex_);  // no push is writing to it
      std::lock_guard lock(mutex_);
      client_open_ = false;
      client_fd_ = -1;
      ::close(fd);
    }
    changed_.notify_all();
    std::lock_guard lock(mutex_);
    // Checked after each client, so destruction during a session ends the thread once that session
    // is over.
    if (stopping_) return;
  }
}

void FakeQueryServer::RunResponder() {
  std::vector<std::thread> threads;
  // Each connection gets a thread, and the threads are joined only after the listener stops.
  for (int fd; (fd = listener_.Accept()) >= 0;) {
    {
      std::lock_guard lock(mutex_);
      responding_.insert(fd);
    }
    threads.emplace_back([this, fd] { Respond(fd); });
  }
  {
    std::lock_guard lock(mutex_);
    for (const int fd : responding_) ::shutdown(fd, SHUT_RDWR);  // ends their blocking reads
  }
  for (std::thread& t : threads) t.join();
}

// Blocking reads and writes, no lock on the way: this is the far end of every round trip the
// benchmarks time.
void FakeQueryServer::Respond(int fd) {
  std::string pending;
  char buf[65536];
  for (bool open = true; open;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A line is taken only after its LF has arrived, and the partial tail stays in pending. Once a
    // send fails, no further lines are answered.
    for (std::size_t lf; open && (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      std::string_view line(pending.data() + start, lf - start);
      while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
      if (line.empty()) continue;  // a keep-alive
      // The returned reference is sent before answer_ is called again.
      const std::string& reply = answer_(line);
      open = SendAll(fd, reply.data(), reply.size());
    }
    pending.erase(0, start);
  }
  {
    std::lock_guard lock(mutex_);
    responding_.erase(fd);
  }
  ::close(fd);
}

void FakeQueryServer::Serve(int fd) {
  // The greeting goes out before anything is read, and a failed send is not checked here.
  if (!options_.greeting.empty()) SendAll(fd, options_.greeting.data(), options_.greeting.size());
  std::string pending;
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {listener_.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping the listener ends the session even while a client is connected.
    if (fds[1].revents) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mutex_);
      // received_ keeps the raw bytes, CR and LF included. lines_ keeps the stripped lines.
      received_.append(buf, static_cast<std::size_t>(n));
    }
    // Lines end in LF; the CR that our clients send after it starts the next piece.
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      // CRs on either side are removed, so "use 1\n\rquit\n\r" yields "use 1", then "quit". The
      // trailing "\r" stays in pending and is stripped as the start of the next line.
      std::string line = pending.substr(start, lf - start);
      while (!line.empty() && line.front() == '\r') line.erase(0, 1);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      // The line is recorded and announced before its reply is chosen, so a waiter may see it
      // before the reply goes out.
      changed_.notify_all();
      const FakeReply reply = ReplyTo(line);
      SendReply(fd, reply);
      if (reply.close_after) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
    pending.erase(0, start);
  }
}

}  // namespace velmoran::testing
