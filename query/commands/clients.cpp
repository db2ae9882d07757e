// Clients: the client list, information and actions on connected clients, and the client
// database.
#include "commands/fields.h"

namespace velmoran {

namespace {

// The option groups of "clientlist", one bit each, in the order their words go out.
constexpr unsigned kUid = 1u << 0, kAway = 1u << 1, kVoice = 1u << 2, kTimes = 1u << 3, kGroups = 1u << 4,
                   kInfo = 1u << 5, kIcon = 1u << 6, kCountry = 1u << 7, kIp = 1u << 8, kBadges = 1u << 9;

// The five fixed columns, then away, voice, uid, groups, info, times, icon, country, ip, badges:
// the order each row is read in.
constexpr auto kClientListColumns = detail::WithGroups(
    detail::ColumnsOf<TClientListResponse>(),
    {{"client_away", kAway}, {"client_flag_talking", kVoice}, {"client_unique_identifier", kUid},
     {"client_servergroups", kGroups}, {"client_version", kInfo}, {"client_idle_time", kTimes},
     {"client_icon_id", kIcon}, {"client_country", kCountry}, {"connection_client_ip", kIp},
     {"client_badges_overwolf", kBadges}});

}  // namespace

// Each true flag adds its option word to the line. The same flags also pick which columns FillRows
// fills, so columns that were not requested keep what the record held before.
void TVelmoranTS3::ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon,
                              bool country, bool ip, bool badges, TClientListResponse& response) {
  const auto reply = detail::Command(*this, "clientlist")
      .Option("uid", uid)
      .Option("away", away)
      .Option("voice", voice)
      .Option("times", times)
      .Option("groups", groups)
      .Option("info", info)
      .Option("icon", icon)
      .Option("country", country)
      .Option("ip", ip)
      .Option("badges", badges)
      .Get();
  // The flag order must match the bit order kUid through kBadges. For example, uid and groups on
  // with the rest off gives 1 | 16 = 17, so the fixed columns, client_unique_identifier, and the
  // columns from client_servergroups up to client_version are filled.
  const unsigned requested =
      detail::OptionBits({uid, away, voice, times, groups, info, icon, country, ip, badges});
  detail::FillRows(reply, response, kClientListColumns, requested);
}

using detail::Command;

namespace {

// The client ids go last, joined to the line by one blank (which stays when there are none).
void RunWithClientIds(TVelmoranTS3& c, Command& command, const std::vector<std::int64_t>& clids) {
  // JoinedList escapes each id and joins them, so ids {1, 2} after "clientmove cid=3" give
  // "clientmove cid=3 clid=1|clid=2". An empty list leaves only the trailing blank.
  command.Raw(" ").Raw(detail::JoinedList(c, "clid", clids)).Run();
}

}  // namespace

