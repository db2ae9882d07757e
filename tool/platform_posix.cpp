#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ini.h"
#include "platform.h"

extern char** environ;

namespace velmoran::tool {

const std::string_view kLineBreak = "\n";

namespace {

// Unset and empty are the same, as for the Windows environment.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool OnPath(const std::string& program) {
  const std::string path = Env("PATH");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + program;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The first clipboard helper that suits the session and is installed, as an argument list.
std::vector<std::string> ClipboardCommand() {
  std::vector<std::vector<std::string>> candidates;
#ifdef __APPLE__
  candidates.push_back({"pbcopy"});
#endif
  if (!Env("WAYLAND_DISPLAY").empty()) candidates.push_back({"wl-copy", "--type", "text/plain;charset=utf-8"});
  if (!Env("DISPLAY").empty()) {
    candidates.push_back({"xclip", "-selection", "clipboard"});
    candidates.push_back({"xsel", "--clipboard", "--input"});
  }
  if (candidates.empty())
    throw TClipboardError("no clipboard available (set DISPLAY or WAYLAND_DISPLAY, or use --print)");
  for (auto& command : candidates)
    if (OnPath(command.front())) return std::move(command);
  std::string names;
  for (const auto& command : candidates) names += (names.empty() ? "" : ", ") + command.front();
  throw TClipboardError("no clipboard program found (install one of: " + names + "; or use --print)");
}

using Clock = std::chrono::steady_clock;
// A helper that stops answering (a stuck display, say) must not hang the program.
constexpr auto kHelperDeadline = std::chrono::seconds(10);

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Writes all of `text` to `fd` before the deadline; false when the reader went away or stalled.
bool WriteAll(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits for the child until the deadline, then kills it; returns its wait status.
int Reap(pid_t pid, Clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return status;
    if (Clock::now() >= deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Restores the SIGPIPE disposition it found, so the program's own output keeps its default.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction saved_ {};
};

// Runs `command` (no shell) with `input` on its standard input and its output discarded.
// The output must not be ours: xclip leaves a process behind that owns the selection, and
// a caller reading our output until it closes would wait for that process.
void RunHelper(const std::vector<std::string>& command, std::string_view input) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw TClipboardError(std::string("cannot create a pipe: ") + std::strerror(errno));
  // The child gets the read end as its stdin only; the write end must not leak into it.
  ::fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (spawn_error != 0) {
    ::close(pipe_fds[1]);
    throw TClipboardError("cannot start " + command.front() + ": " + std::strerror(spawn_error));
  }

  const auto deadline = Clock::now() + kHelperDeadline;
  bool written;
  {
    IgnoreSigpipe guard;
    written = WriteAll(pipe_fds[1], input, deadline);
  }
  ::close(pipe_fds[1]);
  bool timed_out = false;
  const int status = Reap(pid, deadline, timed_out);

  if (timed_out)
    throw TClipboardError(command.front() + " did not finish within " + std::to_string(kHelperDeadline.count()) + " seconds");
  if (WIFSIGNALED(status)) throw TClipboardError(command.front() + " was killed by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) throw TClipboardError(command.front() + " failed with exit status " + std::to_string(WEXITSTATUS(status)));
  if (!written) throw TClipboardError(command.front() + " did not take the text");
}

}  // namespace

std::string SettingsFilePath() {
  const std::string appdata = Env("APPDATA");
  if (!appdata.empty()) return SettingsPathUnder(appdata, '/');
  const std::string home = Env("HOME");
  if (!home.empty()) return home + (home.back() == '/' ? "" : "/") + ".ts3client/clientquery.ini";
  return SettingsPathUnder("", '/');
}

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key) {
  return ReadIniFile(path, section, key);
}

void SetClipboardText(const std::string& text) { RunHelper(ClipboardCommand(), text); }

// The clipboard helpers keep the clipboard themselves; nothing starts this here.
int HoldClipboard(const std::vector<std::string>&) { return 2; }

void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velmoran::tool
