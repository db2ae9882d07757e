// Prints a virtual server's information and its connection counters.
//
//   server_info [connection options]
//
// The connection options are those of every example (options.h, --help lists them): --host,
// --port, --user, --password, --sid, and --ssh with its host-key options.
//
// "serverinfo" gives the server's settings and state, "serverrequestconnectioninfo" its
// traffic since start. A key the server does not send reads as -1 (numbers) or empty (texts),
// which is printed as "-".
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include <velmoran/VelmoranTS3A.h>
#include "options.h"

namespace {

// -1 is what a missing key reads as.
std::string Count(std::int64_t value) { return value < 0 ? "-" : std::to_string(value); }

std::string Duration(std::int64_t seconds) {
  if (seconds < 0) return "-";
  return std::to_string(seconds / 86400) + "d " + std::to_string(seconds / 3600 % 24) + "h " +
         std::to_string(seconds / 60 % 60) + "m " + std::to_string(seconds % 60) + "s";
}

void Row(const std::string& label, const std::string& value) {
  std::cout << "  " << std::left << std::setw(28) << label << (value.empty() ? "-" : value) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  example::TOptions options("server_info", "Prints a virtual server's information and its connection counters.");
  options.Parse(argc, argv);

  try {
    const auto ts3 = options.Connect();
    ts3->Use(options.sid, /*with_virtual=*/false);

    velmoran::TServerInfoResponse info;
    ts3->ServerInfo(info);
    velmoran::TServerRequestConnectionInfoResponse traffic;
    ts3->ServerRequestConnectionInfo(traffic);

    std::cout << "Virtual server " << info.virtualserver_id << "\n";
    Row("name", info.virtualserver_name);
    Row("status", info.virtualserver_status);
    Row("version", info.virtualserver_version + " on " + info.virtualserver_platform);
    Row("voice port", std::to_string(info.virtualserver_port));
    Row("uptime", Duration(info.virtualserver_uptime));
    Row("clients online", Count(info.virtualserver_clientsonline) + " of " + Count(info.virtualserver_maxclients) +
                              " (query clients: " + Count(info.virtualserver_queryclientsonline) + ")");
    Row("channels", Count(info.virtualserver_channelsonline));
    Row("password protected", info.virtualserver_flag_password == 1 ? "yes" : "no");

    std::cout << "Connection counters\n";
    Row("connected time", Count(traffic.connection_connected_time));  // as the server counts it
    Row("packets sent / received",
        Count(traffic.connection_packets_sent_total) + " / " + Count(traffic.connection_packets_received_total));
    Row("bytes sent / received",
        Count(traffic.connection_bytes_sent_total) + " / " + Count(traffic.connection_bytes_received_total));
    Row("bandwidth out, last s/min", Count(traffic.connection_bandwidth_sent_last_second_total) + " / " +
                                         Count(traffic.connection_bandwidth_sent_last_minute_total));
    Row("bandwidth in, last s/min", Count(traffic.connection_bandwidth_received_last_second_total) + " / " +
                                        Count(traffic.connection_bandwidth_received_last_minute_total));
    Row("file transfer out / in", Count(traffic.connection_filetransfer_bytes_sent_total) + " / " +
                                      Count(traffic.connection_filetransfer_bytes_received_total));
    std::ostringstream quality;
    quality << std::fixed << std::setprecision(4) << traffic.connection_packetloss_total << " packet loss, "
            << std::setprecision(1) << traffic.connection_ping << " ms ping";
    Row("quality", quality.str());
    ts3->Quit();
    return 0;
  } catch (const std::exception& e) {  // the server's refusal, a time-out, no connection, ...
    options.Report(e);
  }
  return 1;
}
