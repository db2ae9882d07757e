// Keeps a query connection alive, and reconnects when it is lost.
//
//   keep_alive [--interval SECONDS] [--duration SECONDS]
//              [--host H] [--port N] [--user NAME] [--password PW] [--sid N]
//
// Every interval it asks "whoami". SendKeepAlive would be lighter, but it waits for nothing,
// so a dead connection would go unnoticed; a command with a reply shows it at once.
//
// After a time-out the library closes the connection, and every later command on that object
// fails: a lost connection (TTimeoutError) or a failed connect (TSocketError) is followed by a
// new TVelmoranTS3, after a back-off of 1, 2, 4 ... up to 30 seconds. A refused command
// (TTS3Error, such as a wrong password) ends the program: trying again would not help.
//
// --duration makes it stop by itself (0, the default: run until killed). It exits 0 when it
// ends connected and 1 when it ends without a connection.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <velmoran/VelmoranTS3A.h>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUsage =
    "usage: keep_alive [--interval SECONDS] [--duration SECONDS]\n"
    "                  [--host H] [--port N] [--user NAME] [--password PW] [--sid N]\n"
    "  defaults: --interval 60 --duration 0 (until killed) --host 127.0.0.1 --port 10011\n"
    "            --user serveradmin --sid 1; logs in only with --password";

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

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt = {{"interval", "60"}, {"duration", "0"},       {"host", "127.0.0.1"},
                                            {"port", "10011"},  {"user", "serveradmin"}, {"password", ""},
                                            {"sid", "1"}};
  const bool parsed = ParseOptions(argc, argv, opt);
  const auto port = Number(opt["port"], 1, 65535);
  const auto sid = Number(opt["sid"], 1, INT64_MAX);
  const auto interval = Number(opt["interval"], 1, 86400);
  const auto duration = Number(opt["duration"], 0, 100LL * 365 * 86400);
  if (!parsed || !port || !sid || !interval || !duration) {
    std::cerr << kUsage << "\n";
    return 2;
  }
  const auto tcp_port = static_cast<std::uint16_t>(*port);
  std::cout << std::unitbuf;  // a log line as soon as it happens

  const Clock::time_point deadline =
      *duration > 0 ? Clock::now() + std::chrono::seconds(*duration) : Clock::time_point::max();
  // Sleeps until `until`, or until the deadline when that comes first.
  const auto sleep_until = [&](Clock::time_point until) { std::this_thread::sleep_until(std::min(until, deadline)); };

  std::unique_ptr<velmoran::TVelmoranTS3> ts3;
  std::chrono::seconds backoff{1};
  int keep_alives = 0, connects = 0;

  // Drops the broken connection and waits before the next attempt.
  const auto retry_later = [&](const std::string& why) {
    ts3.reset();
    std::cout << "keep_alive: " << why << "; retrying in " << backoff.count() << " s\n";
    sleep_until(Clock::now() + backoff);
    backoff = std::min(backoff * 2, std::chrono::seconds(30));
  };

  while (Clock::now() < deadline) {
    try {
      if (!ts3) {
        ts3 = std::make_unique<velmoran::TVelmoranTS3>(opt["host"], tcp_port, /*log_traffic=*/false);
        if (!opt["password"].empty()) ts3->Login(opt["user"], opt["password"]);
        ts3->Use(*sid, /*with_virtual=*/false);
        std::cout << "keep_alive: " << (connects++ ? "reconnected" : "connected") << " to " << opt["host"] << ":"
                  << tcp_port << "\n";
        backoff = std::chrono::seconds(1);
      }
      velmoran::TWhoAmIResponse me;
      ts3->WhoAmI(me);
      ++keep_alives;
      std::cout << "keep_alive: alive as " << me.client_nickname << " (client " << me.client_id
                << ") on virtual server " << me.virtualserver_id << "\n";
      sleep_until(Clock::now() + std::chrono::seconds(*interval));
    } catch (const velmoran::TTimeoutError&) {
      retry_later("no reply in time, or the connection was lost");
    } catch (const velmoran::TSocketError& e) {
      retry_later(e.what());
    } catch (const velmoran::TTS3Error& e) {
      std::cerr << "keep_alive: the server refused \"" << e.Error.command_name << "\": " << e.Error.msg << " (error "
                << e.Error.id << ")\n";
      return 1;
    } catch (const std::exception& e) {
      std::cerr << "keep_alive: " << e.what() << "\n";
      return 1;
    }
  }

  std::cout << "keep_alive: stopped after " << keep_alives << " keep-alives (connections made: " << connects << ")\n";
  if (!ts3) return 1;
  ts3->Quit();
  return 0;
}
