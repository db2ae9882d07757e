// A live table of the clients online on many virtual servers, kept by one thread: one query
// connection per virtual server, each a coroutine on the same Asio io_context, each reading
// the list once and then following it through the server's events (a client entered, left,
// moved). After a lost connection comes back (EnableReconnect), the events in between are
// gone, so the list is read anew. Prints each change as it comes and the table at the end:
// after --seconds, or on Ctrl+C.
//
//   watch_servers [--sids all|1,2,...] [--seconds N] [connection options]   (no --ssh)
//
// Needs the library's asynchronous connection (velmoran/async.h, on standalone Asio).
#include <velmoran/VelmoranTS3A.h>
#include <velmoran/async.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

namespace {

using velmoran::TAsyncConnection;
using velmoran::TVelmoranTS3;

struct Online {
  std::string nickname;
  std::int64_t cid = 0;
};
// Per virtual server, its voice clients by client id.
using Table = std::map<std::int64_t, std::map<std::int64_t, Online>>;

struct Watch {
  explicit Watch(const example::TOptions& o) : options(o) {}

  const example::TOptions& options;
  Table table;
  std::vector<std::shared_ptr<TAsyncConnection>> connections;
  std::function<void()> stop;  // ends the program's wait: prints the table, closes the connections
  bool stopping = false;
  int following = 0;
  int failures = 0;

  asio::awaitable<std::shared_ptr<TAsyncConnection>> Open() {
    auto c = co_await TAsyncConnection::Connect(options.host, options.port);
    if (!options.password.empty()) co_await c->Login(options.user, options.password);
    co_return c;
  }

  // The virtual servers that are online, from the server list.
  asio::awaitable<std::vector<std::int64_t>> OnlineServers() {
    auto c = co_await Open();
    const auto list = co_await c->Call([](TVelmoranTS3& q) {
      velmoran::TServerListResponse r;
      q.ServerList(velmoran::TServerListOptions{}, r);
      return r;
    });
    co_await c->Quit();
    std::vector<std::int64_t> sids;
    for (std::size_t i = 0; i < list.virtualserver_id.size(); ++i)
      if (list.virtualserver_status[i] == "online") sids.push_back(list.virtualserver_id[i]);
    co_return sids;
  }

  asio::awaitable<void> Reread(TAsyncConnection& c, std::int64_t sid, const char* why) {
    const auto clients = co_await c.Call([](TVelmoranTS3& q) {
      velmoran::TClientListResponse r;
      q.ClientList(velmoran::TClientListOptions{}, r);
      return r;
    });
    auto& online = table[sid];
    online.clear();
    for (std::size_t i = 0; i < clients.clid.size(); ++i)
      if (!clients.client_type[i]) online[clients.clid[i]] = {clients.client_nickname[i], clients.cid[i]};
    std::cout << "server " << sid << ": " << online.size() << " clients online (" << why << ")\n";
  }

  void Apply(std::int64_t sid, const velmoran::TNotification& n) {
    using namespace velmoran;
    auto& online = table[sid];
    for (const TClientEnterViewEvent& e : EventRows<TClientEnterViewEvent>(n)) {
      if (e.client_type != 0) continue;  // query clients are not counted
      online[e.clid] = {e.client_nickname, e.ctid};
      std::cout << "server " << sid << ": " << e.client_nickname << " (client " << e.clid << ") entered, "
                << online.size() << " online\n";
    }
    for (const TClientLeftViewEvent& e : EventRows<TClientLeftViewEvent>(n)) {
      const auto it = online.find(e.clid);
      if (it == online.end()) continue;
      std::cout << "server " << sid << ": " << it->second.nickname << " (client " << e.clid << ") left, "
                << online.size() - 1 << " online\n";
      online.erase(it);
    }
    for (const TClientMovedEvent& e : EventRows<TClientMovedEvent>(n))
      if (const auto it = online.find(e.clid); it != online.end()) it->second.cid = e.ctid;
  }

  // One virtual server, on a connection of its own, until the program stops.
  asio::awaitable<void> Follow(std::int64_t sid) {
    co_await FollowUntilStopped(sid);
    if (--following == 0) stop();  // nothing left to watch
  }

