#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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
    // An empty entry is the current folder. Built by appending: GCC 12 Release builds warn
    // (-Wrestrict) about assigning "." here.
    std::string file(path, start, end == std::string::npos ? std::string::npos : end - start);
    if (file.empty()) file.push_back('.');
    file.append("/").append(program);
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
// How long a hung helper gets to end after SIGTERM before its group gets SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);
// While writing, how often to look whether the helper has ended without reading.
constexpr int kPollSliceMs = 20;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reaps `pid` if it has ended by `deadline`.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // not our child any more: nothing to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Ends the helper's whole process group (it runs in one of its own), so nothing it started
// stays behind, and reaps the helper.
void StopGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  int status = 0;
  const bool ended = WaitUntil(pid, Clock::now() + kTermGrace, status);
  ::kill(-pid, SIGKILL);  // also what ignored SIGTERM or outlived the helper
  if (!ended)
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void CloseAll(std::initializer_list<int> fds) {
  for (const int fd : fds)
    if (fd >= 0) ::close(fd);
}

// Runs `command` (no shell) with `input` on its standard input and its output discarded.
// The output must not be ours: xclip leaves a process behind that owns the selection, and
// a caller reading our output until it closes would wait for that process. That process
// is left alone: only a helper that does not finish has its group ended.
void RunHelper(const std::vector<std::string>& command, std::string_view input) {
  const std::string& name = command.front();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw TClipboardError(std::string("cannot create a pipe: ") + std::strerror(errno));
  const int read_end = pipe_fds[0];
  const int write_end = pipe_fds[1];
  // The child gets the read end as its stdin only. We keep a read end too: after the helper
  // has ended it tells whether text was left unread, which a pipe with room to spare would
  // otherwise hide (a helper that ends without reading looks like one that took it all).
  ::fcntl(read_end, F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end, F_SETFD, FD_CLOEXEC);
  ::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // a group of its own, to end as one
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    CloseAll({read_end, write_end});
    throw TClipboardError("cannot start " + name + ": " + std::strerror(spawn_error));
  }

  // Write everything, then close, watching for the helper ending or stalling meanwhile.
  const auto deadline = Clock::now() + kHelperDeadline;
  std::string_view unwritten = input;
  int status = 0;
  bool ended = false;
  while (!unwritten.empty()) {
    pollfd p{write_end, POLLOUT, 0};
    const int ready = ::poll(&p, 1, std::min(RemainingMs(deadline), kPollSliceMs));
    if (ready > 0) {
      const ssize_t n = ::write(write_end, unwritten.data(), unwritten.size());
      if (n > 0) unwritten.remove_prefix(static_cast<std::size_t>(n));
      else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
      continue;
    }
    if (ready < 0 && errno != EINTR) break;
    if ((ended = WaitUntil(pid, Clock::now(), status)) || Clock::now() >= deadline) break;
  }
  ::close(write_end);
  if (!ended) ended = WaitUntil(pid, deadline, status);
  if (!ended) {
    StopGroup(pid);
    ::close(read_end);
    throw TClipboardError(name + " did not finish within " + std::to_string(kHelperDeadline.count()) +
                          " seconds (stopped it)");
  }
  int unread = 0;
  if (::ioctl(read_end, FIONREAD, &unread) != 0) unread = 0;
  ::close(read_end);

  if (WIFSIGNALED(status)) throw TClipboardError(name + " was killed by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0)
    throw TClipboardError(name + " failed with exit status " + std::to_string(WEXITSTATUS(status)));
  const std::size_t left = unwritten.size() + static_cast<std::size_t>(unread);
  if (left > 0)
    throw TClipboardError(name + " ended without reading all of the text (it took " +
                          std::to_string(input.size() - left) + " of " + std::to_string(input.size()) + " bytes)");
}

}  // namespace

std::string SettingsFilePath() {
  const std::string appdata = Env("APPDATA");
  if (!appdata.empty()) return SettingsPathUnder(appdata, '/');
  const std::string home = Env("HOME");
  if (!home.empty()) return home + (home.back() == '/' ? "" : "/") + ".ts3client/clientquery.ini";
  return SettingsPathUnder("", '/');
}

IniLookup ReadIniString(const std::string& path, const std::string& section, const std::string& key) {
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
