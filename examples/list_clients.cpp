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
#include <iostream>
#include <map>
#include <string>
#include <vector>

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
    ts3->ClientList({.uid = true, .groups = true}, clients);  // clientlist -uid -groups

    velmoran::TServerGroupListResponse groups;
    ts3->ServerGroupList(groups);
    std::map<std::int64_t, std::string> group_names;
    for (std::size_t i = 0; i < groups.sgid.size(); ++i) group_names[groups.sgid[i]] = groups.name[i];

    std::vector<std::vector<std::string>> table = {{"clid", "nickname", "unique identifier", "server groups"}};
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
        if (found != group_names.end())
          names += found->second;
        else
          names.append("#").append(std::to_string(sgid));  // appended: GCC 12 warns about "#" + a temporary
      }
      table.push_back({std::to_string(clients.clid[i]), clients.client_nickname[i],
                       clients.client_unique_identifier[i], names});
    }
    example::PrintTable(table);
    std::cout << clients.clid.size() - query_clients << " clients (query clients left out: " << query_clients << ")\n";
    ts3->Quit();
    return 0;
  } catch (const std::exception& e) {  // the server's refusal, a time-out, no connection, ...
    options.Report(e);
  }
  return 1;
}
