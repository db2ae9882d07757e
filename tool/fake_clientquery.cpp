// ts3-fake-clientquery: a simulated TS3 desktop client query port on loopback, so that
// ts3-copy-uids can be tried (and demonstrated) without a desktop client.
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "copy_uids.h"
#include "fake_clientquery.h"
#include "fake_query_server.h"
#include <velmoran/text.h>

namespace {

using velmoran::testing::FakeQueryServer;
using velmoran::tool::FakeClient;
using velmoran::tool::FakeClientQuery;

// The simulator's settings plus the two switches that only this program reads.
struct Settings : velmoran::tool::FakeClientQuerySettings {
  bool once = false;
  bool help = false;
};

const char kUsage[] =
    "Usage: ts3-fake-clientquery [--port N] [--apikey KEY] [--uids UID,UID,...] [--once]\n"
    "\n"
    "Serves a simulated TS3 desktop client query port on 127.0.0.1: it greets like the\n"
    "desktop client, accepts \"auth apikey=KEY\" with the given key only, answers\n"
    "\"clientlist\" (with -uid) once authenticated, and closes on \"quit\". After\n"
    "\"clientnotifyregister schandlerid=1 event=any\" (or talkstatuschange) a client starts or\n"
    "stops talking every second (notifytalkstatuschange). Other commands get \"command not\n"
    "found\". Prints \"listening on 127.0.0.1:PORT\" when ready.\n"
    "\n"
    "  --port N        port to listen on (default 25639)\n"
    "  --apikey KEY    the API key to accept (default DEMO-4KEY-7Q2P-9XWR-3M8T-L5NC)\n"
    "  --uids A,B,...  the unique identifiers of the listed clients (default: three samples;\n"
    "                  an empty list gives no clients)\n"
    "  --once          exit when the first client has disconnected\n"
    "  --help          show this text\n";

// Splits on every comma, so "a,,b" gives three clients, the second with an empty identifier. A
// trailing comma adds none: "a," gives one. Nicknames are numbered in order from Client1.
std::vector<FakeClient> ClientsWithUids(std::string_view list) {
  std::vector<FakeClient> clients;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    clients.push_back({"Client" + std::to_string(clients.size() + 1), std::string(list.substr(0, comma))});
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return clients;
}

// An option that takes a value consumes the next argument whatever it looks like, and a repeated
// option replaces the earlier value. --help does not end parsing, so a later bad option still
// fails.
Settings ParseSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 == argc) throw std::invalid_argument("option " + std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      settings.help = true;
    } else if (arg == "--once") {
      settings.once = true;
    } else if (arg == "--apikey") {
      settings.apikey = value();
    } else if (arg == "--uids") {
      settings.clients = ClientsWithUids(value());
    } else if (arg == "--port") {
      // ParsePort's TUsageError is a std::exception too, so a bad port also ends in exit status 2.
      settings.port = velmoran::tool::ParsePort(std::string(value()));
    } else {
      throw std::invalid_argument("unknown option '" + std::string(arg) + "'");
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = ParseSettings(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ts3-fake-clientquery: %s\nTry 'ts3-fake-clientquery --help'.\n", error.what());
    return 2;
  }
  if (settings.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Blocked before the server thread starts, so that only sigtimedwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    FakeQueryServer::Options options;
    options.greeting = FakeClientQuery::kGreeting;
    options.port = settings.port;
    FakeQueryServer server(options);
    FakeClientQuery client_query(settings, server);

    // Printed only after the server has been constructed, and flushed at once. When stdout is a
    // pipe it is fully buffered, so a caller waiting for this line would otherwise wait for the
    // buffer.
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    for (;;) {
      // Each pass waits at most 100 ms for a stop signal. A timeout returns -1 and the loop goes
      // on, so Tick runs about ten times a second and a notification is at most one wait late.
      const timespec tick{0, 100'000'000};
      if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
      client_query.Tick(std::chrono::steady_clock::now());
      // With --once the server is polled with a zero wait, which ends the loop once the first
      // client has gone.
      if (settings.once && server.WaitForDisconnect(std::chrono::milliseconds(0))) break;
    }
  } catch (const std::exception& error) {
    // Exit status 1 covers a server that could not be set up or failed while serving. A stop
    // signal or --once ends with 0.
    std::fprintf(stderr, "ts3-fake-clientquery: %s\n", error.what());
    return 1;
  }
  return 0;
}
