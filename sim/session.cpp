#include "session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "core.h"

namespace velmoran::sim::detail {

namespace {

// Commands wait while this much output is unwritten, so a client that sends without reading
// meets a full socket instead of growing the server's memory.
constexpr std::size_t kReadPause = std::size_t{256} << 10;
constexpr std::size_t kChunk = std::size_t{1} << 16;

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

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string PeerOf(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "unknown";
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    std::string out = "[";  // built piece by piece: GCC 12 warns (-Wrestrict) on "[" + string
    out += text;
    out += "]:";
    out += std::to_string(ntohs(a->sin6_port));
    return out;
  }
  const auto* a = reinterpret_cast<sockaddr_in*>(&peer);
  ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
}

Session::Session(int in_fd, int out_fd, bool own_fds, std::string peer, Loop& loop, Budgets& budgets)
    : in_fd_(in_fd), out_fd_(out_fd), own_fds_(own_fds), peer_(std::move(peer)), loop_(loop), budgets_(budgets) {
  struct stat st {};
  out_is_socket_ = ::fstat(out_fd_, &st) == 0 && S_ISSOCK(st.st_mode);
}

Session::~Session() {
  budgets_.output -= outbox_.size() - sent_;
  if (own_fds_) {
    ::close(in_fd_);
    if (out_fd_ != in_fd_) ::close(out_fd_);
  }
}

void Session::Queue(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    if (drop_) return;
    if (outbox_.size() - sent_ + bytes.size() > budgets_.max_output_per_session) {
      drop_ = true;
      budgets_.output -= outbox_.size() - sent_;
      std::string().swap(outbox_);
      sent_ = 0;
    } else {
      outbox_.append(bytes);
      budgets_.output += bytes.size();
    }
  }
  loop_.Wake();
}

void Session::Drop() {
  {
    std::lock_guard lock(mutex_);
    if (!drop_) {
      drop_ = true;
      budgets_.output -= outbox_.size() - sent_;
      std::string().swap(outbox_);
      sent_ = 0;
    }
  }
  loop_.Wake();
}

std::size_t Session::Pending() {
  std::lock_guard lock(mutex_);
  return outbox_.size() - sent_;
}

bool Session::Finished() {
  std::lock_guard lock(mutex_);
  return drop_ || (!Reading() && outbox_.size() == sent_ && input_.empty());
}

