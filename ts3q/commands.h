// The subcommands of ts3q, shared by the one-shot command line and the interactive shell.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <velmoran/VelmoranTS3A.h>

#include "output.h"

namespace ts3q {

// One connection and how its replies are shown.
struct Session {
  std::unique_ptr<velmoran::TVelmoranTS3> ts3;
  Format format = Format::kTable;
  std::size_t width = 0;  // terminal width to cut tables to; 0: none
  bool progress = false;  // show a progress bar for file transfers (standard error is a terminal)
  int timeout_ms = 10000;  // the read time-out, set again after a snapshot command resets it
};

using Action = std::function<void(Session&)>;

// The actions of the subcommands added by AddCommands, by the subcommand that runs them.
using Actions = std::map<const CLI::App*, Action>;

// Adds every typed subcommand to `app`; what each runs goes to `actions`.
void AddCommands(CLI::App& app, Actions& actions);

// The action of the subcommand the parsed `app` names (the deepest one given), or nothing.
Action ChosenAction(const CLI::App& app, const Actions& actions);

// Runs a query command given as words: the command's name, then key=value pairs (values
// escaped here) and -option words as they stand. Prints the reply.
void RunRaw(Session& session, const std::vector<std::string>& words);

// Shows a record or a reply's rows in the session's format.
void Show(Session& session, const Table& table);

// The query commands the library sends, by name.
std::vector<std::string> QueryCommandNames();
// The parameter keys ("key=") and option words ("-word") of query command `name`; empty for a
// command the library does not send.
std::vector<std::string> QueryCommandWords(std::string_view name);

// What may follow `words` (the words before the one being completed): command names first,
// then a typed command's subcommands and options, or a query command's keys and option words.
// Words in front that are options of `app` (and their values) are passed over.
std::vector<std::string> Completions(CLI::App& app, const std::vector<std::string>& words);

// Adds --table, --json, --csv and --raw to `app`, setting `format`.
void AddFormatFlags(CLI::App& app, Format& format);

// Single-dash long words after a typed subcommand ("-uid", as the query spells its options)
// become "--uid"; a raw command's words stay as they are.
std::vector<std::string> NormaliseOptionWords(const std::vector<std::string>& args, CLI::App& app);

}  // namespace ts3q
