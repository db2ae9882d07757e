// ts3q: the server query from the shell. One command per run, or an interactive shell.
#include <algorithm>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
// Windows names it _isatty; the macro lets the ::isatty calls below build on both platforms.
#define isatty _isatty
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "commands.h"
#include "run.h"
#include "settings.h"
#ifdef VELMORAN_TS3Q_SHELL
#include "shell.h"
#endif

namespace {

constexpr const char* kFooter = R"(
A COMMAND that is none of the above is sent as a query command as it stands:
  ts3q [options] COMMAND [key=value ...] [-option ...]     (values are escaped for you)

The password comes from --password-file, the environment variable named by --password-env
(TS3Q_PASSWORD), or the profile; never from the command line unless --allow-password-argument.
Profiles are sections of the settings file ([name], keys as the long options: host, port, user,
ssh, sid, password...); [default] is used when no --profile is given.

Exit status: 0 success, 1 the server refused (its error id and message on standard error),
2 bad usage, 3 no connection, a time-out or the server closed it, 4 any other failure.
With no COMMAND on a terminal, ts3q starts an interactive shell.)";

// Columns of the terminal on standard output, or 0 when output is not a terminal, its size is
// unknown, or on Windows; 0 turns off cutting.
std::size_t TerminalWidth() {
#ifndef _WIN32
  winsize ws {};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  return 0;
}

// The long options a profile may set, as its keys.
const std::vector<std::string> kProfileKeys = {"host", "port", "user", "ssh", "known-hosts", "host-key-sha256",
                                               "accept-new-host-key", "client", "sid", "port-of-server",
                                               "password-file", "password-env", "timeout", "password"};

}  // namespace

int main(int argc, char** argv) {
  using namespace ts3q;
  CLI::App app{"ts3q: the server query from the shell", "ts3q"};
  app.footer(kFooter);
  app.set_help_all_flag("--help-all", "Help for every command");
  ConnectionSettings s;
  std::string profile, config = DefaultConfigPath();

  app.add_option("-H,--host", s.host, "Server address")->capture_default_str()->group("Connection");
  app.add_option("-p,--port", s.port, "Query port (default 10011, 10022 with --ssh, 25639 with --client)")->group("Connection");
  app.add_option("-u,--user", s.user, "Query login name")->capture_default_str()->group("Connection");
  app.add_flag("--ssh", s.ssh, "Connect to the SSH query port")->group("Connection");
  app.add_option("--known-hosts", s.known_hosts, "Known hosts file for --ssh (default ~/.ssh/known_hosts)")->group("Connection");
  app.add_option("--host-key-sha256", s.host_key_sha256, "Accept only this host key (SHA256:...) for --ssh")->group("Connection");
  app.add_flag("--accept-new-host-key", s.accept_new_host_key,
               "Trust a host not seen before and record its key (a changed key is still refused)")->group("Connection");
  app.add_flag("--client", s.client, "The desktop client's query port, with the API key of its settings")->group("Connection");
  auto* sid = app.add_option("--sid", s.sid, "Select this virtual server (use sid=N)")->group("Connection");
  app.add_option("--port-of-server", s.port_of_server, "Select the virtual server on this voice port")->group("Connection")->excludes(sid);
  app.add_option("--timeout", s.timeout_ms, "Milliseconds to wait for a reply")->capture_default_str()->group("Connection");
  app.add_option("--password-file", s.password_file, "Read the password from this file (private to you)")->group("Password");
  app.add_option("--password-env", s.password_env, "Read the password from this environment variable")->capture_default_str()->group("Password");
  app.add_option("--password", s.password, "The password itself: refused unless --allow-password-argument")->group("Password");
  app.add_flag("--allow-password-argument", s.allow_password_argument,
               "Accept --password although other users can see it in the process list")->group("Password");
  app.add_option("-P,--profile", profile, "Use this profile of the settings file (or TS3Q_PROFILE)")->envname("TS3Q_PROFILE")->group("Profile");
  app.add_option("--config", config, "The settings file")->capture_default_str()->group("Profile");
  Session session;
  AddFormatFlags(app, session.format);
  // Options of the program may also follow the command; the first word no command knows starts
  // a query command of its own, whose words are passed on untouched.
  app.fallthrough();
  // Subcommands copy fallthrough from app when they are created, so it is set before AddCommands;
  // prefix_command, set afterwards, leaves the first unknown word and all after it in remaining().
  Actions actions;
  AddCommands(app, actions);
  app.prefix_command();

  std::vector<std::string> args(argv + 1, argv + argc);
  // For the bash completion: the candidates after the given words, one a line.
  if (!args.empty() && args.front() == "--complete") {
    // Runs before the words are normalised or parsed, so a half-typed line never fails parsing and
    // no connection is made.
    for (const std::string& word : Completions(app, {args.begin() + 1, args.end()})) std::cout << word << '\n';
    return kOk;
  }
  args = NormaliseOptionWords(args, app);
  // CLI11's parse of a vector takes the arguments in reverse order, last word first.
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error message and returns 0 only for help requests, which count
    // as success; any other parse error is bad usage.
    const int code = app.exit(e);
    return code == 0 ? kOk : kUsage;
  }

  session.width = TerminalWidth();
  // Progress bars go to standard error, so that is the stream tested.
  session.progress = ::isatty(2);
  // Null when no typed subcommand was given; the remaining words then form a raw query command.
  const Action action = ChosenAction(app, actions);
  const std::vector<std::string> words = app.remaining();

  // Kept apart because the guarded block returns nothing; a failure reported by Guarded takes
  // precedence over it.
  int shell_status = kOk;
  const int status = Guarded([&] {
    // A profile fills what the command line leaves open.
    const bool named = !profile.empty();
    // Without --profile or TS3Q_PROFILE the [default] section is read; the last argument tells
    // ReadProfile whether the section was named.
    for (const auto& [key, value] : ReadProfile(config, named ? profile : "default", kProfileKeys, named)) {
      // The profile's password goes to profile_password, not through the --password option.
      if (key == "password") {
        s.profile_password = value;
        continue;
      }
      CLI::Option* opt = app.get_option_no_throw("--" + key);
      // Unknown keys are skipped, and so is any option already given on the command line, which
      // thus wins over the profile.
      if (!opt || opt->count() > 0) continue;
      // The value is stored in the bound field as if typed, e.g. port=10022 sets s.port.
      opt->add_result(value);
      opt->run_callback();
    }
    // Copied only now, so a timeout from the profile is included.
    session.timeout_ms = s.timeout_ms;
    if (!action && words.empty()) {
      // The shell needs both standard input and output on a terminal; piped use with no command is
      // bad usage.
      if (!::isatty(0) || !::isatty(1)) throw UsageError("no command given (ts3q --help lists them)");
#ifdef VELMORAN_TS3Q_SHELL
      session.ts3 = Connect(s);
      shell_status = RunShell(session);
      return;
#else
      throw UsageError("no command given, and this ts3q was built without the interactive shell (libedit)");
#endif
    }
    // A typed subcommand takes no trailing words; only a raw query command uses remaining().
    if (action && !words.empty()) throw UsageError("unexpected words after the command: " + words.front() + " ...");
    session.ts3 = Connect(s);
    if (action)
      action(session);
    else
      RunRaw(session, words);
    std::cout.flush();
    // Flushing first makes a failed write, such as to a closed pipe, show in the stream state so
    // it is reported as an error.
    if (!std::cout) throw std::runtime_error("cannot write the output");
  });
  return status != kOk ? status : shell_status;
}