bool Session::ReadSome() {
  char buffer[kChunk];
  const ssize_t got = ::read(in_fd_, buffer, sizeof buffer);
  if (got > 0) {
    input_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

void Session::RunLines(Core& core) {
  std::size_t start = 0;
  while (!quit_ && Pending() < kReadPause) {
    const std::size_t limit = logged_in ? budgets_.max_line : budgets_.max_line_before_login;
    const std::size_t end = input_.find('\n', start);
    if (end == std::string::npos) {
      // +1: the CR that ends the previous line arrives at the start of this one.
      if (input_.size() - start > limit + 1) Drop();
      break;
    }
    // Lines end in LF CR; the CR of one line arrives at the start of the next.
    std::string_view line(input_.data() + start, end - start);
    start = end + 1;
    while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limit) {
      Drop();
      break;
    }
    if (line.empty()) continue;  // a keep-alive: no answer
    if (Flooding(line)) continue;
    if (!core.Execute(*this, line)) quit_ = true;
  }
  input_.erase(0, start);
  // After quit nothing more runs; at the end of input an unfinished line never will.
  if (quit_ || (!input_open_ && input_.find('\n') == std::string::npos)) input_.clear();
}

bool Session::Flooding(std::string_view line) {
  if (budgets_.flood_commands == 0) return false;
  const std::string_view word = line.substr(0, line.find(' '));
  constexpr std::string_view kQuit = "quit";
  if (std::equal(word.begin(), word.end(), kQuit.begin(), kQuit.end(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
    return false;  // leaving is always allowed
  const std::int64_t now = SteadyMs();
  while (!flood_window_.empty() && now - flood_window_.front() >= budgets_.flood_time_ms) flood_window_.pop_front();
  if (flood_window_.size() < budgets_.flood_commands) {
    flood_window_.push_back(now);
    return false;
  }
  // Refused commands stay out of the window, so the wait told is the whole wait.
  const std::int64_t wait_ms = flood_window_.front() + budgets_.flood_time_ms - now;
  const std::int64_t seconds = std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
  Queue(ErrorLine(kClientIsFlooding, -1, "please wait " + std::to_string(seconds) + " seconds"));
  return true;
}

bool Session::WriteSome() {
  std::lock_guard lock(mutex_);
  if (outbox_.size() == sent_) return true;
  const std::size_t left = outbox_.size() - sent_;
  ssize_t n;
  if (out_is_socket_) {
    n = ::send(out_fd_, outbox_.data() + sent_, std::min(left, kChunk), MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    // At most what a pipe takes at once once poll said it is writable, so this does not block.
    n = WriteWithoutSigpipe(out_fd_, outbox_.data() + sent_, std::min<std::size_t>(left, PIPE_BUF));
  }
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  sent_ += static_cast<std::size_t>(n);
  budgets_.output -= static_cast<std::size_t>(n);
  // Written bytes leave the front only now and then, so a long outbox is not moved per write.
  if (sent_ == outbox_.size()) {
    outbox_.clear();
    sent_ = 0;
    if (outbox_.capacity() > kReadPause) std::string().swap(outbox_);
  } else if (sent_ > outbox_.size() / 2) {
    outbox_.erase(0, sent_);
    sent_ = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

Loop::Loop(Core& core, Budgets& budgets) : core_(core), budgets_(budgets) {
  if (::pipe(wake_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  for (const int fd : wake_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

Loop::~Loop() {
  for (const auto& s : sessions_) core_.Detach(*s);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Loop::Wake() {
  if (woken_.exchange(true)) return;  // a wake-up is on its way already
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

void Loop::Stop() {
  stop_ = true;
  woken_ = false;
  Wake();
}

void Loop::Add(const std::shared_ptr<Session>& session) {
  session->Queue(core_.Greeting());
  sessions_.push_back(session);
}

void Loop::End(const std::shared_ptr<Session>& session) { core_.Detach(*session); }

void Loop::Accept(int listen_fd, std::size_t max_sessions) {
  while (true) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors: the pending connections wait in the backlog for a moment.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        accept_paused_until_ms_ = SteadyMs() + 100;
      return;
    }
    if (core_.SessionCount() >= max_sessions) {
      ::close(fd);  // refused: closed at once rather than left waiting
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      auto session = std::make_shared<Session>(fd, fd, true, PeerOf(fd), *this, budgets_);
      core_.Attach(session, "");
      Add(session);
    } catch (const std::exception&) {
      ::close(fd);
    }
  }
}

void Loop::TrimOutput() {
  // Over the total budget: the sessions with the most unread output go first.
  while (budgets_.output > budgets_.max_output_total) {
    Session* largest = nullptr;
    std::size_t most = 0;
    for (const auto& s : sessions_) {
      const std::size_t pending = s->Pending();
      if (pending > most) {
        most = pending;
        largest = s.get();
      }
    }
    if (largest == nullptr) return;  // what is left waits in another loop
    largest->Drop();
  }
}

void Loop::Run(int listen_fd, std::size_t max_sessions, bool until_empty, int other_fd,
               const std::function<void()>& other) {
  std::vector<pollfd> fds;
  std::vector<std::pair<Session*, bool>> owners;  // per entry after the fixed ones: session, for input
  while (!stop_) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((*it)->Finished()) {
        End(*it);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    if (until_empty && sessions_.empty()) return;
    TrimOutput();

    fds.clear();
    owners.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    const bool accepting = listen_fd >= 0 && SteadyMs() >= accept_paused_until_ms_;
    fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
    fds.push_back({other_fd, POLLIN, 0});
    for (const auto& s : sessions_) {
      const std::size_t pending = s->Pending();
      const bool read = s->Reading() && pending < kReadPause;
      if (s->in_fd_ == s->out_fd_) {
        const short events = static_cast<short>((read ? POLLIN : 0) | (pending > 0 ? POLLOUT : 0));
        if (events == 0) continue;
        fds.push_back({s->in_fd_, events, 0});
        owners.emplace_back(s.get(), read);
      } else {
        if (read) {
          fds.push_back({s->in_fd_, POLLIN, 0});
          owners.emplace_back(s.get(), true);
        }
        if (pending > 0) {
          fds.push_back({s->out_fd_, POLLOUT, 0});
          owners.emplace_back(s.get(), false);
        }
      }
    }
    const int timeout = listen_fd >= 0 && !accepting ? 100 : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[0].revents != 0) {
      char buffer[256];
      while (::read(wake_[0], buffer, sizeof buffer) > 0) {
      }
      // Cleared only once the pipe is empty: a wake-up after this writes again, and what it
      // announces is looked at when the next turn begins.
      woken_ = false;
    }
    if (stop_) return;
    if (fds[1].revents != 0) Accept(listen_fd, max_sessions);
    if (fds[2].revents != 0 && other) other();
    for (std::size_t i = 0; i < owners.size(); ++i) {
      const short revents = fds[i + 3].revents;
      if (revents == 0) continue;
      Session& s = *owners[i].first;
      // Whatever goes wrong in one session ends that session only.
      try {
        const bool for_input = owners[i].second;
        const bool for_output = s.in_fd_ == s.out_fd_ || !for_input;
        if (for_input && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          if (!s.ReadSome()) s.input_open_ = false;
          s.RunLines(core_);
        }
        if (for_output && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
          if (!s.WriteSome()) s.Drop();
          s.RunLines(core_);  // lines held back while the output was full
        }
      } catch (...) {
        s.Drop();
      }
    }
  }
}

}  // namespace velmoran::sim::detail
