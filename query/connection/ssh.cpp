// The query over SSH, with libssh: a session channel with a shell on the server's SSH query
// port, carrying the same bytes as the plain port.
//
// libssh runs non-blocking throughout and every wait is a poll of our own on the socket, so
// that connecting, the key exchange, the login and opening the channel share one deadline, and
// a read waits exactly as long as the caller says.
#include <velmoran/errors.h>
#include <velmoran/ssh.h>

#include <stdexcept>
#include <string>

namespace velmoran {

THostKeyError::THostKeyError(TReason reason, std::string fingerprint, const std::string& message)
    : std::runtime_error(message), Reason(reason), Fingerprint(std::move(fingerprint)) {}

}  // namespace velmoran

#if !VELMORAN_HAS_SSH

namespace velmoran {

std::unique_ptr<TTransport> ConnectSsh(const TSshOptions&) {
  throw TSshUnavailableError(
      "ConnectSsh: this build of the library has no SSH (it was built without libssh, or with "
      "VELMORAN_WITH_SSH=OFF); connect to the plain query port, or rebuild with libssh");
}

}  // namespace velmoran

#elif defined(_WIN32)
#error "The SSH transport is built on POSIX systems only (configure with -DVELMORAN_WITH_SSH=OFF)"
#else

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "connection/socket.h"

namespace velmoran {
namespace {

using Clock = std::chrono::steady_clock;

// A poll slice: libssh may have buffered bytes without telling, so no wait lasts longer.
constexpr int kSliceMs = 100;

// The host without the brackets of an IPv6 address.
std::string Bare(const std::string& host) {
  return host.size() > 1 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
}

// The server as messages and the known hosts file name it: "host", or "[host]:port" off port 22.
std::string Where(const TSshOptions& o) {
  if (o.port == 22) return Bare(o.host);
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about "text" + a temporary string.
  std::string where = "[";
  where.append(Bare(o.host)).append("]:").append(std::to_string(o.port));
  return where;
}

// ---- Known hosts ----
//
// libssh's own check takes a negated pattern ("!host") for a match and does not know
// "@revoked", so the files are read and judged here, the way OpenSSH reads them; libssh still
// reads them for its choice of host key types, and matches hashed names.

// Larger than any real known hosts file; a bigger one is refused rather than read into memory.
constexpr std::size_t kMaxKnownHostsBytes = 16u << 20;
constexpr const char* kGlobalKnownHosts = "/etc/ssh/ssh_known_hosts";

// A known hosts file that cannot be used: its path and why.
class KnownHostsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct KnownHostsFile {
  std::string path;
  bool exists = false;
  std::string text;
};

// The user's home folder, as OpenSSH finds it: the password database, then $HOME.
std::string HomeFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// The file's name with "~" at its start standing for the home folder; empty: the user's file.
std::string KnownHostsPath(const std::string& given) {
  if (given.empty()) return HomeFolder() + "/.ssh/known_hosts";
  if (given == "~" || given.rfind("~/", 0) == 0) return HomeFolder() + given.substr(1);
  return given;
}

// Reads a known hosts file without waiting on it (a FIFO is refused, not waited on); only a
// regular file is read. No file is no error.
KnownHostsFile ReadKnownHosts(const std::string& path) {
  KnownHostsFile file;
  file.path = path;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return file;
    throw KnownHostsFileError("could not open " + path + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw KnownHostsFileError("could not read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw KnownHostsFileError(path + " is not a regular file");
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw KnownHostsFileError("could not read " + path + ": " + std::strerror(errno));
    }
    file.text.append(buffer, static_cast<std::size_t>(n));
    if (file.text.size() > kMaxKnownHostsBytes)
      throw KnownHostsFileError(path + " is larger than " + std::to_string(kMaxKnownHostsBytes >> 20) + " MiB");
  }
  file.exists = true;
  return file;
}

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// OpenSSH's wildcards: "*" any run of characters, "?" one character.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A comma list of patterns names `host` when one pattern matches and no negated one ("!pat") does.
bool PatternListMatches(std::string_view list, const std::string& host) {
  bool positive = false;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view pattern = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const bool negated = !pattern.empty() && pattern.front() == '!';
    if (negated) pattern.remove_prefix(1);
    if (pattern.empty() || !WildcardMatch(Lower(std::string(pattern)), host)) continue;
    if (negated) return false;  // an exclusion wins over every match
    positive = true;
  }
  return positive;
}

enum class HostKeyVerdict { kKnown, kChanged, kRevoked, kUnknown };

// Judges `offered` for `host` ("name", or "[name]:port" off port 22, lower case) against the
// files. A key on a "@revoked" line is refused whatever hosts that line names; an entry counts
// only when its host field names the host; "@cert-authority" lines name no host key.
HostKeyVerdict JudgeHostKey(const std::vector<KnownHostsFile>& files, const std::string& host, ssh_key offered) {
  bool named = false, known = false;
  for (const KnownHostsFile& file : files) {
    std::string_view rest = file.text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      std::vector<std::string_view> words;
      for (std::size_t at = 0;;) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos) break;
        const std::size_t stop = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, stop - at));
        at = stop;
      }
      if (words.empty() || words[0].front() == '#') continue;
      std::string_view marker;
      if (words[0].front() == '@') {
        marker = words[0];
        words.erase(words.begin());
      }
      if (words.size() < 3 || (!marker.empty() && marker != "@revoked")) continue;
      ssh_key key = nullptr;
      const std::string type(words[1]), base64(words[2]);
      if (ssh_pki_import_pubkey_base64(base64.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK) continue;
      const bool same = ssh_key_cmp(key, offered, SSH_KEY_CMP_PUBLIC) == 0;
      ssh_key_free(key);
      if (marker == "@revoked") {
        if (same) return HostKeyVerdict::kRevoked;
        continue;
      }
      bool names_host;
      if (words[0].rfind("|1|", 0) == 0) {  // a hashed name: libssh computes the hash
        const std::string entry = std::string(words[0]) + " " + type + " " + base64;
        ssh_knownhosts_entry* parsed = nullptr;
        names_host = ssh_known_hosts_parse_line(host.c_str(), entry.c_str(), &parsed) == SSH_OK;
        ssh_knownhosts_entry_free(parsed);
      } else {
        names_host = PatternListMatches(words[0], host);
      }
      if (!names_host) continue;
      named = true;
      known = known || same;
    }
  }
  // Every revoked line has been seen once the loops end: only then may a key count as known.
  if (known) return HostKeyVerdict::kKnown;
  return named ? HostKeyVerdict::kChanged : HostKeyVerdict::kUnknown;
}

