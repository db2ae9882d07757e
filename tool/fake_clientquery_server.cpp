/*
 * Builds the simulated query port's replies. The constructor installs Answer as the server's line
 * handler, and Tick, run from the owner's thread, pushes talk notifications. Both lock mutex_
 * because they share the connection's authentication, its event registration and the talk
 * schedule. A change in the server's connection count clears authentication and registration, so
 * each new connection has to send auth again.
 */
#include "fake_clientquery.h"

#include <string_view>

#include <velmoran/text.h>

namespace velmoran::tool {

namespace {

using testing::ErrorReply;
using testing::FakeReply;

// Matches only a whole word that follows a space. "clientlist -uid" matches, but "clientlist
// -uidx" does not, and neither does "-uid" at the very start.
bool HasOption(std::string_view line, std::string_view option) {
  for (std::size_t at = line.find(option); at != std::string_view::npos; at = line.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    if (at > 0 && line[at - 1] == ' ' && (end == line.size() || line[end] == ' ')) return true;
  }
  return false;
}

// Rows are joined by '|'. clid counts from 1, client_database_id is one higher, and names and
// identifiers go through Escape.
std::string ClientRows(const std::vector<FakeClient>& clients, bool with_uid) {
  std::string rows;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (i > 0) rows += '|';
    rows += "clid=" + std::to_string(i + 1) + " cid=1 client_database_id=" + std::to_string(i + 2) +
            " client_nickname=" + velmoran::Escape(clients[i].nickname) + " client_type=0";
    if (with_uid) rows += " client_unique_identifier=" + velmoran::Escape(clients[i].uid);
  }
  return rows;
}

}  // namespace

FakeClientQuery::FakeClientQuery(FakeClientQuerySettings settings, testing::FakeQueryServer& server)
    : settings_(std::move(settings)), server_(server) {
  server_.SetHandler([this](const std::string& line) { return Answer(line); });
}

FakeReply FakeClientQuery::Answer(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (const int connection = server_.Connections(); connection != connection_) {
    connection_ = connection;
    authenticated_ = registered_ = false;
  }
  const std::string word = line.substr(0, line.find(' '));
  if (line.empty()) {
    FakeReply keep_alive;
    keep_alive.no_reply = true;
    return keep_alive;
  }
  if (word == "quit") {
    FakeReply bye = testing::OkReply();
    bye.close_after = true;
    return bye;
  }
  if (word == "auth") {
    // A wrong key also revokes an earlier successful auth on the same connection.
    authenticated_ = GetStringFrom("apikey", line) == settings_.apikey;
    return authenticated_ ? testing::OkReply() : ErrorReply(256, "invalid\\sapikey");
  }
  // Only these three commands need auth. quit, auth and unknown commands are answered either way.
  if (!authenticated_ && (word == "clientlist" || word == "clientnotifyregister" || word == "clientnotifyunregister"))
    return ErrorReply(1796, "currently\\snot\\spossible");
  if (word == "clientlist") {
    if (settings_.clients.empty()) return testing::OkReply();
    return testing::DataReply(ClientRows(settings_.clients, HasOption(line, "-uid")));
  }
  if (word == "clientnotifyregister") {
    const std::string event = GetStringFrom("event", line);
    if (GetInt64From("schandlerid", line) != 1) return ErrorReply(1794, "invalid\\sschandlerid");
    // Other event names get ok but register nothing.
    if (event == "any" || event == "talkstatuschange") registered_ = true;
    return testing::OkReply();
  }
  if (word == "clientnotifyunregister") {
    registered_ = false;
    return testing::OkReply();
  }
  return ErrorReply(256, "command\\snot\\sfound");
}

void FakeClientQuery::Tick(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!registered_ || settings_.clients.empty() || settings_.talk_interval.count() <= 0 || now < next_talk_) return;
  next_talk_ = now + settings_.talk_interval;
  // Each client in turn starts talking, then stops.
  const std::size_t client = (talks_ / 2) % settings_.clients.size();
  const bool talking = talks_ % 2 == 0;
  ++talks_;
  server_.Push("notifytalkstatuschange schandlerid=1 status=" + std::string(talking ? "1" : "0") +
               " isreceivedwhisper=0 clid=" + std::to_string(client + 1) + "\n\r");
}

}  // namespace velmoran::tool
