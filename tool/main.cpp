// ts3-copy-uids: puts the unique identifiers of all clients on the server that the TS3
// desktop client is connected to on the clipboard, one per line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "copy_uids.h"
#include "platform.h"

namespace {

using namespace velmoran::tool;

// `note` gets a line to print after the failure when "auth" is refused without a key.
void CopyUids(const Options& options, std::string& note) {
  velmoran::TVelmoranTS3 connection(options.host, options.port, false);
  const std::string path = SettingsFilePath();
  const IniLookup apikey = ReadIniString(path, kSettingsSection, kApiKeyName);
  try {
    connection.Auth(apikey.value);  // also without a key: the server's refusal is the error shown
  } catch (const velmoran::TTS3Error&) {
    note = MissingKeyNote(path, apikey);
    throw;
  }
  velmoran::TClientListResponse clients;
  connection.ClientList({.uid = true}, clients);  // clientlist -uid

  const std::vector<std::string>& uids = clients.client_unique_identifier;
  if (options.print) {
    if (!uids.empty()) WriteStdout(JoinIdentifiers(uids, kLineBreak) + std::string(kLineBreak));
  } else {
    SetClipboardText(JoinIdentifiers(uids));
  }
  // No "quit": the connection simply closes with the process.
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == kHoldClipboardArg) return HoldClipboard({args.begin() + 1, args.end()});

  Options options;
  try {
    options = ParseOptions(args);
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "ts3-copy-uids: %s\nTry 'ts3-copy-uids --help'.\n", ShowControls(error.what()).c_str());
    return 2;
  }
  if (options.help) {
    WriteStdout(UsageText(SettingsFilePath()));
    return 0;
  }

  std::string note;
  try {
    CopyUids(options, note);
  } catch (const std::exception& error) {
    // The query errors' messages are German (and the time-out's always the same): unless a note
    // says more, the line under them says what happened in English.
    if (const std::string english = velmoran::Describe(error); note.empty() && english != error.what())
      note = "(" + ShowControls(english) + ")";
    WriteStdout(FailureLine(error) + std::string(kLineBreak) + (note.empty() ? "" : note + std::string(kLineBreak)));
  } catch (...) {
    WriteStdout("unknown exception" + std::string(kLineBreak));
  }
  return 0;
}
