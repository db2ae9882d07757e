// ts3-sim-server: a simulated server query port to develop and test against. POSIX only.
//
// Serves the query port and a file-transfer port on loopback and reads driving commands
// (simulated clients joining, talking, leaving) from a script and standard input; or, with
// --stdio, serves one query session on standard input and output. With --client-query the
// port speaks the desktop client's dialect instead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <velmoran/simulated_server.h>

namespace {

// Printed with ScriptHelp() appended, which is why the text ends in a colon. The defaults it names
// for ports and the talk interval are set by Parse; they are not the defaults of
// SimulatedServerOptions.
const char* const kUsage =
    "usage: ts3-sim-server [--port N] [--ft-port N] [--bind ADDR] [--login NAME]\n"
    "                      [--password PW | --password-file FILE] [--clients N] [--script FILE]\n"
    "                      [--ready-file FILE] [--flood N/SECONDS] [budget options]\n"
    "       ts3-sim-server --stdio [--login-as NAME] [options]\n"
    "       ts3-sim-server --client-query [--port N] [--apikey KEY | --apikey-file FILE]\n"
    "                      [--talk-interval MS] [--clients N] [options]\n"
    "       ts3-sim-server --help\n"
    "\n"
    "A simulated TS3 server query port: virtual servers, channels, simulated clients, groups,\n"
    "permissions, bans, privilege keys, messages, logs, stored files and notifications.\n"
    "\n"
    "  --port N            query port (default 10011; 0 picks a free one)\n"
    "  --ft-port N         file-transfer port (default 30033; 0 picks a free one)\n"
    "  --bind ADDR         numeric address to listen on (default 127.0.0.1; ::1 for IPv6)\n"
    "  --login NAME        query login name (default serveradmin)\n"
    "  --password PW       its password (visible in the process list: prefer --password-file);\n"
    "                      without one a random password is made and printed at start\n"
    "  --password-file F   read the password from the first line of F\n"
    "  --clients N         simulated clients on virtual server 1 at start (default 3)\n"
    "  --script FILE       run the driving commands in FILE first, then those on standard input\n"
    "  --stdio             serve one query session on standard input and output (no query\n"
    "                      port; the transfer port is a free one unless --ft-port is given);\n"
    "                      ends at end of input or quit\n"
    "  --login-as NAME     with --stdio: the session starts logged in as NAME\n"
    "  --client-query      speak the desktop client's query dialect (default port 25639):\n"
    "                      \"auth apikey=KEY\" first; server connection handlers 1 and 2 (virtual\n"
    "                      servers 1 and 2), on each of which the desktop client is \"You\";\n"
    "                      use schandlerid=N, currentschandlerid, serverconnectionhandlerlist,\n"
    "                      whoami, clientlist, clientvariable, clientmute, clientunmute,\n"
    "                      clientupdate, clientnotifyregister (talk status)\n"
    "  --apikey KEY        with --client-query: the API key to accept (visible in the process\n"
    "                      list: prefer --apikey-file); without one a random key is printed\n"
    "  --apikey-file F     read the API key from the first line of F\n"
    "  --talk-interval MS  with --client-query: a client of handler 1 starts or stops talking\n"
    "                      every MS milliseconds, one after another (default 1000; 0: never)\n"
    "  --ready-file FILE   once listening, create FILE holding the two \"port on\" lines, and\n"
    "                      remove it at exit; refused when FILE exists (another server's?)\n"
    "  --help              this text\n"
    "\n"
    "Budgets (what one client can make the server hold; a session over one is closed):\n"
    "  --max-line-before-login N  longest command line before login, bytes (default 8192)\n"
    "  --max-line N                ... once logged in (default 1048576)\n"
    "  --max-connections N         query sessions at once, and transfer connections at once\n"
    "                              (default 4096; mind the open-file limit, ulimit -n)\n"
    "  --max-output N              unread output per session, bytes (default 16777216)\n"
    "  --max-output-total N        unread output of all sessions together; over it the session\n"
    "                              with the most is closed first (default 268435456)\n"
    "\n"
    "Flood protection (off by default):\n"
    "  --flood N/SECONDS           more than N commands within SECONDS are refused with\n"
    "                              error 524 (\"please wait S seconds\"); quit always passes.\n"
    "                              A server's usual setting is 50/3.\n"
    "\n"
    "When ready it prints \"query port on ADDR:PORT\" and \"file transfer port on ADDR:PORT\".\n"
    "It then reads driving commands, one per line, from standard input until its end (not from\n"
    "a terminal it runs in the background of: started with &, it never stops for input) and\n"
    "keeps serving until SIGINT or SIGTERM (or quit):\n";

// Self-pipe between the signal handler and the main loop; both ends stay -1 in --stdio mode, where
// no handler is installed.
int g_signal_pipe[2] = {-1, -1};

// Only write() is called, which may run inside a handler. The byte is never read back, so once
// written the read end stays readable for every later poll.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

// True when a signal byte is waiting within timeout_ms (0 only checks). A poll cut short by the
// signal itself returns -1 and so false; the main loop's next poll then sees the byte.
bool Signalled(int timeout_ms) {
  pollfd p{g_signal_pipe[0], POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

// The whole text must be a decimal integer inside [min, max], both inclusive. For example, "65536"
// with max 65535 fails, "12x" fails because end stops short, and a value beyond long long fails
// through ec.
std::optional<long long> Number(const std::string& text, long long min, long long max) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return std::nullopt;
  return value;
}

// Returns status so that main can return the call directly: standard error with 2 for bad
// arguments, standard output with 0 for --help.
int Usage(std::ostream& out, int status) {
  out << kUsage << velmoran::sim::SimulatedServer::ScriptHelp();
  return status;
}

// The *_given flags record what the user set explicitly, so that the --client-query defaults
// replace only the values left unset.
struct Args {
  velmoran::sim::SimulatedServerOptions options;
  std::string script;
  std::string ready_file;
  bool stdio = false;
  std::string login_as;
  bool ft_port_given = false;
  bool port_given = false;
  bool talk_interval_given = false;
};

// The first line of a file, without a CR; false when there is none.
bool FirstLine(const std::string& path, std::string& line) {
  // An empty first line counts as failure and prints a message. A line holding only CR also
  // returns false, but after the CR is removed and without a message.
  std::ifstream file(path);
  if (!file || !std::getline(file, line) || line.empty()) {
    std::cerr << "ts3-sim-server: cannot read a line from " << path << "\n";
    return false;
  }
  if (line.back() == '\r') line.pop_back();
  return !line.empty();
}

// False for arguments that make no sense.
bool Parse(int argc, char** argv, Args& args, bool& help) {
  // Well-known ports replace the options' 0 (a free port). The --client-query branch below may
  // override these again.
  args.options.query_port = 10011;
  args.options.ft_port = 30033;
  // --help stops parsing at once, and --stdio and --client-query take no value. Every other
  // argument consumes the next one as its value, even an unknown argument, which is rejected only
  // after that.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    }
    if (arg == "--stdio") {
      args.stdio = true;
      continue;
    }
    if (arg == "--client-query") {
      args.options.client_query = true;
      continue;
    }
    // An option given as the last argument, without its value, fails the whole parse.
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    // A repeated option simply overwrites the earlier value; the *_given flags only ever turn on.
    if (arg == "--port" || arg == "--ft-port") {
      const auto port = Number(value, 0, 65535);
      if (!port) return false;
      (arg == "--port" ? args.options.query_port : args.options.ft_port) = static_cast<std::uint16_t>(*port);
      args.ft_port_given |= arg == "--ft-port";
      args.port_given |= arg == "--port";
    } else if (arg == "--max-line-before-login" || arg == "--max-line" || arg == "--max-connections" ||
               arg == "--max-output" || arg == "--max-output-total") {
      // Budgets from 1 to 2^40; zero is refused, so no budget can be switched off here.
      const auto n = Number(value, 1, 1LL << 40);
      if (!n) return false;
      const auto size = static_cast<std::size_t>(*n);
      if (arg == "--max-line-before-login") args.options.max_line_before_login = size;
      if (arg == "--max-line") args.options.max_line = size;
      if (arg == "--max-connections") args.options.max_connections = size;
      if (arg == "--max-output") args.options.max_output_per_session = size;
      if (arg == "--max-output-total") args.options.max_output_total = size;
    } else if (arg == "--flood") {
      // "50/3" gives flood_commands 50 and flood_time_ms 3000. Only the first slash splits, so
      // "50/3/1" leaves "3/1", which Number refuses.
      const std::size_t slash = value.find('/');
      if (slash == std::string::npos) return false;
      const auto n = Number(value.substr(0, slash), 1, 1000000);
      const auto seconds = Number(value.substr(slash + 1), 1, 86400);
      if (!n || !seconds) return false;
      args.options.flood_commands = static_cast<std::size_t>(*n);
      args.options.flood_time_ms = *seconds * 1000;
    } else if (arg == "--ready-file") {
      if (value.empty()) return false;
      args.ready_file = value;
    } else if (arg == "--clients") {
      const auto n = Number(value, 0, 10000);
      if (!n) return false;
      args.options.clients = static_cast<int>(*n);
    } else if (arg == "--bind") {
      args.options.bind_address = value;
    } else if (arg == "--login") {
      args.options.login_name = value;
    } else if (arg == "--password" || arg == "--apikey") {
      // Both spellings fill the same field, and whichever comes last on the command line wins; the
      // file variants below do the same.
      args.options.password = value;
    } else if (arg == "--password-file" || arg == "--apikey-file") {
      if (!FirstLine(value, args.options.password)) return false;
    } else if (arg == "--talk-interval") {
      // At most an hour; 0 is allowed and means the simulated clients never talk by themselves.
      const auto ms = Number(value, 0, 3600000);
      if (!ms) return false;
      args.options.talk_interval_ms = *ms;
      args.talk_interval_given = true;
    } else if (arg == "--script") {
      args.script = value;
    } else if (arg == "--login-as") {
      args.login_as = value;
    } else {
      return false;
    }
  }
  // These checks run after the loop, so the order of the options does not matter: --login-as needs
  // --stdio and --talk-interval needs --client-query.
  if (!args.login_as.empty() && !args.stdio) return false;
  if (args.talk_interval_given && !args.options.client_query) return false;
  // Example: "--client-query --ft-port 40000" gives query port 25639, transfer port 40000 and a
  // talk interval of 1000 ms.
  if (args.options.client_query) {
    // The desktop client's port, and no transfer port anyone would look for.
    if (!args.port_given) args.options.query_port = 25639;
    if (!args.ft_port_given) args.options.ft_port = 0;
    if (!args.talk_interval_given) args.options.talk_interval_ms = 1000;
  }
  // In --stdio mode no ready file is ever written, so asking for one is an error.
  if (!args.ready_file.empty() && args.stdio) return false;
  return true;
}

// Standard input is a terminal whose foreground is another process group: a background job
// of an interactive shell, which reading would stop.
bool BackgroundOfTerminal() {
  // Input that is not a terminal (a pipe, a file, /dev/null) is always read.
  if (!::isatty(STDIN_FILENO)) return false;
  const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  // A failed tcgetpgrp (-1) is treated as not being in the background.
  return foreground != -1 && foreground != ::getpgrp();
}

// The ready file: written under a name of its own first, then linked into place, so whoever
// sees it sees it whole, and an existing file is never replaced.
class ReadyFile {
 public:
  ReadyFile() = default;
  ReadyFile(const ReadyFile&) = delete;
  ReadyFile& operator=(const ReadyFile&) = delete;
  ~ReadyFile() {
    // Only the file this program made: another one in its place stays.
    struct stat st {};
    // The device and inode recorded at creation must still match what lstat finds, so a file or
    // symlink that replaced it later is left alone.
    if (made_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  }

  // Empty on success, else what went wrong.
  std::string Create(const std::string& path, const std::string& text) {
    // Suffixing the pid keeps two servers writing ready files for the same path from sharing a
    // temporary name.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    // O_EXCL and O_NOFOLLOW refuse an existing file or symlink under the temporary name rather
    // than writing through it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + temp + ": " + std::strerror(errno);
    // A single write; a short write counts as failure.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    struct stat st {};
    // Taken before close, this identity is also that of path after link, because a hard link
    // shares the inode.
    ok = ::fstat(fd, &st) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // link fails with EEXIST when path already exists, which is what keeps an existing file from
    // being replaced.
    const int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
    // errno is saved here because the unlink below may overwrite it.
    const int err = errno;
    ::unlink(temp.c_str());
    if (!ok) return "cannot write " + temp;
    if (linked != 0) return "cannot create " + path + ": " + std::strerror(err);
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    made_ = true;
    return "";
  }

 private:
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool made_ = false;
};

// Runs one driving line; false when the program is to stop. "sleep" waits here, so that a
// signal still ends the program at once.
bool Drive(velmoran::sim::SimulatedServer& server, const std::string& line, const std::string& where) {
  try {
    std::size_t start = line.find_first_not_of(" \t");
    // Handled here rather than in RunScriptLine so that the wait can be cut short by a signal. For
    // example, "sleep 250" waits 250 ms and returns false if SIGINT arrives meanwhile.
    if (start != std::string::npos && line.compare(start, 6, "sleep ") == 0) {
      // With nothing after "sleep ", substr(npos) throws std::out_of_range, and trailing text
      // makes Number fail; the catch below reports both.
      const auto ms = Number(line.substr(line.find_first_not_of(" \t", start + 6)), 0, 3600000);
      if (!ms) throw std::invalid_argument("sleep takes 0 to 3600000 ms");
      return !Signalled(static_cast<int>(*ms));
    }
    return server.RunScriptLine(line);
  } catch (const std::exception& e) {
    std::cerr << "ts3-sim-server: " << where << ": " << e.what() << "\n";
    return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  bool help = false;
  if (!Parse(argc, argv, args, help)) return Usage(std::cerr, 2);
  if (help) return Usage(std::cout, 0);

  ::signal(SIGPIPE, SIG_IGN);
  if (args.stdio) {
    // One session; SIGINT and SIGTERM end it as they end any filter.
    // Standard output carries the session: nothing else may go there.
    args.options.listen_query = false;
    if (!args.ft_port_given) args.options.ft_port = 0;
    try {
      velmoran::sim::SimulatedServer server(args.options);
      // Standard error, not output, and only for a randomly made password. With --login-as no
      // password is needed at all.
      if (args.login_as.empty() && args.options.password.empty())
        std::cerr << (args.options.client_query ? "apikey" : server.LoginName() + " password") << ": "
                  << server.Password() << "\n";
      server.ServeStream(STDIN_FILENO, STDOUT_FILENO, args.login_as);
    } catch (const std::exception& e) {
      std::cerr << "ts3-sim-server: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }

  // The pipe exists before the handlers are installed, so OnSignal never writes to -1.
  // Close-on-exec keeps it out of any executed program.
  if (::pipe(g_signal_pipe) != 0) return 1;
  for (const int fd : g_signal_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // No SA_RESTART is set: an interrupted poll or read returns EINTR, which the loops below retry
  // or handle.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A read from the terminal in the background fails (EIO) instead of stopping the program.
  ::signal(SIGTTIN, SIG_IGN);

  try {
    velmoran::sim::SimulatedServer server(args.options);
    // An IPv6 literal is bracketed, so "::1" prints as "[::1]:10011".
    const std::string host =
        server.BindAddress().find(':') != std::string::npos ? "[" + server.BindAddress() + "]" : server.BindAddress();
    if (args.options.password.empty())
      std::cout << (args.options.client_query ? "apikey" : server.LoginName() + " password") << ": "
                << server.Password() << "\n";
    const std::string ports = "query port on " + host + ":" + std::to_string(server.QueryPort()) +
                              "\nfile transfer port on " + host + ":" + std::to_string(server.FileTransferPort()) +
                              "\n";
    // Flushed so that a parent reading through a pipe sees both lines at once, before any ready
    // file appears.
    std::cout << ports << std::flush;
    // Declared inside the try block, so its destructor removes the file on every way out of it,
    // including return 1 and exceptions.
    ReadyFile ready;
    if (!args.ready_file.empty()) {
      const std::string error = ready.Create(args.ready_file, ports);
      if (!error.empty()) {
        std::cerr << "ts3-sim-server: " << error << "\n";
        return 1;
      }
    }

    bool running = true;
    // The script runs to its end or to quit; an unreadable script exits with 1 before standard
    // input is read.
    if (!args.script.empty()) {
      std::ifstream script(args.script);
      if (!script) {
        std::cerr << "ts3-sim-server: cannot read " << args.script << "\n";
        return 1;
      }
      std::string line;
      for (int number = 1; running && std::getline(script, line); ++number)
        running = Drive(server, line, args.script + ":" + std::to_string(number));
    }
    // Standard input, line by line, while watching for signals.
    std::string pending;
    // In the background, only the signal pipe is watched, so the program never stops for terminal
    // input.
    bool input_open = !BackgroundOfTerminal();
    for (int number = 1; running;) {
      pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      // Waits with no timeout. Any poll error other than EINTR ends the loop and exits with 0.
      if (::poll(fds, input_open ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A signal ends the program even when input is still waiting.
      if (fds[0].revents != 0) break;
      // Hang-up also sets revents, and the read then returns 0, closing input.
      if (!input_open || fds[1].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      // End of input or a read error closes input but keeps serving until a signal or quit. A last
      // line without a newline is still run.
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        input_open = false;
        if (!pending.empty()) running = Drive(server, pending, "stdin:" + std::to_string(number));
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      // Only complete lines are run; a partial line waits in pending for the next read. number
      // counts lines for the error messages.
      for (std::size_t end; running && (end = pending.find('\n')) != std::string::npos; ++number) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        running = Drive(server, line, "stdin:" + std::to_string(number));
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "ts3-sim-server: " << e.what() << "\n";
    return 1;
  }
  // Reached after quit, a signal or a poll failure; the server's destructor has already closed its
  // connections by then.
  return 0;
}
