// Lists the clients of a virtual server with the names of their server groups.
//
//   list_clients [connection options]
//
// The connection options are those of every example (options.h, --help lists them): --host,
// --port, --user, --password, --sid, and --ssh with its host-key options.
//
// Logs in (over SSH, or with a password on the plain port), selects the virtual server, asks
// for the client list with the "groups" and "uid" columns, and maps group ids to names with the
// server group list. Query clients (such as this program) are left out of the table.
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>

#include <velmoran/VelmoranTS3A.h>
#include "options.h"

int main(int argc, char** argv) {
  example::TOptions options("list_clients",
                            "Lists the clients of a virtual server with the names of their server groups.");
  options.Parse(argc, argv);

  try {
    // Connects before it returns (TSocketError when it cannot), and logs in.
    const auto ts3 = options.Connect();
    ts3->Use(options.sid, /*with_virtual=*/false);

    velmoran::TClientListResponse clients;
    ts3->ClientList(/*uid=*/true, /*away=*/false, /*voice=*/false, /*times=*/false, /*groups=*/true,
                   /*info=*/false, /*icon=*/false, /*country=*/false, /*ip=*/false, /*badges=*/false, clients);

    velmoran::TServerGroupListResponse groups;
    ts3->ServerGroupList(groups);
    std::map<std::int64_t, std::string> group_names;
    for (std::size_t i = 0; i < groups.sgid.size(); ++i) group_names[groups.sgid[i]] = groups.name[i];

    std::cout << std::left << std::setw(6) << "clid" << std::setw(24) << "nickname" << std::setw(30)
              << "unique identifier"
              << "server groups\n";
    std::size_t query_clients = 0;
    for (std::size_t i = 0; i < clients.clid.size(); ++i) {
      if (clients.client_type[i]) {  // true for a query client
        ++query_clients;
        continue;
      }
      std::string names;
      for (const std::int64_t sgid : clients.client_servergroups[i]) {
        if (!names.empty()) names += ", ";
        const auto found = group_names.find(sgid);
        names += found != group_names.end() ? found->second : "#" + std::to_string(sgid);
      }
      std::cout << std::setw(6) << clients.clid[i] << std::setw(24) << clients.client_nickname[i] << std::setw(30)
                << clients.client_unique_identifier[i] << names << "\n";
    }
    std::cout << clients.clid.size() - query_clients << " clients (query clients left out: " << query_clients << ")\n";
    ts3->Quit();
    return 0;
  } catch (const velmoran::TTS3Error& e) {
    // The record says more than the (German) message: which command, which error, which right.
    std::cerr << "list_clients: the server refused \"" << e.Error.command_name << "\": " << e.Error.msg << " (error "
              << e.Error.id << ")";
    if (!e.Error.failed_permission.empty()) std::cerr << ", missing permission " << e.Error.failed_permission;
    std::cerr << "\n";
  } catch (const velmoran::TTimeoutError&) {
    std::cerr << "list_clients: no reply from " << options.Where() << " in time, or the connection was lost\n";
  } catch (const velmoran::TSocketError& e) {
    std::cerr << "list_clients: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "list_clients: " << e.what() << "\n";
  }
  return 1;
}