// Appends an entry to the user's file, made (owner-only) when missing, never anything but a
// regular file.
void AppendKnownHost(const KnownHostsFile& file, std::string entry) {
  if (entry.empty() || entry.back() != '\n') entry.push_back('\n');
  if (!file.text.empty() && file.text.back() != '\n') entry.insert(entry.begin(), '\n');
  const std::size_t slash = file.path.rfind('/');
  if (!file.exists && slash != std::string::npos && slash > 0) ::mkdir(file.path.substr(0, slash).c_str(), 0700);
  int fd;
  do {
    fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw KnownHostsFileError("could not open " + file.path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw KnownHostsFileError(file.path + " is not a regular file");
  for (std::string_view left = entry; !left.empty();) {
    const auto n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw KnownHostsFileError("could not write " + file.path + ": " + std::strerror(errno));
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

// Waits up to timeout_ms (negative: one slice) for the socket to have something for libssh:
// bytes to read, or room for the bytes it holds back.
void WaitSocket(ssh_session session, int timeout_ms) {
  const socket_t fd = ssh_get_fd(session);
  if (fd == SSH_INVALID_SOCKET) return;
  short events = POLLIN;
  if (ssh_get_status(session) & SSH_WRITE_PENDING) events |= POLLOUT;
  const int wait = timeout_ms < 0 ? kSliceMs : std::min(timeout_ms, kSliceMs);
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, wait) < 0 && errno == EINTR) {
  }
}

// The SHA-256 fingerprint of a key, "SHA256:" and unpadded base64, as ssh-keygen prints it.
std::string Fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "SHA256:?";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  std::string out = text ? text : "SHA256:?";
  ssh_string_free_char(text);
  return out;
}

// A pin as given, in the form Fingerprint gives: "SHA256:" and base64 without padding.
std::string NormalisedPin(std::string pin) {
  while (!pin.empty() && (pin.back() == ' ' || pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
  while (!pin.empty() && pin.front() == ' ') pin.erase(0, 1);
  const std::string prefix = "SHA256:";
  if (pin.compare(0, prefix.size(), prefix) != 0) {
    if (pin.find(':') != std::string::npos)
      throw std::invalid_argument(
          "ConnectSsh: pinned_sha256 must be a SHA-256 fingerprint (\"SHA256:...\" as "
          "ssh-keygen -lf prints it), not \"" +
          pin + "\"");
    pin = prefix + pin;
  }
  while (pin.size() > prefix.size() && pin.back() == '=') pin.pop_back();
  const std::string body = pin.substr(prefix.size());
  // 32 bytes are 43 base64 characters.
  const bool base64 = std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
  if (body.size() != 43 || !base64)
    throw std::invalid_argument(
        "ConnectSsh: pinned_sha256 is not a SHA-256 fingerprint (\"SHA256:\" and 43 base64 "
        "characters, as ssh-keygen -lf prints it): \"" +
        pin + "\"");
  return pin;
}

class SshTransport final : public TTransport {
 public:
  explicit SshTransport(std::string host) : host_(std::move(host)) {}
  ~SshTransport() override { SshTransport::Close(); }
  SshTransport(const SshTransport&) = delete;
  SshTransport& operator=(const SshTransport&) = delete;

  void Open(const TSshOptions& o);

  TReadResult Read(char* buffer, std::size_t size, int timeout_ms, std::size_t& received) override {
    received = 0;
    if (!channel_ || peer_closed_ || shut_) return TReadResult::kClosed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1 << 30));
    for (;;) {
      const int n = ssh_channel_read_nonblocking(channel_, buffer, wanted, 0);
      if (n > 0) {
        received = static_cast<std::size_t>(n);
        return TReadResult::kData;
      }
      if (n == SSH_ERROR) {
        peer_closed_ = true;
        throw TSocketError("Could not receive over SSH: " + std::string(ssh_get_error(session_)));
      }
      DrainStderr();
      if (n == SSH_EOF || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
        peer_closed_ = true;
        return TReadResult::kClosed;
      }
      if (timeout_ms == 0) return TReadResult::kTimeout;
      if (timeout_ms > 0 && Clock::now() >= deadline) return TReadResult::kTimeout;
      if (shut_) return TReadResult::kClosed;
      WaitSocket(session_, timeout_ms < 0 ? -1 : RemainingMs(deadline));
    }
  }

  void Write(std::string_view data) override { WriteWithin(data, -1); }

  void WriteWithin(std::string_view data, int timeout_ms) override {
    if (!channel_ || ssh_channel_is_closed(channel_) || shut_)
      throw TSocketError("Could not send over SSH: not connected");
    // The deadline is for progress: each piece that moves starts it again.
    const auto deadline = [&] { return Clock::now() + std::chrono::milliseconds(timeout_ms); };
    auto until = deadline();
    const auto check = [&] {
      if (shut_) throw TSocketError("Could not send over SSH: the connection was shut down");
      if (timeout_ms > 0 && Clock::now() >= until)
        throw detail::SendTimedOut("Could not send over SSH: no progress within the time-out");
    };
    while (!data.empty()) {
      const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), 1 << 20));
      int n = ssh_channel_write(channel_, data.data(), chunk);
      if (n == SSH_AGAIN) n = 0;
      if (n < 0) throw TSocketError("Could not send over SSH: " + std::string(ssh_get_error(session_)));
      data.remove_prefix(static_cast<std::size_t>(n));
      if (n > 0) until = deadline();
      // No room in the server's window (it is not reading): wait for it to make some, as a
      // full socket buffer would make a TCP write wait.
      if (!data.empty() && n == 0) {
        check();
        WaitForPeer(timeout_ms > 0 ? RemainingMs(until) : -1);
      }
    }
    // The bytes leave now, not with the next read.
    while (ssh_get_status(session_) & SSH_WRITE_PENDING) {
      check();
      if (ssh_blocking_flush(session_, kSliceMs) == SSH_ERROR)
        throw TSocketError("Could not send over SSH: " + std::string(ssh_get_error(session_)));
    }
  }

  // libssh reads and decrypts ahead: bytes it holds already do not show on the socket.
  bool HasPending() override {
    if (!channel_ || peer_closed_) return false;
    return ssh_channel_poll(channel_, 0) != 0;
  }

  bool WaitReadable(int timeout_ms) override {
    const detail::Socket fd = shared_fd_;
    return waker_.Wait(fd == detail::kNoSocket || shut_ ? -1 : fd, timeout_ms);
  }
  void Wake() override { waker_.Wake(); }

  void Shutdown() override {
    shut_ = true;
    const detail::Socket fd = shared_fd_;
    if (fd != detail::kNoSocket) ::shutdown(fd, SHUT_RDWR);
    waker_.Wake();
  }

  bool Connected() override {
    if (!channel_ || peer_closed_) return false;
    const int n = ssh_channel_poll(channel_, 0);
    if (n == SSH_EOF || n == SSH_ERROR || ssh_channel_is_closed(channel_)) peer_closed_ = true;
    return !peer_closed_;
  }

  void Close() override {
    // A thread waiting on the socket wakes before its number can be reused.
    shared_fd_ = detail::kNoSocket;
    waker_.Wake();
    if (channel_) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
      channel_ = nullptr;
    }
    if (session_) {
      ssh_disconnect(session_);
      ssh_free(session_);
      session_ = nullptr;
    }
    // Whether libssh has closed a socket it was given differs between its versions and the
    // state the session ended in: close it when it is still the same socket.
    if (socket_.fd != detail::kNoSocket && socket_.StillOpen()) socket_.Close();
    socket_.fd = detail::kNoSocket;
  }

  std::string PeerHost() const override { return host_; }
  std::string PeerAddress() const override { return address_.empty() ? host_ : address_; }

 private:
  // Between the steps of connecting: a step that is not done yet has to wait, within the deadline.
  void Step(const char* what, const TSshOptions& o) {
    const int left = RemainingMs(deadline_);
    if (left == 0)
      throw TSocketError("SSH connection to " + Where(o) + " timed out " + what + " (" +
                         std::to_string(o.connect_timeout_ms) + " ms)");
    WaitSocket(session_, left);
  }

  void WaitForPeer(int timeout_ms) {
    const int n = ssh_channel_poll(channel_, 0);  // takes in a window adjustment that has arrived
    if (n == SSH_ERROR || ssh_channel_is_closed(channel_))
      throw TSocketError("Could not send over SSH: the session has ended");
    if (ssh_channel_window_size(channel_) == 0) WaitSocket(session_, timeout_ms);
  }

  // What the server writes to standard error has no place in the query stream; it is read
  // only so that it does not fill the channel's window.
  void DrainStderr() {
    char discard[1024];
    while (ssh_channel_read_nonblocking(channel_, discard, sizeof discard, 1) > 0) {
    }
  }

  void CheckHostKey(const TSshOptions& o);
  void Login(const TSshOptions& o);

  // The socket under the session, told apart from a later one with the same number.
  struct OwnSocket {
    detail::Socket fd = detail::kNoSocket;
    dev_t device = 0;
    ino_t inode = 0;
    void Remember() {
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        device = st.st_dev;
        inode = st.st_ino;
      }
    }
    bool StillOpen() const {
      struct stat st {};
      return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }
    void Close() { ::close(fd); }
  };

  std::string host_;
  OwnSocket socket_;
  std::vector<KnownHostsFile> known_hosts_;  // the user's file, then the system's; none with a pin
  std::string address_;  // numeric, for file transfers to the same server
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  Clock::time_point deadline_;
  bool peer_closed_ = false;
  std::atomic<bool> shut_{false};
  std::atomic<detail::Socket> shared_fd_{detail::kNoSocket};  // for the waiting thread and Shutdown
  detail::Waker waker_;
};

