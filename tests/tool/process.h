// Runs a program as a child process with a deadline, for end-to-end tests.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmoran::testing {

struct ProcessSpec {
  using Env = std::map<std::string, std::optional<std::string>>;
  std::vector<std::string> argv;                                 // argv[0] is looked up on PATH
  Env env;                                                       // set (or, with nullopt, unset)
  std::string input;                                             // fed to stdin, then closed
  bool capture = true;                                           // else stdout/stderr go to /dev/null
  std::chrono::milliseconds deadline = std::chrono::seconds(30);  // then the process group is killed
};

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal
  bool timed_out = false;
  // The output pipes had closed shortly after the process ended: nothing it left behind
  // holds them (a caller reading its output to the end would otherwise wait).
  bool out_closed = true;
  bool err_closed = true;
  std::string holders;  // when not closed: the processes that still hold them, one per line
  std::string out;
  std::string err;
};

ProcessResult RunProcess(const ProcessSpec& job);

// True when `program` is an executable file in one of the PATH folders.
bool OnPath(const std::string& program);

}  // namespace velmoran::testing
