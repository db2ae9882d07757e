// Keeps a query connection alive, and reconnects when it is lost.
//
//   keep_alive [--interval SECONDS] [--duration SECONDS] [connection options]
//
// The connection options are those of every example (options.h, --help lists them): --host,
// --port, --user, --password, --sid, and --ssh with its host-key options.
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
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <velmoran/VelmoranTS3A.h>
#include "options.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  example::TOptions options("keep_alive", "Keeps a query connection alive, and reconnects when it is lost.");
  options.Number("interval", "SECONDS", "time between two keep-alives", 60, 1, 86400)
      .Number("duration", "SECONDS", "stop after this long; 0: run until killed", 0, 0, 100LL * 365 * 86400);
  options.Parse(argc, argv);
  const std::chrono::seconds interval(options.GetNumber("interval"));
  const std::chrono::seconds duration(options.GetNumber("duration"));
  std::cout << std::unitbuf;  // a log line as soon as it happens

  const Clock::time_point deadline = duration.count() > 0 ? Clock::now() + duration : Clock::time_point::max();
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
        ts3 = options.Connect();
        ts3->Use(options.sid, /*with_virtual=*/false);
        std::cout << "keep_alive: " << (connects++ ? "reconnected" : "connected") << " to " << options.Where() << "\n";
        backoff = std::chrono::seconds(1);
      }
      velmoran::TWhoAmIResponse me;
      ts3->WhoAmI(me);
      ++keep_alives;
      std::cout << "keep_alive: alive as " << me.client_nickname << " (client " << me.client_id
                << ") on virtual server " << me.virtualserver_id << "\n";
      sleep_until(Clock::now() + interval);
    } catch (const velmoran::TTimeoutError& e) {
      retry_later(e.Describe() + ": the connection was lost");
    } catch (const velmoran::TSocketError& e) {
      retry_later(e.what());
    } catch (const std::exception& e) {  // the server's refusal among others
      options.Report(e);
      return 1;
    }
  }

  std::cout << "keep_alive: stopped after " << keep_alives << " keep-alives (connections made: " << connects << ")\n";
  if (!ts3) return 1;
  ts3->Quit();
  return 0;
}