  asio::awaitable<void> FollowUntilStopped(std::int64_t sid) {
    try {
      auto c = co_await Open();
      connections.push_back(c);
      if (stopping) c->Close();
      co_await c->Use(sid);
      // Registered before the list is read, so that no change falls in between; an event that
      // the list already shows changes nothing when applied again.
      co_await c->Register(velmoran::TServerEvent::kServer);
      c->EnableReconnect({});  // the same login, `use` and registration again, then a mark
      co_await Reread(*c, sid, "read");
      for (;;) {
        const velmoran::TNotification n = co_await c->NextEvent();
        if (!n.reconnected) {
          Apply(sid, n);
          continue;
        }
        try {
          co_await Reread(*c, sid, "read again after a reconnection");
        } catch (const velmoran::TTimeoutError&) {
          if (!c->IsOpen()) throw;  // lost again: the next mark reads it
        }
      }
    } catch (const velmoran::TTimeoutError& e) {
      if (stopping) co_return;  // closed by PrintAndClose
      ++failures;
      std::cerr << "watch_servers: server " << sid << ": " << e.Describe() << "\n";
    } catch (const std::exception& e) {
      ++failures;
      std::cerr << "watch_servers: server " << sid << ": " << velmoran::Describe(e) << "\n";
    }
  }

  void PrintAndClose() {
    if (stopping) return;
    stopping = true;
    std::vector<std::vector<std::string>> rows = {{"SERVER", "ONLINE", "CLIENTS"}};
    for (const auto& [sid, online] : table) {
      std::string names;
      for (const auto& [clid, client] : online) names += (names.empty() ? "" : ", ") + client.nickname;
      rows.push_back({std::to_string(sid), std::to_string(online.size()), names});
    }
    example::PrintTable(rows);
    for (const auto& c : connections) c->Close();
  }
};

// "all", or virtual server ids separated by commas; empty when it is neither.
std::vector<std::int64_t> ParseSids(const std::string& text, bool& all) {
  all = text == "all";
  std::vector<std::int64_t> sids;
  if (all) return sids;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::int64_t sid = 0;
    const auto [stop, ec] = std::from_chars(text.data() + start, text.data() + end, sid);
    if (ec != std::errc() || stop != text.data() + end || sid < 1) return {};
    sids.push_back(sid);
    start = end + 1;
  }
  return sids;
}

}  // namespace

int main(int argc, char** argv) {
  example::TOptions options("watch_servers",
                            "Keeps the clients online on many virtual servers up to date from their events, in one "
                            "thread.");
  options.Text("sids", "LIST", "the virtual servers: \"all\" (those online) or ids such as 1,2,5; --sid is not used",
               "all");
  options.Number("seconds", "N", "how long to watch", 60, 0, 86400);
  options.Parse(argc, argv);
  bool all = false;
  const std::vector<std::int64_t> given = ParseSids(options.Get("sids"), all);
  if (options.ssh || (!all && given.empty())) {
    std::cerr << "watch_servers: "
              << (options.ssh ? "--ssh is not for this example, which connects over plain TCP"
                              : "--sids takes \"all\" or ids such as 1,2,5")
              << "\n"
              << options.Usage();
    return 2;
  }
  std::cout << std::unitbuf;

  asio::io_context io;
  Watch watch(options);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer end(io, std::chrono::seconds(options.GetNumber("seconds")));
  const auto stop = [&] {
    signals.cancel();
    end.cancel();
    watch.PrintAndClose();
  };
  watch.stop = stop;
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) stop();
  });
  end.async_wait([&](const asio::error_code& ec) {
    if (!ec) stop();
  });

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<std::int64_t> sids = given;
        try {
          if (all) sids = co_await watch.OnlineServers();
        } catch (const std::exception& e) {
          options.Report(e);
          ++watch.failures;
          co_return stop();
        }
        if (sids.empty()) {
          std::cout << "no virtual server is online\n";
          co_return stop();
        }
        watch.following = static_cast<int>(sids.size());
        for (const std::int64_t sid : sids) asio::co_spawn(io, watch.Follow(sid), asio::detached);
      },
      asio::detached);
  io.run();
  return watch.failures == 0 ? 0 : 1;
}
