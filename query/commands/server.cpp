// Server instance and virtual servers: instance settings, the virtual server list and
// lifecycle, "serverinfo" in its four forms, settings, temporary passwords, snapshots,
// text messages and the server log.
#include <array>
#include <exception>
#include <stdexcept>

#include "commands/fields.h"

namespace velmoran {

namespace {

using detail::Command;

// Sends a command without parameters and fills R from its reply.
template <class R>
void RunAndFill(TVelmoranTS3& c, const char* word, R& response) {
  const auto reply = Command(c, word).Get();
  detail::FillRecord(reply, response);
}

// ---- List records ----

// ServerList: the columns beyond the first three need the long form; the unique identifier
// needs the uid option as well.
constexpr unsigned kLongForm = 1u << 0, kWithUid = 1u << 1;

constexpr auto kServerListColumns =
    detail::WithGroups(detail::ColumnsOf<TServerListResponse>(),
                       {{"virtualserver_clientsonline", kLongForm}, {"virtualserver_unique_identifier", kWithUid}});

// ---- Snapshots ----

constexpr std::int32_t kDefaultTimeout = 5000;

// A snapshot command may read with its own time-out (SnapshotTimeout, 0: none), which bounds
// each read as SetTimeout's does. Afterwards the read time-out is 5000 ms, as it always was
// after a snapshot command, however the command ended.
template <class F>
void WithSnapshotTimeout(TVelmoranTS3& c, bool use_snapshot_timeout, F run) {
  const auto lock = c.Lock();  // no other thread's command runs with the snapshot's time-out
  if (use_snapshot_timeout) c.SetTimeout(c.SnapshotTimeout);
  try {
    run();
  } catch (...) {
    c.SetTimeout(kDefaultTimeout);
    throw;
  }
  c.SetTimeout(kDefaultTimeout);
}

}  // namespace

// ---- Server instance ----

void TVelmoranTS3::HostInfo(THostInfoResponse& response) { RunAndFill(*this, "hostinfo", response); }

void TVelmoranTS3::InstanceInfo(TInstanceInfoResponse& response) { RunAndFill(*this, "instanceinfo", response); }

void TVelmoranTS3::InstanceEdit(const std::string& name, const std::string& value) {
  ExecuteWithParam("instanceedit", name, value);
}

void TVelmoranTS3::InstanceEdit(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  ExecuteWithParams("instanceedit", names, values);
}

void TVelmoranTS3::BindingList(TBindingListResponse& response) {
  const auto reply = Command(*this, "bindinglist").Get();
  detail::FillList(reply, response);
}

// ---- Virtual server list and lifecycle ----

void TVelmoranTS3::ServerList(bool uid, bool all, bool short_, bool onlyoffline, TServerListResponse& response) {
  const auto reply = Command(*this, "serverlist")
      .Option("uid", uid)
      .Option("all", all)
      .Option("short", short_)
      .Option("onlyoffline", onlyoffline)
      .Get();
  detail::FillRows(reply, response, kServerListColumns, detail::OptionBits({!short_, !short_ && uid}));
}

void TVelmoranTS3::ServerIDGetByPort(std::uint16_t virtualserver_port, TServerIDGetByPortResponse& response) {
  const auto reply =
      Command(*this, "serveridgetbyport").Param("virtualserver_port", virtualserver_port).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ServerDelete(std::int32_t sid) { Command(*this, "serverdelete").Param("sid", sid).Run(); }

void TVelmoranTS3::ServerCreate(const std::vector<std::string>& names, const std::vector<std::string>& values,
                                TServerCreateResponse& response) {
  const auto reply = Command(*this, "servercreate").Properties(names, values).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ServerStart(std::int32_t sid) { Command(*this, "serverstart").Param("sid", sid).Run(); }

void TVelmoranTS3::ServerStop(std::int32_t sid) { Command(*this, "serverstop").Param("sid", sid).Run(); }

void TVelmoranTS3::ServerProcessStop() { Command(*this, "serverprocessstop").Run(); }

// ---- Virtual server information ----

void TVelmoranTS3::ServerInfo(TServerInfoResponse& response) { RunAndFill(*this, "serverinfo", response); }

void TVelmoranTS3::ServerInfoKickBan(TServerInfoKickBanResponse& response) {
  RunAndFill(*this, "serverinfo", response);
}

void TVelmoranTS3::ServerInfoCommandStop(TServerInfoCommandStopResponse& response) {
  RunAndFill(*this, "serverinfo", response);
}

void TVelmoranTS3::ServerInfoCommandBlock(TServerInfoCommandBlockResponse& response) {
  RunAndFill(*this, "serverinfo", response);
}

// ---- Virtual server settings, temporary passwords, snapshots ----

void TVelmoranTS3::ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response) {
  RunAndFill(*this, "serverrequestconnectioninfo", response);
}

void TVelmoranTS3::ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration,
                                         std::int64_t tcid, const std::string& tcpw) {
  Command command(*this, "servertemppasswordadd");
  command.Param("pw", pw).Param("desc", desc).Param("duration", duration).Param("tcid", tcid);
  if (!tcpw.empty()) command.Param("tcpw", tcpw);
  command.Run();
}

void TVelmoranTS3::ServerTempPasswordDel(const std::string& pw) {
  Command(*this, "servertemppassworddel").Param("pw", pw).Run();
}

void TVelmoranTS3::ServerTempPasswordList(TServerTempPasswordListResponse& response) {
  const auto reply = Command(*this, "servertemppasswordlist").Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ServerEdit(const std::string& name, const std::string& value) {
  ExecuteWithParam("serveredit", name, value);
}

void TVelmoranTS3::ServerEdit(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  ExecuteWithParams("serveredit", names, values);
}

void TVelmoranTS3::ServerSnapshotCreate(bool use_snapshot_timeout, std::string& snapshot) {
  WithSnapshotTimeout(*this, use_snapshot_timeout, [&] {
    const auto reply = Command(*this, "serversnapshotcreate").Get();
    snapshot = reply.DataLine();  // still escaped: it goes back as it came
  });
}

void TVelmoranTS3::ServerSnapshotDeploy(const std::string& snapshot, bool use_snapshot_timeout,
                                        TServerSnapshotDeployResponse& response) {
  // Sent as it stands, so a line break would end the command and start another.
  if (detail::HasLineBreak(snapshot))
    throw std::invalid_argument("ServerSnapshotDeploy: the snapshot must not contain CR or LF");
  WithSnapshotTimeout(*this, use_snapshot_timeout, [&] {
    const auto reply = Command(*this, "serversnapshotdeploy ").Raw(snapshot).Get();
    detail::FillRecord(reply, response);
  });
}

// ---- Text messages and server log ----

void TVelmoranTS3::SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg) {
  Command(*this, "sendtextmessage").Param("targetmode", targetmode).Param("target", target).Param("msg", msg).Run();
}

void TVelmoranTS3::LogView(std::uint16_t limitcount, TLogViewResponse& response) {
  LogView(limitcount, '\0', -1, response);
}

void TVelmoranTS3::LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp,
                           TLogViewResponse& response) {
  Command command(*this, "logview");
  command.Param("limitcount", limitcount);
  if (timestamp >= 0) command.Param("comparator", std::string_view(&comparator, 1)).Param("timestamp", timestamp);
  const auto reply = command.Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::LogView301(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos,
                              TLogView301Response& response) {
  const auto reply = Command(*this, "logview")
                         .Param("lines", lines)
                         .Flag("reverse", reverse)
                         .Flag("instance", instance)
                         .Param("begin_pos", begin_pos)
                         .Get();
  // Position and size come from the whole line, before it is cut into rows.
  detail::FillList(reply, response);
}

void TVelmoranTS3::LogAdd(std::uint8_t loglevel, const std::string& logmsg) {
  Command(*this, "logadd").Param("loglevel", loglevel).Param("logmsg", logmsg).Run();
}

void TVelmoranTS3::GM(const std::string& msg) { Command(*this, "gm").Param("msg", msg).Run(); }

// Through the virtual Boolean form: an override of it serves this one too.
void TVelmoranTS3::ServerList(const TServerListOptions& options, TServerListResponse& response) {
  ServerList(options.uid, options.all, options.short_, options.onlyoffline, response);
}

}  // namespace velmoran
