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

void CopyUids(const Options& options) {
  velmoran::TVelmoranTS3 connection(options.host, options.port, false);
  const std::string apikey = ReadIniString(SettingsFilePath(), "General", "api_key");
  connection.Auth(apikey);
  velmoran::TClientListResponse clients;
  connection.ClientList(true, false, false, false, false, false, false, false, false, false, clients);

  if (options.print) {
    std::string lines;
    for (const auto& uid : clients.client_unique_identifier) lines += uid + std::string(kLineBreak);
    WriteStdout(lines);
  } else {
    SetClipboardText(JoinIdentifiers(clients.client_unique_identifier));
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
    std::fprintf(stderr, "ts3-copy-uids: %s\nTry 'ts3-copy-uids --help'.\n", error.what());
    return 2;
  }
  if (options.help) {
    WriteStdout(UsageText(SettingsFilePath()));
    return 0;
  }

  try {
    CopyUids(options);
  } catch (const std::exception& error) {
    WriteStdout(FailureLine(error) + std::string(kLineBreak));
  } catch (...) {
    WriteStdout("unknown exception" + std::string(kLineBreak));
  }
  return 0;
}
