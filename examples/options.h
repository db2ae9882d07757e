// The command line every example shares: where the query port is, how to log in, which
// virtual server; plus the options of each program. It also makes the connection.
//
//   example::TOptions options("ban_by_uid", "Bans a client by unique identifier.");
//   options.Text("uid", "UID", "the client's unique identifier", "", /*required=*/true);
//   options.Number("time", "SECONDS", "how long the ban holds (0: no end)", 600, 0, INT64_MAX);
//   options.Parse(argc, argv);  // --help: usage on stdout, exit 0; a bad argument: usage on stderr, exit 2
//   auto ts3 = options.Connect();  // connected, and logged in when a password was given
//   ts3->Use(options.sid, false);
//
// Header-only, so that each example stays one source file, here and against an installed library.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <velmoran/VelmoranTS3A.h>

namespace example {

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
  // A whole number within [min, max].
  TOptions& Number(std::string name, std::string metavar, std::string help, std::int64_t value, std::int64_t min,
                   std::int64_t max) {
    own_.push_back(
        {std::move(name), std::move(metavar), std::move(help), std::to_string(value), std::to_string(value), false, true, min, max});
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
  }

  // The value of an option (a program's own or a common one), as given or its default.
  std::string Get(const std::string& name) const { return FindConst(name).value; }
  std::int64_t GetNumber(const std::string& name) const { return std::stoll(FindConst(name).value); }

  // Connects; logs in when a password was given (else the login is skipped: a desktop client's
  // query port, or a server that lets guests in). Raises what the constructor and Login raise.
  std::unique_ptr<velmoran::TVelmoranTS3> Connect() const {
    auto ts3 = std::make_unique<velmoran::TVelmoranTS3>(host, port, /*log_traffic=*/false);
    if (!password.empty()) ts3->Login(user, password);
    return ts3;
  }

  // Where Connect goes, for messages: "127.0.0.1:10011".
  std::string Where() const { return host + ":" + std::to_string(port); }

  std::string Usage() const {
    std::string text = "usage: " + program_;
    for (const Option& o : own_) text += o.required ? " --" + o.name + " " + o.metavar : " [--" + o.name + " " + o.metavar + "]";
    text += " [connection options]\n" + purpose_ + "\n";
    if (!own_.empty()) text += "\n";
    for (const Option& o : own_) text += Line(o);
    text += "\nconnection options:\n";
    for (const Option& o : common_) text += Line(o);
    text += Line({"help", "", "this text", "", "", false, false, 0, 0});
    return text;
  }

  // The common options, after Parse.
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;  // from --password or the environment; empty: no login
  std::int64_t sid = 0;

 private:
  struct Option {
    std::string name, metavar, help, value, default_value;
    bool required = false;
    bool number = false;
    std::int64_t min = 0, max = 0;
    bool given = false;
  };

  // "  --name VALUE   help (default ...)", the help wrapped at 100 columns.
  static std::string Line(const Option& o) {
    constexpr std::size_t kIndent = 23, kWidth = 100;
    std::string line = "  --" + o.name + (o.metavar.empty() ? "" : " " + o.metavar);
    line.resize(std::max(line.size() + 1, kIndent), ' ');
    std::string help = o.help;
    if (!o.required && !o.default_value.empty()) help += " (default " + o.default_value + ")";
    std::size_t column = line.size();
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

  Option* Find(const std::string& name) {
    for (auto* list : {&own_, &common_})
      for (Option& o : *list)
        if (o.name == name) return &o;
    return nullptr;
  }
  const Option& FindConst(const std::string& name) const { return *const_cast<TOptions*>(this)->Find(name); }

  void Check(const Option& o) const {
    if (o.required && o.value.empty()) Fail("--" + o.name + " is required");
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
      {"host", "H", "query host", "127.0.0.1", "127.0.0.1", false, false, 0, 0},
      {"port", "N", "query port", "10011", "10011", false, true, 1, 65535},
      {"user", "NAME", "login name", "serveradmin", "serveradmin", false, false, 0, 0},
      {"password", "PW",
       std::string("login password, or set ") + kPasswordVariable +
           " (which keeps it out of the process list); without either, the login is skipped",
       "", "", false, false, 0, 0},
      {"sid", "N", "virtual server", "1", "1", false, true, 1, INT64_MAX},
  };
};

}  // namespace example
