/// @file flood.h
/// @brief The server's flood protection, seen from the client.
///
/// A server counts the commands of each query connection and refuses them ("client is
/// flooding", error 524) past its limit: `serverinstance_serverquery_flood_commands` commands
/// within `serverinstance_serverquery_flood_time` seconds (InstanceInfo reads both), and a
/// client that keeps flooding may be banned. A client that sends bursts keeps under the limit
/// with a rate of its own, and may wait and try once more when refused.
#pragma once

#include <chrono>

namespace velmoran {

/// How a connection keeps under the server's flood limit (TVelmoranTS3::Flood,
/// TDrivenOptions::flood). Off by default.
struct TFloodPolicy {
  /// Command lines sent at most within `window`; the next waits its turn. 0: no limit. Set it
  /// a little under the server's limit, which its instance reports.
  int commands = 0;
  std::chrono::milliseconds window{3000};
  /// On a "flooding" refusal (error 524), wait as long as the refusal asks ("please wait N
  /// seconds" in its extra message; one `window` when it names no time) and send the command
  /// once more. The second refusal is the caller's.
  bool retry = false;
};

}  // namespace velmoran