void SshTransport::Open(const TSshOptions& o) {
  deadline_ = Clock::now() + std::chrono::milliseconds(o.connect_timeout_ms);
  // The known hosts files are read before anything is sent: one that cannot be used stops the
  // connection before it starts.
  if (o.pinned_sha256.empty()) {
    try {
      known_hosts_ = {ReadKnownHosts(KnownHostsPath(o.known_hosts_file)), ReadKnownHosts(kGlobalKnownHosts)};
    } catch (const KnownHostsFileError& e) {
      throw THostKeyError(THostKeyError::TReason::kUnreadable, std::string(),
                          "SSH: could not check the host key of " + Where(o) + ": " + e.what() +
                              " (known hosts files are read only when they are regular files)");
    }
  }
  // Our own connect: the same resolution, IPv6 rule and time-out as the plain port.
  socket_.fd = detail::ConnectSocket(o.host, o.port, o.connect_timeout_ms);
  socket_.Remember();
  shared_fd_ = socket_.fd;
  address_ = detail::PeerAddress(socket_.fd);
  session_ = ssh_new();
  if (!session_) throw std::bad_alloc();
  const std::string host = Bare(o.host);
  const unsigned int port = o.port;
  const int no = 0;
  socket_t socket = socket_.fd;
  // The host before the user: libssh reads "user@host" in a host name.
  ssh_options_set(session_, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(session_, SSH_OPTIONS_USER, o.user.c_str());
  ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session_, SSH_OPTIONS_FD, &socket);
  // No ~/.ssh/config or /etc/ssh/ssh_config: they could redirect the connection or run a proxy command.
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // libssh reads the same files for its choice of host key types.
  if (!known_hosts_.empty()) {
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, known_hosts_[0].path.c_str());
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_hosts_[1].path.c_str());
  } else if (!o.known_hosts_file.empty()) {
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, o.known_hosts_file.c_str());
  }
  ssh_set_blocking(session_, 0);

  for (;;) {
    const int rc = ssh_connect(session_);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR)
      throw TSocketError("SSH handshake with " + Where(o) + " failed: " + std::string(ssh_get_error(session_)));
    Step("during the key exchange", o);
  }
  CheckHostKey(o);
  Login(o);

  channel_ = ssh_channel_new(session_);
  if (!channel_) throw TSocketError("SSH: no session channel: " + std::string(ssh_get_error(session_)));
  for (;;) {
    const int rc = ssh_channel_open_session(channel_);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR)
      throw TSocketError("SSH: " + Where(o) + " refused a session: " + std::string(ssh_get_error(session_)));
    Step("opening the session", o);
  }
  for (;;) {
    const int rc = ssh_channel_request_shell(channel_);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR)
      throw TSocketError("SSH: " + Where(o) + " refused the query shell: " + std::string(ssh_get_error(session_)));
    Step("starting the query shell", o);
  }
}

