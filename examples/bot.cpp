// A bot: greets every client that enters the server with a private message, answers "!uids"
// written in its channel's chat with the unique identifiers of that channel's clients, and
// carries on after the server restarts.
//
//   bot [--host H] [--port N] [--user NAME] [--password PW] [--sid N]
//
// One thread waits for events and handles each in turn; the handler's commands run on the same
// object. The object reconnects by itself when the connection is lost (EnableReconnect): it
// logs in again, selects the virtual server and registers the same events, then hands out a
// mark (TNotification::reconnected) before the events of the new connection. Ctrl+C (SIGINT)
// or SIGTERM stops it; it exits 0 then, and 1 when it could not start or had to give up.
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <velmoran/VelmoranTS3A.h>

namespace {

const char* const kUsage =
    "usage: bot [--host H] [--port N] [--user NAME] [--password PW] [--sid N]\n"
    "  defaults: --host 127.0.0.1 --port 10011 --user serveradmin --sid 1; logs in only with --password";

volatile std::sig_atomic_t g_stop = 0;
extern "C" void Stop(int) { g_stop = 1; }

bool ParseOptions(int argc, char** argv, std::map<std::string, std::string>& options) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || !options.contains(name.substr(2)) || i + 1 >= argc) return false;
    options[name.substr(2)] = argv[i + 1];
  }
  return true;
}

std::optional<std::int64_t> Number(const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

constexpr std::uint8_t kPrivate = 1, kChannel = 2;

// The unique identifiers of the voice clients in the channel where `clid` is.
std::string ChannelUids(velmoran::TVelmoranTS3& ts3, std::int64_t clid) {
  velmoran::TClientListResponse clients;
  ts3.ClientList(/*uid=*/true, false, false, false, false, false, false, false, false, false, clients);
  std::int64_t cid = -1;
  for (std::size_t i = 0; i < clients.clid.size(); ++i)
    if (clients.clid[i] == clid) cid = clients.cid[i];
  std::string uids;
  for (std::size_t i = 0; i < clients.clid.size(); ++i) {
    if (clients.cid[i] != cid || clients.client_type[i] != 0) continue;  // query clients are no one's business
    uids += (uids.empty() ? "" : ", ") + clients.client_unique_identifier[i];
  }
  return uids;
}

void Handle(velmoran::TVelmoranTS3& ts3, const velmoran::TNotification& n) {
  using namespace velmoran;
  if (n.reconnected) {
    std::cout << "bot: reconnected; events in between are lost\n";
    return;
  }
  for (const TClientEnterViewEvent& entered : EventRows<TClientEnterViewEvent>(n)) {
    if (entered.client_type != 0) continue;
    ts3.SendTextMessage(kPrivate, entered.clid, "Welcome, " + entered.client_nickname + "!");
    std::cout << "bot: greeted " << entered.client_nickname << " (client " << entered.clid << ")\n";
  }
  for (const TTextMessageEvent& text : EventRows<TTextMessageEvent>(n)) {
    if (text.targetmode != kChannel || text.msg != "!uids") continue;
    const std::string uids = ChannelUids(ts3, text.invokerid);
    ts3.SendTextMessage(kChannel, 0, "Unique identifiers here: " + uids);
    std::cout << "bot: told " << text.invokername << " the identifiers: " << uids << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt = {
      {"host", "127.0.0.1"}, {"port", "10011"}, {"user", "serveradmin"}, {"password", ""}, {"sid", "1"}};
  const bool parsed = ParseOptions(argc, argv, opt);
  const auto port = Number(opt["port"], 1, 65535);
  const auto sid = Number(opt["sid"], 1, INT64_MAX);
  if (!parsed || !port || !sid) {
    std::cerr << kUsage << "\n";
    return 2;
  }
  std::cout << std::unitbuf;
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);

  try {
    velmoran::TVelmoranTS3 ts3(opt["host"], static_cast<std::uint16_t>(*port), /*log_traffic=*/false);
    velmoran::TReconnectPolicy again;  // how to come back after a restart: the same steps as below
    if (!opt["password"].empty()) {
      ts3.Login(opt["user"], opt["password"]);
      again.login_name = opt["user"];
      again.login_password = opt["password"];
    }
    ts3.Use(*sid, /*with_virtual=*/false);
    again.sid = *sid;
    ts3.EnableReconnect(again);
    ts3.ServerNotifyRegister(velmoran::TServerEvent::kServer);
    ts3.ServerNotifyRegister(velmoran::TServerEvent::kTextChannel);
    std::cout << "bot: listening on virtual server " << *sid << "\n";

    while (!g_stop) {
      const std::optional<velmoran::TNotification> n = ts3.WaitForEvent(std::chrono::milliseconds(500));
      if (!n) continue;
      try {
        Handle(ts3, *n);
      } catch (const velmoran::TTS3Error& e) {  // one refused answer is no reason to stop
        std::cout << "bot: the server refused \"" << e.Error.command_name << "\": " << e.Error.msg << "\n";
      } catch (const velmoran::TTimeoutError& e) {  // lost meanwhile: waiting reconnects
        std::cout << "bot: " << e.Describe() << "\n";
      }
    }
    std::cout << "bot: stopped (reconnections: " << ts3.Reconnects() << ")\n";
    ts3.Quit();
    return 0;
  } catch (const velmoran::TTS3Error& e) {
    std::cerr << "bot: the server refused \"" << e.Error.command_name << "\": " << e.Error.msg << " (error "
              << e.Error.id << ")\n";
  } catch (const velmoran::TTimeoutError& e) {
    std::cerr << "bot: " << e.Describe() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "bot: " << e.what() << "\n";
  }
  return 1;
}
