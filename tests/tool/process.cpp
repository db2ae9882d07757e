/*
 * Runs a child program for tests with posix_spawnp, feeding it a fixed input and collecting its
 * standard output and error until it ends or its deadline passes. Environment and Pointers build
 * the child's environment and the null-terminated argument arrays, and MakePipe makes the three
 * pipes. RunProcess writes the whole input first. It then polls the output pipes, checks for the
 * exit with WNOHANG, and kills the child's process group at the deadline. When the child has ended
 * but an output pipe stays open past a grace period, PipeHolders scans /proc to name the processes
 * still holding it.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmoran::testing {
namespace {

using Clock = std::chrono::steady_clock;
// How long the output may stay open after the process has ended.
constexpr auto kOutputGrace = std::chrono::seconds(10);  // a safety net: on success they close at once

// errno is read here, so Check must be called right after the failing call, before anything else
// can change errno.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Both ends are close-on-exec so no child inherits them. Only the dup2 file actions hand them on,
// and the copies dup2 makes do not carry the flag.
void MakePipe(int fds[2]) {
  Check(::pipe(fds) == 0, "pipe");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

std::vector<std::string> Environment(const ProcessSpec::Env& changes) {
  std::vector<std::string> env;
  // Entries whose name, the text before the first '=', is in changes are dropped. Each change with
  // a value is then appended, so a nullopt change unsets the variable.
  for (char** entry = environ; *entry; ++entry) {
    const std::string line = *entry;
    if (!changes.count(line.substr(0, line.find('=')))) env.push_back(line);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// The pointers point into strings, which must outlive the result and not be resized. The final
// nullptr ends the array as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The processes holding the pipe that `fd` reads from, "<pid> <command line>" per line.
std::string PipeHolders(int fd) {
  struct stat st {};
  // A pipe's descriptor links in /proc read as pipe:[inode], so this inode finds every descriptor
  // on the same pipe in any process.
  if (::fstat(fd, &st) != 0) return {};
  const std::string pipe = "pipe:[" + std::to_string(st.st_ino) + "]";
  std::string holders;
  // Errors, such as a process ending during the scan or an fd folder that cannot be read, are
  // ignored and that process is passed over.
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename().string();
    // Skips non-numeric /proc entries and this process, which holds the read end itself.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    for (const auto& entry : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
      if (std::filesystem::read_symlink(entry.path(), ignored).string() != pipe) continue;
      std::ifstream in(process.path() / "cmdline", std::ios::binary);
      std::string command{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // cmdline separates arguments with NUL bytes, turned into spaces for a readable line.
      std::replace(command.begin(), command.end(), '\0', ' ');
      holders += pid + " " + command + "\n";
      // One line per process, even when it holds several descriptors on the pipe.
      break;
    }
  }
  return holders;
}

}  // namespace

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  // start <= size lets an empty PATH or a trailing colon yield one empty folder. For PATH "a:" the
  // files tried are "a/prog" and "/prog".
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string file = dirs.substr(start, end - start) + "/" + program;
    if (::access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ProcessResult RunProcess(const ProcessSpec& job) {
  int in[2], out[2], err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (job.capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child the leader of a new group whose id is its pid. kill(-pid) at
  // the deadline then reaches everything it started that stayed in that group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, killed as one
  posix_spawnattr_setpgroup(&attr, 0);

  // args is copied because Pointers needs non-const strings.
  std::vector<std::string> args = job.argv;
  std::vector<std::string> env = Environment(job.env);
  pid_t pid = 0;
  // The temporary pointer vectors live until the end of this full expression, which covers the
  // call. posix_spawnp returns its error number rather than setting errno.
  const int spawn_error = ::posix_spawnp(&pid, args.front().c_str(), &actions, &attr, Pointers(args).data(),
                                         Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent closes the child's ends at once, so its reads see end of file when the child and
  // its descendants have closed theirs.
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (spawn_error != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(spawn_error));
  }

  // Small inputs only: they fit the pipe, so writing them first cannot block.
  struct sigaction ignore {}, saved {};
  // SIGPIPE is ignored during the write, so a child that exits without reading makes write fail
  // instead of killing the test process. The previous handler comes back right after.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  (void)!::write(in[1], job.input.data(), job.input.size());
  ::sigaction(SIGPIPE, &saved, nullptr);
  ::close(in[1]);

  ProcessResult result;
  const auto deadline = Clock::now() + job.deadline;
  // Set when waitpid first reports the exit. From then on the loop only drains output, until both
  // pipes close or kOutputGrace passes.
  std::optional<Clock::time_point> ended;
  int status = 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  for (;;) {
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = Clock::now();
    const bool open = fds[0].fd >= 0 || fds[1].fd >= 0;
    if (ended && !open) break;
    // A pipe still open this long after the exit is held by some other process. The result marks
    // which pipe stayed open and who holds it.
    if (ended && Clock::now() - *ended > kOutputGrace) {
      result.out_closed = fds[0].fd < 0;
      result.err_closed = fds[1].fd < 0;
      for (const auto& p : fds)
        if (p.fd >= 0) result.holders += PipeHolders(p.fd);
      break;
    }
    // The deadline applies only while the child runs. SIGKILL goes to the whole group, then a
    // blocking waitpid, retried on EINTR, reaps the child.
    if (!ended && Clock::now() > deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // Both pipes are closed but the child is not yet reaped, so the loop sleeps briefly instead of
    // polling nothing.
    if (!open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The 20 ms timeout keeps the loop checking the exit and the deadline even when no output
    // comes.
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, so a closed pipe is seen as read returning 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, and the loop counts -1 as closed.
        fds[i].fd = -1;
      }
    }
  }
  for (const auto& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // A death by signal, including the SIGKILL at the deadline, gives -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace velmoran::testing