void SshTransport::CheckHostKey(const TSshOptions& o) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK)
    throw TSocketError("SSH: " + Where(o) + " sent no host key: " + std::string(ssh_get_error(session_)));
  struct KeyFree {
    ssh_key key;
    ~KeyFree() { ssh_key_free(key); }
  } key_free{key};
  const std::string offered = Fingerprint(key);
  const std::string type = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "?";
  const std::string shown = type + " key " + offered;

  if (!o.pinned_sha256.empty()) {
    const std::string pin = NormalisedPin(o.pinned_sha256);
    if (offered == pin) return;
    throw THostKeyError(THostKeyError::TReason::kNotPinned, offered,
                        "SSH: the host key of " + Where(o) + " is not the pinned one: the server offered the " + shown +
                            ", the pin is " + pin +
                            ". Someone may be in between, or the server's key was replaced; do not connect until the "
                            "server's administrator has confirmed the new fingerprint, then pin that one.");
  }

  const std::string& file = known_hosts_[0].path;
  switch (JudgeHostKey(known_hosts_, Lower(Where(o)), key)) {
    case HostKeyVerdict::kKnown:
      return;
    case HostKeyVerdict::kRevoked:
      throw THostKeyError(THostKeyError::TReason::kRevoked, offered,
                          "SSH: the host key of " + Where(o) + " is REVOKED: a @revoked line of " + file + " or " +
                              known_hosts_[1].path + " names the " + shown +
                              ". A revoked key is never accepted nor recorded; ask the server's administrator "
                              "for its new key.");
    case HostKeyVerdict::kChanged:
      throw THostKeyError(
          THostKeyError::TReason::kChanged, offered,
          "SSH: the host key of " + Where(o) + " has CHANGED: " + file +
              " records a different key, the server offered the " + shown +
              ". Someone may be in between, or the server's key was replaced. Do not connect until the "
              "server's administrator has confirmed the new fingerprint; then remove the old entry (ssh-keygen -R '" +
              Where(o) + "' -f " + file + ") and connect once with accept_new_host_key, or pin the new fingerprint.");
    case HostKeyVerdict::kUnknown:
      if (o.accept_new_host_key) {
        char* entry = nullptr;
        if (ssh_session_export_known_hosts_entry(session_, &entry) != SSH_OK || !entry)
          throw THostKeyError(THostKeyError::TReason::kUnreadable, offered,
                              "SSH: could not add the host key of " + Where(o) + " (" + shown + ") to " + file + ": " +
                                  ssh_get_error(session_));
        const std::string line = entry;
        ssh_string_free_char(entry);
        try {
          AppendKnownHost(known_hosts_[0], line);
        } catch (const KnownHostsFileError& e) {
          throw THostKeyError(THostKeyError::TReason::kUnreadable, offered,
                              "SSH: could not add the host key of " + Where(o) + " (" + shown + "): " + e.what());
        }
        return;
      }
      throw THostKeyError(
          THostKeyError::TReason::kUnknown, offered,
          "SSH: the host key of " + Where(o) + " is not known (" +
              (known_hosts_[0].exists ? "not in " + file : "there is no " + file) +
              "); the server offered the " + shown +
              ". Compare it with the fingerprint the server's administrator gives you (ssh-keygen -lf on the "
              "server's host key), then either pin it (pinned_sha256), or connect once with accept_new_host_key "
              "to record it in " +
              file + ".");
  }
  throw THostKeyError(THostKeyError::TReason::kUnreadable, offered, "SSH: could not check the host key of " + Where(o));
}

