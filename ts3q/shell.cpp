/*
 * Runs the interactive shell: editline reads each line, history is kept under the XDG state
 * directory, and completion is offered. Every non-blank line runs inside Guarded on the one
 * Session. The line is split into words and tried as a builtin; otherwise a fresh CLI11 parser
 * either runs the chosen command's action or passes the leftover words to RunRaw. The completion
 * state is a file-level global because editline's completion callbacks receive no user pointer.
 */
#include "shell.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

// clang-format off
#include <stdio.h>  // editline's readline.h needs FILE first
#include <editline/readline.h>
// clang-format on

#include "run.h"
#include "settings.h"

namespace ts3q {

namespace {

// Offered by completion only for the first word of a line, and handled by RunBuiltin rather than
// by the CLI11 parser.
const std::vector<std::string> kBuiltins = {"help", "quit", "exit", "use", "login", "format"};

// What completion offers, filled for each line before it is read.
struct Completion {
  // Set by RunShell before the first readline; Complete reads it for each completion.
  CLI::App* app = nullptr;
  std::vector<std::string> candidates;
  // Cursor into candidates kept between calls to NextMatch.
  std::size_t next = 0;
};
Completion completion;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string HistoryPath() {
  std::string base = Env("XDG_STATE_HOME");
  if (base.empty() || base.front() != '/') base = Env("HOME") + "/.local/state";
  return base + "/ts3q/history";
}

// The search starts at index 1, so the leading '/' of an absolute path does not give an empty
// name. "/h/u/.local/state/ts3q/history" creates /h, /h/u, and so on up to .../ts3q; mkdir's
// result is not checked, so directories that already exist pass.
void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// Generator for rl_completion_matches: state 0 marks the first call and restarts the scan; each
// call returns the next candidate that starts with text, as a strdup copy that editline frees, and
// nullptr ends the list.
char* NextMatch(const char* text, int state) {
  if (state == 0) completion.next = 0;
  while (completion.next < completion.candidates.size()) {
    const std::string& c = completion.candidates[completion.next++];
    if (c.compare(0, std::strlen(text), text) == 0) return ::strdup(c.c_str());
  }
  return nullptr;
}

char** Complete(const char* text, int start, int /*end*/) {
  // Only the words before the one being completed are split; a split error such as an open quote
  // leaves words empty, so the first-word candidates are offered.
  const std::string before(rl_line_buffer, static_cast<std::size_t>(start));
  std::vector<std::string> words;
  try {
    words = SplitWords(before);
  } catch (const UsageError&) {
  }
  completion.candidates = Completions(*completion.app, words);
  if (words.empty()) completion.candidates.insert(completion.candidates.end(), kBuiltins.begin(), kBuiltins.end());
  std::sort(completion.candidates.begin(), completion.candidates.end());
  // Stops editline from falling back to completing file names.
  rl_attempted_completion_over = 1;
  // A word completed whole is followed by a blank, but a key ("name=") by its value at once.
  for (std::string& c : completion.candidates)
    if (c.back() != '=') c += ' ';
  // No character is appended, since the candidates already carry their own trailing blank.
  rl_completion_append_character = '\0';
  return rl_completion_matches(text, NextMatch);
}

std::string ReadHidden(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios old {};
  // Echo is turned off only when standard input is a terminal; TCSAFLUSH also discards input typed
  // ahead of the prompt.
  const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  // Ends the prompt line, because the Enter key was not echoed.
  std::fputc('\n', stderr);
  return line;
}

void ShellHelp(CLI::App& app) {
  std::cout << "Commands (each takes --help):\n";
  for (const CLI::App* sub : app.get_subcommands({}))
    std::printf("  %-14s %s\n", sub->get_name().c_str(), sub->get_description().c_str());
  std::cout << "  use SID | use --port PORT   select a virtual server\n"
               "  login NAME                  log in (asks for the password)\n"
               "  format table|json|csv|raw   how replies are shown\n"
               "  quit                        leave (so does Ctrl-D)\n"
               "Any other line is sent as a query command: name key=value ... -option\n";
}

// The shell's own commands; false when the line is none of them.
bool RunBuiltin(Session& s, const std::vector<std::string>& words, CLI::App& app, bool& quit) {
  // words is never empty here: RunShell skips lines of only blanks and tabs, and any other
  // character starts a word.
  const std::string& name = words.front();
  if (name == "quit" || name == "exit") {
    quit = true;
  } else if (name == "help") {
    ShellHelp(app);
  } else if (name == "use") {
    if (words.size() == 3 && words[1] == "--port")
      s.ts3->UseByPort(static_cast<std::uint16_t>(std::stoul(words[2])), false);
    else if (words.size() == 2)
      s.ts3->Use(std::stoll(words[1]), false);
    else
      throw UsageError("use SID, or use --port PORT");
  } else if (name == "login") {
    if (words.size() != 2) throw UsageError("login NAME (the password is asked for)");
    s.ts3->Login(words[1], ReadHidden("password: "));
  } else if (name == "format") {
    // Built once, on the first "format" command.
    static const std::map<std::string, Format> formats = {
        {"table", Format::kTable}, {"json", Format::kJson}, {"csv", Format::kCsv}, {"raw", Format::kRaw}};
    if (words.size() != 2 || !formats.count(words[1])) throw UsageError("format table|json|csv|raw");
    s.format = formats.at(words[1]);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) word += line[++i];
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote) throw UsageError("a quote is not closed");
  if (in_word) words.push_back(word);
  return words;
}

int RunShell(Session& s) {
  CLI::App app{"ts3q shell", "ts3q"};
  // The shell's own app only feeds help and completion, so the format it parses into is never
  // read.
  Format unused = Format::kTable;
  AddFormatFlags(app, unused);
  Actions actions;
  AddCommands(app, actions);
  completion.app = &app;

  const std::string history = HistoryPath();
  MakeParents(history);
  using_history();
  // At most 1000 entries are kept; a history file that does not exist yet only leaves the history
  // empty.
  stifle_history(1000);
  read_history(history.c_str());
  rl_readline_name = "ts3q";
  rl_attempted_completion_function = Complete;

  int status = kOk;
  for (bool quit = false; !quit;) {
    char* raw = readline("ts3q> ");
    // readline returns null at end of input (Ctrl-D); the newline ends the prompt line before
    // leaving.
    if (!raw) {
      std::fputc('\n', stdout);
      break;
    }
    const std::string line = raw;
    // readline hands over a malloc'd buffer, freed once it has been copied.
    std::free(raw);
    // Blank lines are neither stored in history nor run, and they leave status unchanged.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    add_history(line.c_str());
    status = Guarded([&] {
      std::vector<std::string> words = SplitWords(line);
      if (RunBuiltin(s, words, app, quit)) return;
      // A fresh parser for each line: no option of an earlier line stays set.
      CLI::App parser{"ts3q", "ts3q"};
      // --json and the like hold for this line only.
      const Format before = s.format;
      // The destructor restores the format even when parsing or the action throws, so a flag such
      // as --json given on one line does not carry over to the next.
      struct Restore {
        Session& s;
        Format format;
        ~Restore() { s.format = format; }
      } restore{s, before};
      AddFormatFlags(parser, s.format);
      parser.fallthrough();
      Actions line_actions;
      AddCommands(parser, line_actions);
      parser.prefix_command();  // after the commands: theirs stay strict
      words = NormaliseOptionWords(words, parser);
      // CLI11's parse of a vector takes the arguments in reverse order, as it consumes them from
      // the back.
      std::reverse(words.begin(), words.end());
      try {
        parser.parse(words);
      } catch (const CLI::CallForHelp& e) {
        // parser.exit prints the help; returning afterwards means no action runs and the line
        // counts as kOk.
        parser.exit(e);
        return;
      }
      const Action action = ChosenAction(parser, line_actions);
      // A chosen command with leftover words is a usage error; without a chosen command, those
      // words form the raw query that RunRaw sends.
      if (action && !parser.remaining().empty())
        throw UsageError("unexpected words after the command: " + parser.remaining().front() + " ...");
      if (action)
        action(s);
      else
        RunRaw(s, parser.remaining());
    });
    // Flushed so that the output appears before the next prompt.
    std::cout.flush();
  }
  // History is written only when the loop ends, then made readable by its owner alone.
  write_history(history.c_str());
  ::chmod(history.c_str(), 0600);
  // The status of the last line that ran; Ctrl-D and blank lines leave it as it was.
  return status;
}

}  // namespace ts3q
