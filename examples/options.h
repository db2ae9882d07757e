// The command line every example shares: where the query port is (plain or SSH), how to log
// in, which virtual server; plus the options of each program. It also makes the connection.
//
//   example::TOptions options("ban_by_uid", "Bans a client by unique identifier.");
//   options.Text("uid", "UID", "the client's unique identifier", "", /*required=*/true);
//   options.Number("time", "SECONDS", "how long the ban holds (0: no end)", 600, 0, INT64_MAX);
//   options.Parse(argc, argv);  // --help: usage on stdout, exit 0; a bad argument: usage on stderr, exit 2
//   auto ts3 = options.Connect();  // connected (TCP or SSH), and logged in
//   ts3->Use(options.sid, false);
//   ...
//   } catch (const std::exception& e) { options.Report(e); }  // one line, in English
//
// And PrintTable, for the examples that print lists.
//
// Header-only, so that each example stays one source file, here and against an installed library.
#pragma once

#include <velmoran/VelmoranTS3A.h>
#include <velmoran/ssh.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace example {

// Prints rows as columns, each as wide as its widest cell and two blanks from the next, so that
// no value runs into its neighbour however long it is. The first row is the heading.
inline void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out = std::cout) {
  // Characters, not bytes: UTF-8 continuation bytes take no room of their own.
  const auto width_of = [](const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width_of(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - width_of(row[i]) + 2, ' ');
    }
    out << line << "\n";
  }
}

class TOptions {
 public:
  // The environment variable that can hold the password instead of --password, which every
  // user of the machine can read in the process list.
  static constexpr const char* kPasswordVariable = "VELMORAN_PASSWORD";

  TOptions(std::string program, std::string purpose) : program_(std::move(program)), purpose_(std::move(purpose)) {}

  // An option of the program's own, "--name VALUE"; `value` is its default.
  TOptions& Text(std::string name, std::string metavar, std::string help, std::string value, bool required = false) {
    own_.push_back({std::move(name), std::move(metavar), std::move(help), value, value, required, false, 0, 0});
    return *this;
  }
  // A whole number within [min, max]; `value` is its default unless it is required.
  TOptions& Number(std::string name, std::string metavar, std::string help, std::int64_t value, std::int64_t min,
                   std::int64_t max, bool required = false) {
    const std::string text = std::to_string(value);
    own_.push_back({std::move(name), std::move(metavar), std::move(help), text, text, required, true, min, max});
    return *this;
  }

