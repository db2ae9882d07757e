/*
 * Plays the file-transfer port on a background thread: a test registers a Transfer under its key
 * with Expect, and the thread accepts one connection at a time, reads the key, takes the matching
 * Transfer out and serves it as an upload or a download. Uploads are received and either stored or
 * checked against a generated pattern; downloads send given content or that pattern, optionally
 * cut short or followed by extra bytes. Each served connection adds a Done record under `mutex_`
 * and wakes `changed_`, which Finished and WaitForFinished read. Every wait also watches the
 * listener's stop descriptor, so the destructor's Stop ends the thread before the join.
 */
#include "fake_file_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace velmoran::testing {

namespace {

// Bytes moved per recv or send; one buffer of this size is allocated per connection.
constexpr std::size_t kChunk = 256 * 1024;

// The generated file repeats a table of a prime length, so that a lost, doubled or shifted
// piece of any usual size shows.
constexpr std::size_t kPeriod = 65521;

// A xorshift generator from a fixed seed fills the table once, on first use; each entry takes the
// top 8 bits of the state.
const char* PatternTable() {
  static const std::unique_ptr<char[]> table = [] {
    auto t = std::make_unique<char[]>(2 * kPeriod);  // twice: any window up to kPeriod is contiguous
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < kPeriod; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      t[i] = t[i + kPeriod] = static_cast<char>(x >> 24);
    }
    return t;
  }();
  return table.get();
}

// Closes with a reset rather than a normal end: what a server does that drops a connection.
void Reset(int fd) {
  // SO_LINGER with a zero timeout makes close send a reset, so the client sees a connection reset
  // instead of a normal end.
  linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

// Copies the pattern from `position` in steps of at most kPeriod bytes; the doubled table keeps
// each step contiguous. With position 65,520 and size 3, it copies entries 65,520 to 65,522, the
// last two being the repeat of entries 0 and 1.
void FakeFilePort::Pattern(std::uint64_t position, char* out, std::size_t size) {
  const char* table = PatternTable();
  while (size > 0) {
    const std::size_t at = static_cast<std::size_t>(position % kPeriod);
    const std::size_t n = std::min(size, kPeriod);
    std::memcpy(out, table + at, n);
    out += n;
    size -= n;
    position += n;
  }
}

// Walks the pattern the same way as Pattern and stops at the first differing step.
bool FakeFilePort::MatchesPattern(std::uint64_t position, const char* data, std::size_t size) {
  const char* table = PatternTable();
  while (size > 0) {
    const std::size_t at = static_cast<std::size_t>(position % kPeriod);
    const std::size_t n = std::min(size, kPeriod);
    if (std::memcmp(data, table + at, n) != 0) return false;
    data += n;
    size -= n;
    position += n;
  }
  return true;
}

FakeFilePort::FakeFilePort() {
  thread_ = std::thread([this] { Run(); });
}

FakeFilePort::~FakeFilePort() {
  listener_.Stop();  // every wait ends
  thread_.join();
}

// A key given twice keeps only the later Transfer.
void FakeFilePort::Expect(const std::string& key, Transfer transfer) {
  if (key.size() != kKeyLength) throw std::invalid_argument("fake file port: keys have 16 bytes");
  std::lock_guard lock(mutex_);
  expected_[key] = std::move(transfer);
}

std::vector<FakeFilePort::Done> FakeFilePort::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// The predicate copes with spurious wakeups and with records that were already there.
bool FakeFilePort::WaitForFinished(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return finished_.size() >= n; });
}