void TVelmoranTS3::ClientInfo(std::int64_t clid, TClientInfoResponse& response) {
  const auto reply = Command(*this, "clientinfo").Param("clid", clid).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ClientFind(const std::string& pattern, TClientFindResponse& response) {
  const auto reply = Command(*this, "clientfind").Param("pattern", pattern).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ClientEdit(std::int64_t clid, const std::string& name, const std::string& value) {
  // WithTarget formats the target through FormatParam, so "clientedit clid=7" reaches
  // ExecuteWithParam as one ready prefix.
  ExecuteWithParam(detail::WithTarget(*this, "clientedit", "clid", clid), name, value);
}

void TVelmoranTS3::ClientEdit(std::int64_t clid, const std::vector<std::string>& names,
                              const std::vector<std::string>& values) {
  ExecuteWithParams(detail::WithTarget(*this, "clientedit", "clid", clid), names, values);
}

// -count is added only when with_count is true. FillList then fills any single-object fields and
// the per-client columns.
void TVelmoranTS3::ClientDBList(std::int64_t start, std::int64_t duration, bool with_count,
                                TClientDBListResponse& response) {
  const auto reply =
      Command(*this, "clientdblist").Param("start", start).Param("duration", duration).Option("count", with_count).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ClientDBInfo(std::int64_t cldbid, TClientDBInfoResponse& response) {
  const auto reply = Command(*this, "clientdbinfo").Param("cldbid", cldbid).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ClientDBFind(const std::string& pattern, bool uid, TClientDBFindResponse& response) {
  const auto reply = Command(*this, "clientdbfind").Param("pattern", pattern).Option("uid", uid).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ClientDBEdit(std::int64_t cldbid, const std::string& name, const std::string& value) {
  // The single pair is wrapped in one-element vectors, so both forms run through the vector
  // overload.
  ClientDBEdit(cldbid, std::vector<std::string>{name}, std::vector<std::string>{value});
}

void TVelmoranTS3::ClientDBEdit(std::int64_t cldbid, const std::vector<std::string>& names,
                                const std::vector<std::string>& values) {
  ExecuteWithParams(detail::WithTarget(*this, "clientdbedit", "cldbid", cldbid), names, values);
}

void TVelmoranTS3::ClientDBDelete(std::int64_t cldbid) { Command(*this, "clientdbdelete").Param("cldbid", cldbid).Run(); }

void TVelmoranTS3::ClientGetIDs(const std::string& cluid, TClientGetIDsResponse& response) {
  const auto reply = Command(*this, "clientgetids").Param("cluid", cluid).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ClientGetDBIDFromUID(const std::string& cluid, TClientGetDBIDFromUIDResponse& response) {
  const auto reply = Command(*this, "clientgetdbidfromuid").Param("cluid", cluid).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ClientGetNameFromUID(const std::string& cluid, TClientGetNameFromUIDResponse& response) {
  const auto reply = Command(*this, "clientgetnamefromuid").Param("cluid", cluid).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ClientGetNameFromDBID(std::int64_t cldbid, TClientGetNameFromDBIDResponse& response) {
  const auto reply = Command(*this, "clientgetnamefromdbid").Param("cldbid", cldbid).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ClientSetServerQueryLogin(const std::string& client_login_name, std::string& client_login_password) {
  // The lock lasts until Text has read the generated password into the out parameter.
  const auto reply = Command(*this, "clientsetserverquerylogin").Param("client_login_name", client_login_name).Get();
  client_login_password = reply.Text("client_login_password");
}

void TVelmoranTS3::ClientUpdate(const std::string& name, const std::string& value) {
  // Unlike clientedit, no target is added: the prefix is only the bare word.
  ExecuteWithParam("clientupdate", name, value);
}

void TVelmoranTS3::ClientUpdate(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  ExecuteWithParams("clientupdate", names, values);
}

// The order is cid, then cpw, then ids. With cid 4, cpw "pw" and ids {9}, the line is "clientmove
// cid=4 cpw=pw clid=9".
void TVelmoranTS3::ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw) {
  Command move(*this, "clientmove");
  move.Param("cid", cid);
  // An empty password is left off instead of being sent as an empty value.
  if (!cpw.empty()) move.Param("cpw", cpw);
  RunWithClientIds(*this, move, clids);
}

void TVelmoranTS3::ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw) {
  ClientMove(std::vector<std::int64_t>{clid}, cid, cpw);
}

// reasonid is sent in decimal, and reasonmsg only when it is not empty; the ids go last, as in
// move.
void TVelmoranTS3::ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid,
                              const std::string& reasonmsg) {
  Command kick(*this, "clientkick");
  kick.Param("reasonid", reasonid);
  if (!reasonmsg.empty()) kick.Param("reasonmsg", reasonmsg);
  RunWithClientIds(*this, kick, clids);
}

void TVelmoranTS3::ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg) {
  ClientKick(std::vector<std::int64_t>{clid}, reasonid, reasonmsg);
}

void TVelmoranTS3::ClientPoke(std::int64_t clid, const std::string& msg) {
  // msg goes before clid on the line.
  Command(*this, "clientpoke").Param("msg", msg).Param("clid", clid).Run();
}

// The options forms call the Boolean forms through their virtual members, so that an override
// of a Boolean form serves both.

void TVelmoranTS3::ClientList(const TClientListOptions& options, TClientListResponse& response) {
  // The options fields must be passed in the Boolean parameter order. All of them are bool, so
  // swapping two would still compile.
  ClientList(options.uid, options.away, options.voice, options.times, options.groups, options.info, options.icon,
             options.country, options.ip, options.badges, response);
}

void TVelmoranTS3::ClientDBList(std::int64_t start, std::int64_t duration, const TClientDBListOptions& options,
                                TClientDBListResponse& response) {
  ClientDBList(start, duration, options.count, response);
}

void TVelmoranTS3::ClientDBFind(const std::string& pattern, const TClientDBFindOptions& options,
                                TClientDBFindResponse& response) {
  ClientDBFind(pattern, options.uid, response);
}

}  // namespace velmoran