  // Reads the command line. --help prints the usage on standard output and exits 0; an unknown
  // option, a missing or malformed value or a missing required option prints what is wrong and
  // the usage on standard error and exits 2.
  void Parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        std::cout << Usage();
        std::exit(0);
      }
      if (arg.rfind("--", 0) != 0) Fail("unexpected argument " + arg);
      std::string value;
      bool has_value = false;
      if (const auto eq = arg.find('='); eq != std::string::npos) {  // --name=value
        value = arg.substr(eq + 1);
        arg.resize(eq);
        has_value = true;
      }
      const std::string name = arg.substr(2);
      Option* option = Find(name);
      if (!option) Fail("unknown option " + arg);
      if (option->flag) {
        if (has_value) Fail(arg + " takes no value");
        option->given = true;
        continue;
      }
      if (!has_value) {
        if (i + 1 >= argc) Fail(arg + " needs a value (" + option->metavar + ")");
        value = argv[++i];
      }
      option->value = value;
      option->given = true;
    }
    for (Option& option : common_) Check(option);
    for (Option& option : own_) Check(option);

    host = Get("host");
    port = static_cast<std::uint16_t>(GetNumber("port"));
    user = Get("user");
    password = Get("password");
    if (!Find("password")->given)
      if (const char* from_environment = std::getenv(kPasswordVariable)) password = from_environment;
    sid = GetNumber("sid");
    ssh = Find("ssh")->given;
    ssh_port = static_cast<std::uint16_t>(GetNumber("ssh-port"));
    known_hosts = Get("known-hosts");
    fingerprint = Get("fingerprint");
    accept_new_host_key = Find("accept-new-host-key")->given;
    if (ssh && password.empty())
      Fail(std::string("--ssh needs the password (--password or ") + kPasswordVariable +
           "): over SSH the login is the SSH login");
    if (!ssh)
      for (const char* only_ssh : {"ssh-port", "known-hosts", "fingerprint", "accept-new-host-key"})
        if (Find(only_ssh)->given) Fail(std::string("--") + only_ssh + " goes with --ssh");
    if (!fingerprint.empty() && accept_new_host_key) Fail("--fingerprint and --accept-new-host-key exclude each other");
  }

  // The value of an option (a program's own or a common one), as given or its default.
  std::string Get(const std::string& name) const { return FindConst(name).value; }
  std::int64_t GetNumber(const std::string& name) const { return std::stoll(FindConst(name).value); }

  // Connects. Over SSH the SSH login is the query login. On the plain port it logs in when a
  // password was given (else the login is skipped: a desktop client's query port, or a server
  // that lets guests in). Raises what the constructor, ConnectSsh and Login raise.
  std::unique_ptr<velmoran::TVelmoranTS3> Connect() const {
    if (ssh) return std::make_unique<velmoran::TVelmoranTS3>(velmoran::ConnectSsh(SshOptions()));
    auto ts3 = std::make_unique<velmoran::TVelmoranTS3>(host, port, /*log_traffic=*/false);
    if (!password.empty()) ts3->Login(user, password);
    return ts3;
  }

  // How a connection from Connect() comes back after the server restarted (EnableReconnect):
  // the same login, the given virtual server; over SSH a new SSH session, whose login it is.
  velmoran::TReconnectPolicy ReconnectPolicy(std::int64_t virtual_server) const {
    velmoran::TReconnectPolicy policy;
    policy.sid = virtual_server;
    if (ssh) {
      policy.connect = [o = SshOptions()] { return velmoran::ConnectSsh(o); };
    } else if (!password.empty()) {
      policy.login_name = user;
      policy.login_password = password;
    }
    return policy;
  }

  velmoran::TSshOptions SshOptions() const {
    velmoran::TSshOptions o;
    o.host = host;
    o.port = ssh_port;
    o.user = user;
    o.password = password;
    o.known_hosts_file = known_hosts;
    o.pinned_sha256 = fingerprint;
    o.accept_new_host_key = accept_new_host_key;
    return o;
  }

  // Where Connect goes, for messages: "127.0.0.1:10011", or "127.0.0.1:10022 (SSH)".
  std::string Where() const {
    return ssh ? host + ":" + std::to_string(ssh_port) + " (SSH)" : host + ":" + std::to_string(port);
  }

  // One line on standard error for what went wrong, in English (velmoran::Describe); a host key
  // that was refused is explained in terms of this program's options.
  void Report(const std::exception& error) const {
    std::cerr << program_ << ": ";
    if (const auto* key = dynamic_cast<const velmoran::THostKeyError*>(&error))
      std::cerr << HostKeyAdvice(*key);
    else if (dynamic_cast<const velmoran::TTimeoutError*>(&error))
      std::cerr << velmoran::Describe(error) << " from " << Where();
    else
      std::cerr << velmoran::Describe(error);
    std::cerr << "\n";
  }

  std::string Usage() const {
    std::string text = "usage: " + program_;
    for (const Option& o : own_)
      text += o.required ? " --" + o.name + " " + o.metavar : " [--" + o.name + " " + o.metavar + "]";
    text += " [connection options]\n" + purpose_ + "\n";
    if (!own_.empty()) text += "\n";
    for (const Option& o : own_) text += Line(o);
    text += "\nconnection options:\n";
    for (const Option& o : common_) text += Line(o);
    text += Line({"help", "", "this text", "", ""});
    return text;
  }

  // The common options, after Parse.
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;  // from --password or the environment; empty: no login
  std::int64_t sid = 0;
  bool ssh = false;
  std::uint16_t ssh_port = 0;
  std::string known_hosts;  // empty: ~/.ssh/known_hosts
  std::string fingerprint;  // "SHA256:...": the only host key accepted
  bool accept_new_host_key = false;

 private:
  struct Option {
    std::string name, metavar, help, value, default_value;
    bool required = false;
    bool number = false;
    std::int64_t min = 0, max = 0;
    bool flag = false;  // takes no value: given or not
    bool given = false;
  };

  // "  --name VALUE   help (default ...)", the help wrapped at 100 columns.
  static std::string Line(const Option& o) {
    constexpr std::size_t kIndent = 23, kWidth = 100;
    std::string line = "  --" + o.name + (o.metavar.empty() ? "" : " " + o.metavar);
    if (line.size() >= kIndent) line += "\n";  // a long name has its help below it
    line.resize(line.size() < kIndent ? kIndent : line.size() + kIndent, ' ');
    std::string help = o.help;
    if (!o.required && !o.default_value.empty()) help += " (default " + o.default_value + ")";
    std::size_t column = kIndent;
    for (std::size_t start = 0; start < help.size();) {
      std::size_t end = help.find(' ', start);
      if (end == std::string::npos) end = help.size();
      if (column > kIndent && column + (end - start) + 1 > kWidth) {
        line += "\n" + std::string(kIndent, ' ');
        column = kIndent;
      } else if (column > kIndent) {
        line += ' ';
        ++column;
      }
      line.append(help, start, end - start);
      column += end - start;
      start = end + 1;
    }
    return line + "\n";
  }

  // What to do about a refused host key, in this program's options. Built by appending, which
  // GCC 12 Release builds do not warn about (-Wrestrict).
  std::string HostKeyAdvice(const velmoran::THostKeyError& e) const {
    using Reason = velmoran::THostKeyError::TReason;
    const std::string file = known_hosts.empty() ? "~/.ssh/known_hosts" : known_hosts;
    std::string text = "the SSH host key of ";
    text += Where();
    const std::string check =
        ". Compare it with the fingerprint the server's administrator gives you (ssh-keygen -lf on the server's "
        "host key); when they match, ";
    switch (e.Reason) {
      case Reason::kUnknown:
        text.append(" is not in ").append(file).append("; the server offered ").append(e.Fingerprint).append(check);
        text.append("run again with --fingerprint ").append(e.Fingerprint);
        text.append(", or once with --accept-new-host-key to add it to ").append(file).append(".");
        return text;
      case Reason::kChanged:
        text.append(" has CHANGED: ").append(file).append(" records another key; the server offered ");
        text.append(e.Fingerprint).append(". Someone may be in between, or the key was replaced").append(check);
        text.append("remove the old entry (ssh-keygen -R '[").append(host).append("]:");
        text.append(std::to_string(ssh_port)).append("' -f ").append(file);
        text.append(") and run once with --accept-new-host-key, or run with --fingerprint ");
        text.append(e.Fingerprint).append(".");
        return text;
      case Reason::kNotPinned:
        text.append(" is not the one given to --fingerprint; the server offered ").append(e.Fingerprint);
        text.append(". Someone may be in between, or the key was replaced").append(check);
        text.append("give that one to --fingerprint.");
        return text;
      case Reason::kRevoked:
        text.append(" is marked @revoked in ").append(file).append("; the server offered ").append(e.Fingerprint);
        text.append(". It is never accepted: ask the server's administrator for its new key.");
        return text;
      case Reason::kUnreadable:
        break;
    }
    return e.what();
  }

  Option* Find(const std::string& name) {
    for (auto* list : {&own_, &common_})
      for (Option& o : *list)
        if (o.name == name) return &o;
    return nullptr;
  }
  const Option& FindConst(const std::string& name) const { return *const_cast<TOptions*>(this)->Find(name); }

  void Check(const Option& o) const {
    if (o.required && (o.number ? !o.given : o.value.empty())) Fail("--" + o.name + " is required");
    if (!o.number) return;
    std::int64_t n = 0;
    const char* end = o.value.data() + o.value.size();
    const auto [stop, ec] = std::from_chars(o.value.data(), end, n);
    if (ec != std::errc() || stop != end || n < o.min || n > o.max)
      Fail("--" + o.name + " takes a whole number " +
           (o.max == INT64_MAX ? "of at least " + std::to_string(o.min)
                               : "from " + std::to_string(o.min) + " to " + std::to_string(o.max)) +
           ", not \"" + o.value + "\"");
  }

  [[noreturn]] void Fail(const std::string& why) const {
    std::cerr << program_ << ": " << why << "\n" << Usage();
    std::exit(2);
  }

  std::string program_, purpose_;
  std::vector<Option> own_;
  std::vector<Option> common_ = {
      {"host", "H", "query host", "127.0.0.1", "127.0.0.1"},
      {"port", "N", "plain query port", "10011", "10011", false, true, 1, 65535},
      {"user", "NAME", "login name", "serveradmin", "serveradmin"},
      {"password", "PW",
       std::string("login password, or set ") + kPasswordVariable +
           " (which keeps it out of the process list); without either, the login is skipped, except over SSH, "
           "where the login is the SSH login and needs it",
       "", ""},
      {"sid", "N", "virtual server", "1", "1", false, true, 1, INT64_MAX},
      {"ssh", "", "connect to the SSH query port instead: the login, the keys and every reply encrypted", "", "", false,
       false, 0, 0, true},
      {"ssh-port", "N", "SSH query port", "10022", "10022", false, true, 1, 65535},
      {"known-hosts", "FILE", "the host keys to trust (default ~/.ssh/known_hosts)", "", ""},
      {"fingerprint", "SHA256:...",
       "accept only the host key with this fingerprint (as ssh-keygen -lf prints it); the known hosts file is "
       "then not used",
       "", ""},
      {"accept-new-host-key", "", "trust a host key not seen before and add it to the known hosts file", "", "", false,
       false, 0, 0, true},
  };
};

}  // namespace example
