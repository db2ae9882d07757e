// A bot: greets every client that enters the server with a private message, answers "!uids"
// written in its channel's chat with the unique identifiers of that channel's clients, and
// carries on after the server restarts.
//
//   bot [connection options]     (options.h; --help lists them)
//
// One thread waits for events and handles each in turn; the handler's commands run on the same
// object. The object reconnects by itself when the connection is lost (EnableReconnect): it
// logs in again, selects the virtual server and registers the same events, then hands out a
// mark (TNotification::reconnected) before the events of the new connection. Ctrl+C (SIGINT)
// or SIGTERM stops it; it exits 0 then, and 1 when it could not start or had to give up.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include <velmoran/VelmoranTS3A.h>
#include "options.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void Stop(int) { g_stop = 1; }

// The unique identifiers of the voice clients in the channel where `clid` is.
std::string ChannelUids(velmoran::TVelmoranTS3& ts3, std::int64_t clid) {
  velmoran::TClientListResponse clients;
  ts3.ClientList({.uid = true}, clients);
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
    ts3.SendTextMessage(kTextClient, entered.clid, "Welcome, " + entered.client_nickname + "!");
    std::cout << "bot: greeted " << entered.client_nickname << " (client " << entered.clid << ")\n";
  }
  for (const TTextMessageEvent& text : EventRows<TTextMessageEvent>(n)) {
    if (text.targetmode != kTextChannel || text.msg != "!uids") continue;
    const std::string uids = ChannelUids(ts3, text.invokerid);
    ts3.SendTextMessage(kTextChannel, 0, "Unique identifiers here: " + uids);
    std::cout << "bot: told " << text.invokername << " the identifiers: " << uids << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  example::TOptions options("bot", "Greets each client that enters and answers \"!uids\" in channel chat.");
  options.Parse(argc, argv);
  std::cout << std::unitbuf;
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);

  try {
    const auto connection = options.Connect();  // logged in
    velmoran::TVelmoranTS3& ts3 = *connection;
    ts3.Use(options.sid, /*with_virtual=*/false);
    // How to come back after a restart: the same steps as above.
    const velmoran::TReconnectPolicy again = options.ReconnectPolicy(options.sid);
    ts3.EnableReconnect(again);
    ts3.ServerNotifyRegister(velmoran::TServerEvent::kServer);
    ts3.ServerNotifyRegister(velmoran::TServerEvent::kTextChannel);
    std::cout << "bot: listening on virtual server " << options.sid << "\n";

    while (!g_stop) {
      const std::optional<velmoran::TNotification> n = ts3.WaitForEvent(std::chrono::milliseconds(500));
      if (!n) continue;
      try {
        Handle(ts3, *n);
      } catch (const velmoran::TTS3Error& e) {  // one refused answer is no reason to stop
        std::cout << "bot: " << e.Describe() << "\n";
      } catch (const velmoran::TTimeoutError& e) {  // lost meanwhile: waiting reconnects
        std::cout << "bot: " << e.Describe() << "\n";
      }
    }
    std::cout << "bot: stopped (reconnections: " << ts3.Reconnects() << ")\n";
    ts3.Quit();
    return 0;
  } catch (const std::exception& e) {
    options.Report(e);
  }
  return 1;
}
