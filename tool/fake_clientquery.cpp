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
#include "fake_query_server.h"
#include <velmoran/text.h>

namespace {

using velmoran::testing::ErrorReply;
using velmoran::testing::FakeQueryServer;
using velmoran::testing::FakeReply;

struct Client {
  std::string nickname;
  std::string uid;
};

struct Settings {
  std::uint16_t port = 25639;
  std::string apikey = "DEMO-4KEY-7Q2P-9XWR-3M8T-L5NC";
  std::vector<Client> clients = {
      {"Alice", "Yd9ZxH3u+Qk7bLw0T1cGfRmAaSo="},
      {"Bob der Baumeister", "p/4Ew8n2KqVh+zJ0uXcD6tLr1aM="},
      {"Chlo\xC3\xAB", "0Kf/3mRt9s+Wq2yUe7bNx4vHcJg="},
  };
  bool once = false;
  bool help = false;
};

const char kUsage[] =
    "Usage: ts3-fake-clientquery [--port N] [--apikey KEY] [--uids UID,UID,...] [--once]\n"
    "\n"
    "Serves a simulated TS3 desktop client query port on 127.0.0.1: it greets like the\n"
    "desktop client, accepts \"auth apikey=KEY\" with the given key only, answers\n"
    "\"clientlist\" (with -uid) once authenticated, and closes on \"quit\". Other commands\n"
    "get \"command not found\". Prints \"listening on 127.0.0.1:PORT\" when ready.\n"
    "\n"
    "  --port N        port to listen on (default 25639)\n"
    "  --apikey KEY    the API key to accept (default DEMO-4KEY-7Q2P-9XWR-3M8T-L5NC)\n"
    "  --uids A,B,...  the unique identifiers of the listed clients (default: three samples;\n"
    "                  an empty list gives no clients)\n"
    "  --once          exit when the first client has disconnected\n"
    "  --help          show this text\n";

const char kGreeting[] =
    "TS3 Client\n\r"
    "Welcome to the TeamSpeak 3 ClientQuery interface, type \"help\" for a list of commands and "
    "\"help <command>\" for information on a specific command.\n\r"
    "selected schandlerid=1\n\r";

std::vector<Client> ClientsWithUids(std::string_view list) {
  std::vector<Client> clients;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    clients.push_back({"Client" + std::to_string(clients.size() + 1), std::string(list.substr(0, comma))});
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return clients;
}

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
      settings.port = velmoran::tool::ParsePort(std::string(value()));
    } else {
      throw std::invalid_argument("unknown option '" + std::string(arg) + "'");
    }
  }
  return settings;
}

bool HasOption(std::string_view line, std::string_view option) {
  for (std::size_t at = line.find(option); at != std::string_view::npos; at = line.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    if (at > 0 && line[at - 1] == ' ' && (end == line.size() || line[end] == ' ')) return true;
  }
  return false;
}

std::string ClientRows(const std::vector<Client>& clients, bool with_uid) {
  std::string rows;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (i > 0) rows += '|';
    rows += "clid=" + std::to_string(i + 1) + " cid=1 client_database_id=" + std::to_string(i + 2) +
            " client_nickname=" + velmoran::Escape(clients[i].nickname) + " client_type=0";
    if (with_uid) rows += " client_unique_identifier=" + velmoran::Escape(clients[i].uid);
  }
  return rows;
}

// Answers like the desktop client, per connection: nothing but "auth" before the key is given.
class ClientQuery {
 public:
  ClientQuery(const Settings& settings, const FakeQueryServer& server) : settings_(settings), server_(server) {}

  FakeReply Answer(const std::string& line) {
    if (const int connection = server_.Connections(); connection != connection_) {
      connection_ = connection;
      authenticated_ = false;
    }
    const std::string word = line.substr(0, line.find(' '));
    if (line.empty()) {
      FakeReply keep_alive;
      keep_alive.no_reply = true;
      return keep_alive;
    }
    if (word == "quit") {
      FakeReply bye = velmoran::testing::OkReply();
      bye.close_after = true;
      return bye;
    }
    if (word == "auth") {
      authenticated_ = velmoran::GetStringFrom("apikey", line) == settings_.apikey;
      return authenticated_ ? velmoran::testing::OkReply() : ErrorReply(256, "invalid\\sapikey");
    }
    if (word == "clientlist") {
      if (!authenticated_) return ErrorReply(1796, "currently\\snot\\spossible");
      if (settings_.clients.empty()) return velmoran::testing::OkReply();
      return velmoran::testing::DataReply(ClientRows(settings_.clients, HasOption(line, "-uid")));
    }
    return ErrorReply(256, "command\\snot\\sfound");
  }

 private:
  const Settings& settings_;
  const FakeQueryServer& server_;
  int connection_ = 0;
  bool authenticated_ = false;
};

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
    options.greeting = kGreeting;
    options.port = settings.port;
    FakeQueryServer server(options);
    ClientQuery client_query(settings, server);
    server.SetHandler([&client_query](const std::string& line) { return client_query.Answer(line); });

    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    for (;;) {
      const timespec tick{0, 100'000'000};
      if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
      if (settings.once && server.WaitForDisconnect(std::chrono::milliseconds(0))) break;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ts3-fake-clientquery: %s\n", error.what());
    return 1;
  }
  return 0;
}
