// Bans a client by unique identifier, then lists the bans of the virtual server.
//
//   ban_by_uid --uid UID [--time SECONDS] [--reason TEXT]
//              [--host H] [--port N] [--user NAME] [--password PW] [--sid N]
//
// A ban by identifier holds whether or not the client is online; BanClient would ban a
// connected client by its client id instead.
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
    "usage: ban_by_uid --uid UID [--time SECONDS] [--reason TEXT]\n"
    "                  [--host H] [--port N] [--user NAME] [--password PW] [--sid N]\n"
    "  defaults: --time 600 (0: no end) --host 127.0.0.1 --port 10011 --user serveradmin --sid 1;\n"
    "  logs in only with --password";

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
  std::map<std::string, std::string> opt = {{"uid", ""},           {"time", "600"},   {"reason", ""},
                                            {"host", "127.0.0.1"}, {"port", "10011"}, {"user", "serveradmin"},
                                            {"password", ""},      {"sid", "1"}};
  const bool parsed = ParseOptions(argc, argv, opt);
  const auto port = Number(opt["port"], 1, 65535);
  const auto sid = Number(opt["sid"], 1, INT64_MAX);
  const auto time = Number(opt["time"], 0, INT64_MAX);
  if (!parsed || !port || !sid || !time || opt["uid"].empty()) {
    std::cerr << kUsage << "\n";
    return 2;
  }

  try {
    velmoran::TVelmoranTS3 ts3(opt["host"], static_cast<std::uint16_t>(*port), /*log_traffic=*/false);
    if (!opt["password"].empty()) ts3.Login(opt["user"], opt["password"]);
    ts3.Use(*sid, /*with_virtual=*/false);

    // Empty ip and name are left out of the command, so the rule matches the identifier only.
    std::int64_t banid = -1;
    ts3.BanAdd(/*ip=*/"", /*name=*/"", opt["uid"], *time, opt["reason"], banid);
    std::cout << "added ban " << banid << " for " << opt["uid"] << "\n";

    // A server answers an empty list with error 1281; take that as "no rows".
    ts3.IgnoreEmptyResult = true;
    velmoran::TBanListResponse bans;
    ts3.BanList(bans);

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
    ts3.Quit();
    return 0;
  } catch (const velmoran::TTS3Error& e) {
    std::cerr << "ban_by_uid: the server refused \"" << e.Error.command_name << "\": " << e.Error.msg << " (error "
              << e.Error.id << ")";
    if (!e.Error.failed_permission.empty()) std::cerr << ", missing permission " << e.Error.failed_permission;
    std::cerr << "\n";
  } catch (const velmoran::TTimeoutError&) {
    std::cerr << "ban_by_uid: no reply from " << opt["host"] << " in time, or the connection was lost\n";
  } catch (const velmoran::TSocketError& e) {
    std::cerr << "ban_by_uid: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ban_by_uid: " << e.what() << "\n";
  }
  return 1;
}
