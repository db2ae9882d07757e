// Bans a client by unique identifier, then lists the bans of the virtual server.
//
//   ban_by_uid --uid UID [--time SECONDS] [--reason TEXT] [connection options]
//
// The connection options are those of every example (options.h, --help lists them): --host,
// --port, --user, --password, --sid, and --ssh with its host-key options.
//
// A ban by identifier holds whether or not the client is online; BanClient would ban a
// connected client by its client id instead.
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <string>

#include <velmoran/VelmoranTS3A.h>
#include "options.h"

int main(int argc, char** argv) {
  example::TOptions options("ban_by_uid",
                            "Bans a client by unique identifier, then lists the bans of the virtual server.");
  options.Text("uid", "UID", "the client's unique identifier", "", /*required=*/true)
      .Number("time", "SECONDS", "how long the ban holds; 0: no end", 600, 0, INT64_MAX)
      .Text("reason", "TEXT", "the reason shown to the client", "");
  options.Parse(argc, argv);
  const std::string uid = options.Get("uid");

  try {
    const auto ts3 = options.Connect();
    ts3->Use(options.sid, /*with_virtual=*/false);

    // Empty ip and name are left out of the command, so the rule matches the identifier only.
    std::int64_t banid = -1;
    ts3->BanAdd(/*ip=*/"", /*name=*/"", uid, options.GetNumber("time"), options.Get("reason"), banid);
    std::cout << "added ban " << banid << " for " << uid << "\n";

    // A server answers an empty list with error 1281; take that as "no rows".
    ts3->IgnoreEmptyResult = true;
    velmoran::TBanListResponse bans;
    ts3->BanList(bans);

    std::cout << std::left << std::setw(6) << "id" << std::setw(34) << "rule" << std::setw(12) << "duration"
              << std::setw(20) << "by"
              << "reason\n";
    for (std::size_t i = 0; i < bans.banid.size(); ++i) {
      std::string rule;
      if (!bans.ip[i].empty()) rule += "ip=" + bans.ip[i] + " ";
      if (!bans.name[i].empty()) rule += "name=" + bans.name[i] + " ";
      if (!bans.uid[i].empty()) rule += "uid=" + bans.uid[i];
      const std::string duration = bans.duration[i] == 0 ? "no end" : std::to_string(bans.duration[i]) + " s";
      std::cout << std::setw(6) << bans.banid[i] << std::setw(34) << rule << std::setw(12) << duration << std::setw(20)
                << bans.invokername[i] << bans.reason[i] << "\n";
    }
    ts3->Quit();
    return 0;
  } catch (const velmoran::TTS3Error& e) {
    std::cerr << "ban_by_uid: the server refused \"" << e.Error.command_name << "\": " << e.Error.msg << " (error "
              << e.Error.id << ")";
    if (!e.Error.failed_permission.empty()) std::cerr << ", missing permission " << e.Error.failed_permission;
    std::cerr << "\n";
  } catch (const velmoran::TTimeoutError&) {
    std::cerr << "ban_by_uid: no reply from " << options.Where() << " in time, or the connection was lost\n";
  } catch (const velmoran::TSocketError& e) {
    std::cerr << "ban_by_uid: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ban_by_uid: " << e.what() << "\n";
  }
  return 1;
}