// Waits for `events` on fd; false when the port is stopping or the socket failed.
bool FakeFilePort::Wait(int fd, short events) const {
  // No timeout: only the socket or the stop descriptor ends the wait.
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {listener_.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Stopping wins even when the socket is ready.
    if (fds[1].revents) return false;
    if (fds[0].revents & events) return true;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
}

// With MSG_DONTWAIT, a would-block result returns to Wait instead of blocking past a stop; 0 means
// the client closed early.
bool FakeFilePort::ReceiveExactly(int fd, char* buffer, std::size_t size) const {
  while (size > 0) {
    if (!Wait(fd, POLLIN)) return false;
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FakeFilePort::SendAll(int fd, const char* data, std::size_t size) const {
  while (size > 0) {
    if (!Wait(fd, POLLOUT)) return false;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;  // the client went away
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Neither reads nor sends: returns when the client closes its end (or the port stops).
void FakeFilePort::WaitForHangUp(int fd) const { Wait(fd, POLLRDHUP); }

// A -1 timeout waits until a connection or a stop; a negative descriptor ends the thread.
void FakeFilePort::Run() {
  for (;;) {
    const int fd = listener_.Accept(std::chrono::milliseconds(-1), /*no_delay=*/false);
    if (fd < 0) return;
    // A record is added even when the key could not be read.
    Done done = Serve(fd);
    {
      std::lock_guard lock(mutex_);
      finished_.push_back(std::move(done));
    }
    changed_.notify_all();
  }
}

FakeFilePort::Done FakeFilePort::Serve(int fd) {
  Done done;
  std::string key(kKeyLength, '\0');
  // A client closing before the full key leaves a record with no key.
  if (!ReceiveExactly(fd, key.data(), key.size())) {
    ::close(fd);
    return done;
  }
  done.key = key;
  Transfer t;
  {
    std::lock_guard lock(mutex_);
    const auto found = expected_.find(key);
    done.known = found != expected_.end();
    if (done.known) {
      // Taking the Transfer out means a key serves one connection only.
      t = std::move(found->second);
      expected_.erase(found);
    }
  }
  if (!done.known) {
    Reset(fd);  // a wrong key: dropped at once
    return done;
  }
  // Silent transfers neither read nor send: the connection is held until the client hangs up.
  if (t.silent) {
    WaitForHangUp(fd);
    ::close(fd);
    return done;
  }

  auto buffer = std::make_unique<char[]>(kChunk);
  if (t.upload) {
    // close_after caps what is read: with expect 100,000 and close_after 40,000, reading stops at
    // 40,000 and the connection is reset.
    const std::uint64_t take =
        t.close_after >= 0 ? std::min<std::uint64_t>(t.expect, static_cast<std::uint64_t>(t.close_after)) : t.expect;
    while (done.count < take) {
      if (!Wait(fd, POLLIN)) break;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, take - done.count));
      const ssize_t n = ::recv(fd, buffer.get(), want, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      const auto got = static_cast<std::size_t>(n);
      // Unstored bytes are checked against the pattern from `t.from` plus what came before; after
      // one mismatch, checking stops.
      if (t.store)
        done.received.append(buffer.get(), got);
      else if (done.pattern_ok)
        done.pattern_ok = MatchesPattern(t.from + done.count, buffer.get(), got);
      done.count += got;
    }
    // A cut-short transfer ends in a reset even if every expected byte arrived.
    if (t.close_after >= 0)
      Reset(fd);
    else
      ::close(fd);  // every byte is here: the normal end
    return done;
  }

  // Download.
  const std::uint64_t size = t.generated > 0 ? t.generated : t.content.size();
  const std::uint64_t send =
      t.close_after >= 0 ? std::min<std::uint64_t>(size, static_cast<std::uint64_t>(t.close_after)) : size;
  bool open = true;
  for (std::uint64_t sent = 0; open && sent < send;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, send - sent));
    // Without a generated pattern, the bytes are taken straight from `content` at the current
    // offset.
    const char* bytes = t.content.data() + sent;
    if (t.generated > 0) {
      Pattern(t.from + sent, buffer.get(), n);
      bytes = buffer.get();
    }
    open = SendAll(fd, bytes, n);
    sent += n;
  }
  // Extra bytes follow only a body sent in full.
  if (open && !t.extra.empty()) SendAll(fd, t.extra.data(), t.extra.size());
  ::close(fd);
  return done;
}

}  // namespace velmoran::testing
