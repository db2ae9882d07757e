// Lists the clients of a virtual server with the names of their server groups.
//
//   list_clients [--host H] [--port N] [--user NAME] [--password PW] [--sid N]
//
// Logs in (when a password is given), selects the virtual server, asks for the client list
// with the "groups" and "uid" columns, and maps group ids to names with the server group
// list. Query clients (such as this program) are left out of the table.
#include <charconv>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <velmoran/VelmoranTS3A.h>

namespace {

const char* const kUsage =
    "usage: list_clients [--host H] [--port N] [--user NAME] [--password PW] [--sid N]\n"
    "  defaults: --host 127.0.0.1 --port 10011 --user serveradmin --sid 1; logs in only with --password";

// "--name value" pairs over the defaults; false for anything else.
bool ParseOptions(int argc, char** argv, std::map<std::string, std::string>& options) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || !options.contains(name.substr(2)) || i + 1 >= argc) return false;
    options[name.substr(2)] = argv[i + 1];
  }
  return true;
}

// The whole of `text` as a number within [min, max], or nothing.
std::optional<std::int64_t> Number(const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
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

  try {
    // Connects before it returns (TSocketError when it cannot).
    velmoran::TVelmoranTS3 ts3(opt["host"], static_cast<std::uint16_t>(*port), /*log_traffic=*/false);
    if (!opt["password"].empty()) ts3.Login(opt["user"], opt["password"]);
    ts3.Use(*sid, /*with_virtual=*/false);

    velmoran::TClientListResponse clients;
    ts3.ClientList(/*uid=*/true, /*away=*/false, /*voice=*/false, /*times=*/false, /*groups=*/true,
                   /*info=*/false, /*icon=*/false, /*country=*/false, /*ip=*/false, /*badges=*/false, clients);

    velmoran::TServerGroupListResponse groups;
    ts3.ServerGroupList(groups);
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
    ts3.Quit();
    return 0;
  } catch (const velmoran::TTS3Error& e) {
    // The record says more than the (German) message: which command, which error, which right.
    std::cerr << "list_clients: the server refused \"" << e.Error.command_name << "\": " << e.Error.msg << " (error "
              << e.Error.id << ")";
    if (!e.Error.failed_permission.empty()) std::cerr << ", missing permission " << e.Error.failed_permission;
    std::cerr << "\n";
  } catch (const velmoran::TTimeoutError&) {
    std::cerr << "list_clients: no reply from " << opt["host"] << " in time, or the connection was lost\n";
  } catch (const velmoran::TSocketError& e) {
    std::cerr << "list_clients: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "list_clients: " << e.what() << "\n";
  }
  return 1;
}
