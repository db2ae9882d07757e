// The interactive shell: ts3q with no command, on a terminal.
#pragma once

#include <string>
#include <vector>

#include "commands.h"

namespace ts3q {

// Reads commands with line editing, history and completion until end of input or "quit";
// every command runs on the session's one connection, so its login and `use` stay. Returns
// the exit status of the last command.
int RunShell(Session& session);

// A line cut into words as a POSIX shell would: blanks separate, quotes and backslashes keep.
// Raises UsageError for an open quote.
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace ts3q
