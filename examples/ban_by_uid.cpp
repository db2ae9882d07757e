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
#include <iostream>
#include <string>
#include <utility>
#include <vector>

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

    std::vector<std::vector<std::string>> table = {{"id", "rule", "duration", "by", "reason"}};
    for (std::size_t i = 0; i < bans.banid.size(); ++i) {
      std::string rule;
      const std::pair<const char*, const std::string&> parts[] = {
          {"ip", bans.ip[i]}, {"name", bans.name[i]}, {"uid", bans.uid[i]}};
      for (const auto& [key, value] : parts)
        if (!value.empty()) rule.append(rule.empty() ? "" : " ").append(key).append("=").append(value);
      const std::string duration = bans.duration[i] == 0 ? "no end" : std::to_string(bans.duration[i]) + " s";
      table.push_back({std::to_string(bans.banid[i]), rule, duration, bans.invokername[i], bans.reason[i]});
    }
    example::PrintTable(table);
    ts3->Quit();
    return 0;
  } catch (const std::exception& e) {  // the server's refusal, a time-out, no connection, ...
    options.Report(e);
  }
  return 1;
}
