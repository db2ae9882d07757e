#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core.h"

namespace velmoran::sim::detail {

namespace {

// A client that stops reading is dropped once this much output waits for it.
constexpr std::size_t kMaxOutbox = std::size_t{256} << 20;
// A line longer than this is no command.
constexpr std::size_t kMaxLine = std::size_t{64} << 20;

// write() that reports EPIPE instead of raising SIGPIPE, also when the caller's process
// keeps the default action (ServeStream runs in the caller's thread).
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      int sig = 0;
      sigwait(&pipe_set, &sig);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

}  // namespace

Session::Session(int in_fd, int out_fd, bool own_fds, std::string peer)
    : in_fd_(in_fd), out_fd_(out_fd), own_fds_(own_fds), peer_(std::move(peer)) {
  if (::pipe(wake_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  for (const int fd : wake_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct stat st {};
  out_is_socket_ = ::fstat(out_fd_, &st) == 0 && S_ISSOCK(st.st_mode);
}

Session::~Session() {
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (own_fds_) {
    ::close(in_fd_);
    if (out_fd_ != in_fd_) ::close(out_fd_);
  }
}

void Session::Wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);  // a full pipe is awake already
}

void Session::Queue(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (drop_) return;
  outbox_.append(bytes);
  if (outbox_.size() > kMaxOutbox) drop_ = true;
  Wake();
}

void Session::Drop() {
  std::lock_guard lock(mutex_);
  drop_ = true;
  Wake();
}

bool Session::WriteSome() {
  std::lock_guard lock(mutex_);
  if (outbox_.empty()) return true;
  ssize_t n;
  if (out_is_socket_) {
    n = ::send(out_fd_, outbox_.data(), std::min<std::size_t>(outbox_.size(), 1 << 16), MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    // At most what a pipe takes at once once poll said it is writable, so this does not block.
    n = WriteWithoutSigpipe(out_fd_, outbox_.data(), std::min<std::size_t>(outbox_.size(), PIPE_BUF));
  }
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  outbox_.erase(0, static_cast<std::size_t>(n));
  return true;
}

void Session::Run(Core& core) {
  Queue(core.Greeting());
  std::string input;
  bool reading = true;
  char buffer[1 << 16];
  while (true) {
    bool pending;
    {
      std::lock_guard lock(mutex_);
      if (drop_) break;
      pending = !outbox_.empty();
    }
    if (!reading && !pending) break;
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {wake_[0], POLLIN, 0};
    int in_index = -1, out_index = -1;
    if (reading) {
      in_index = static_cast<int>(count);
      fds[count++] = {in_fd_, POLLIN, 0};
    }
    if (pending) {
      out_index = static_cast<int>(count);
      fds[count++] = {out_fd_, POLLOUT, 0};
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0)
      while (::read(wake_[0], buffer, sizeof buffer) > 0) {
      }
    if (in_index >= 0 && fds[in_index].revents != 0) {
      const ssize_t got = ::read(in_fd_, buffer, sizeof buffer);
      if (got > 0) {
        input.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; reading && (end = input.find('\n', start)) != std::string::npos; start = end + 1) {
          // Lines end in LF CR; the CR of one line arrives at the start of the next.
          std::string_view line(input.data() + start, end - start);
          while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
          while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          if (line.empty()) continue;  // a keep-alive: no answer
          if (!core.Execute(*this, line)) reading = false;
        }
        input.erase(0, start);
        if (input.size() > kMaxLine) break;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        reading = false;
      }
    }
    if (out_index >= 0 && (fds[out_index].revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && !WriteSome()) break;
  }
  core.Detach(*this);
}

}  // namespace velmoran::sim::detail