void SshTransport::Login(const TSshOptions& o) {
  for (;;) {
    const int rc = ssh_userauth_password(session_, nullptr, o.password.c_str());
    if (rc == SSH_AUTH_SUCCESS) return;
    if (rc == SSH_AUTH_AGAIN) {
      Step("during the login", o);
      continue;
    }
    if (rc == SSH_AUTH_ERROR)
      throw TSocketError("SSH: the login at " + Where(o) + " failed: " + std::string(ssh_get_error(session_)));
    const int methods = ssh_userauth_list(session_, nullptr);
    if (rc == SSH_AUTH_PARTIAL)
      throw TSshAuthError("SSH: " + Where(o) + " accepted the password of \"" + o.user +
                          "\" but asks for a further login method, which this client does not offer");
    if (!(methods & SSH_AUTH_METHOD_PASSWORD))
      throw TSshAuthError("SSH: " + Where(o) + " takes no password login for \"" + o.user + "\"");
    throw TSshAuthError("SSH: " + Where(o) + " refused the login name or password of \"" + o.user + "\"");
  }
}

}  // namespace

std::unique_ptr<TTransport> ConnectSsh(const TSshOptions& options) {
  if (options.host.empty()) throw std::invalid_argument("ConnectSsh: no host");
  if (options.user.empty()) throw std::invalid_argument("ConnectSsh: no user");
  if (options.connect_timeout_ms <= 0) throw std::invalid_argument("ConnectSsh: connect_timeout_ms must be above 0");
  if (!options.pinned_sha256.empty()) {
    NormalisedPin(options.pinned_sha256);  // a malformed pin is a mistake to report before connecting
    if (options.accept_new_host_key)
      throw std::invalid_argument(
          "ConnectSsh: pinned_sha256 and accept_new_host_key together: a pinned key is the only one accepted");
  }
  static const int initialised = ssh_init();  // once; a static libssh needs it
  if (initialised != SSH_OK) throw TSocketError("SSH: libssh could not be initialised");
  auto transport = std::make_unique<SshTransport>(options.host);
  transport->Open(options);
  return transport;
}

}  // namespace velmoran

#endif
