// Clients: the client list, information and actions on connected clients, and the client
// database.
#include "commands/fields.h"

namespace velmoran {

namespace {

// The option groups of "clientlist", one bit each, in the order their words go out.
constexpr unsigned kUid = 1u << 0, kAway = 1u << 1, kVoice = 1u << 2, kTimes = 1u << 3, kGroups = 1u << 4,
                   kInfo = 1u << 5, kIcon = 1u << 6, kCountry = 1u << 7, kIp = 1u << 8, kBadges = 1u << 9;

using CL = TClientListResponse;
// In the order each row is read: the five fixed columns, then away, voice, uid, groups,
// info, times, icon, country, ip, badges.
const detail::Column<CL> kClientListColumns[] = {
    {"clid", &CL::clid},
    {"cid", &CL::cid},
    {"client_database_id", &CL::client_database_id},
    {"client_nickname", &CL::client_nickname},
    {"client_type", &CL::client_type},
    {"client_away", &CL::client_away, kAway},
    {"client_away_message", &CL::client_away_message, kAway},
    {"client_flag_talking", &CL::client_flag_talking, kVoice},
    {"client_input_muted", &CL::client_input_muted, kVoice},
    {"client_output_muted", &CL::client_output_muted, kVoice},
    {"client_input_hardware", &CL::client_input_hardware, kVoice},
    {"client_output_hardware", &CL::client_output_hardware, kVoice},
    {"client_talk_power", &CL::client_talk_power, kVoice},
    {"client_is_talker", &CL::client_is_talker, kVoice},
    {"client_is_priority_speaker", &CL::client_is_priority_speaker, kVoice},
    {"client_is_recording", &CL::client_is_recording, kVoice},
    {"client_is_channel_commander", &CL::client_is_channel_commander, kVoice},
    {"client_unique_identifier", &CL::client_unique_identifier, kUid},
    {"client_servergroups", &CL::client_servergroups, kGroups},
    {"client_channel_group_id", &CL::client_channel_group_id, kGroups},
    {"client_channel_group_inherited_channel_id", &CL::client_channel_group_inherited_channel_id, kGroups},
    {"client_version", &CL::client_version, kInfo},
    {"client_platform", &CL::client_platform, kInfo},
    {"client_idle_time", &CL::client_idle_time, kTimes},
    {"client_created", &CL::client_created, kTimes},
    {"client_lastconnected", &CL::client_lastconnected, kTimes},
    {"client_icon_id", &CL::client_icon_id, kIcon},
    {"client_country", &CL::client_country, kCountry, {.max_chars = 2}},
    {"connection_client_ip", &CL::connection_client_ip, kIp},
    {"client_badges", &CL::client_badges_overwolf, kBadges, {.overwolf = true}},
};

}  // namespace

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
  const unsigned requested =
      detail::OptionBits({uid, away, voice, times, groups, info, icon, country, ip, badges});
  detail::FillRows(reply, response, kClientListColumns, requested);
}

using detail::Command;

namespace {

// The client ids go last, joined to the line by one blank (which stays when there are none).
void RunWithClientIds(TVelmoranTS3& c, Command& command, const std::vector<std::int64_t>& clids) {
  command.Raw(" ").Raw(detail::JoinedList(c, "clid", clids)).Run();
}

using CI = TClientInfoResponse;
const detail::Field<CI> kClientInfoFields[] = {
    {"cid", &CI::cid},
    {"client_idle_time", &CI::client_idle_time},
    {"client_unique_identifier", &CI::client_unique_identifier},
    {"client_nickname", &CI::client_nickname},
    {"client_version", &CI::client_version},
    {"client_platform", &CI::client_platform},
    {"client_input_muted", &CI::client_input_muted},
    {"client_output_muted", &CI::client_output_muted},
    {"client_outputonly_muted", &CI::client_outputonly_muted},
    {"client_input_hardware", &CI::client_input_hardware},
    {"client_output_hardware", &CI::client_output_hardware},
    {"client_default_channel", &CI::client_default_channel},
    {"client_meta_data", &CI::client_meta_data},
    {"client_is_recording", &CI::client_is_recording},
    {"client_version_sign", &CI::client_version_sign},
    {"client_security_hash", &CI::client_security_hash},
    {"client_login_name", &CI::client_login_name},
    {"client_database_id", &CI::client_database_id},
    {"client_channel_group_id", &CI::client_channel_group_id},
    {"client_servergroups", &CI::client_servergroups},
    {"client_created", &CI::client_created},
    {"client_lastconnected", &CI::client_lastconnected},
    {"client_totalconnections", &CI::client_totalconnections},
    {"client_away", &CI::client_away},
    {"client_away_message", &CI::client_away_message},
    {"client_type", &CI::client_type},
    {"client_flag_avatar", &CI::client_flag_avatar},
    {"client_talk_power", &CI::client_talk_power},
    {"client_talk_request", &CI::client_talk_request},
    {"client_talk_request_msg", &CI::client_talk_request_msg},
    {"client_description", &CI::client_description},
    {"client_is_talker", &CI::client_is_talker},
    {"client_month_bytes_uploaded", &CI::client_month_bytes_uploaded},
    {"client_month_bytes_downloaded", &CI::client_month_bytes_downloaded},
    {"client_total_bytes_uploaded", &CI::client_total_bytes_uploaded},
    {"client_total_bytes_downloaded", &CI::client_total_bytes_downloaded},
    {"client_is_priority_speaker", &CI::client_is_priority_speaker},
    {"client_unread_messages", &CI::client_unread_messages},
    {"client_nickname_phonetic", &CI::client_nickname_phonetic},
    {"client_needed_serverquery_view_power", &CI::client_needed_serverquery_view_power},
    {"client_default_token", &CI::client_default_token},
    {"client_icon_id", &CI::client_icon_id},
    {"client_is_channel_commander", &CI::client_is_channel_commander},
    {"client_country", &CI::client_country, {.max_chars = 2}},
    {"client_channel_group_inherited_channel_id", &CI::client_channel_group_inherited_channel_id},
    {"client_badges", &CI::client_badges_overwolf, {.overwolf = true}},
    {"client_base64HashClientUID", &CI::client_base64HashClientUID, {.max_chars = 40}},
    {"connection_filetransfer_bandwidth_sent", &CI::connection_filetransfer_bandwidth_sent},
    {"connection_filetransfer_bandwidth_received", &CI::connection_filetransfer_bandwidth_received},
    {"connection_packets_sent_total", &CI::connection_packets_sent_total},
    {"connection_bytes_sent_total", &CI::connection_bytes_sent_total},
    {"connection_packets_received_total", &CI::connection_packets_received_total},
    {"connection_bytes_received_total", &CI::connection_bytes_received_total},
    {"connection_bandwidth_sent_last_second_total", &CI::connection_bandwidth_sent_last_second_total},
    {"connection_bandwidth_sent_last_minute_total", &CI::connection_bandwidth_sent_last_minute_total},
    {"connection_bandwidth_received_last_second_total", &CI::connection_bandwidth_received_last_second_total},
    {"connection_bandwidth_received_last_minute_total", &CI::connection_bandwidth_received_last_minute_total},
    {"connection_connected_time", &CI::connection_connected_time},
    {"connection_client_ip", &CI::connection_client_ip},
};

using CF = TClientFindResponse;
const detail::Field<CF> kClientFindFields[] = {{"clid", &CF::clid}, {"client_nickname", &CF::client_nickname}};

using DL = TClientDBListResponse;
const detail::Column<DL> kClientDBListColumns[] = {
    {"cldbid", &DL::cldbid},
    {"client_unique_identifier", &DL::client_unique_identifier},
    {"client_nickname", &DL::client_nickname},
    {"client_created", &DL::client_created},
    {"client_lastconnected", &DL::client_lastconnected},
    {"client_totalconnections", &DL::client_totalconnections},
    {"client_description", &DL::client_description},
    {"client_lastip", &DL::client_lastip},
};

using DI = TClientDBInfoResponse;
const detail::Field<DI> kClientDBInfoFields[] = {
    {"client_unique_identifier", &DI::client_unique_identifier},
    {"client_nickname", &DI::client_nickname},
    {"client_database_id", &DI::client_database_id},
    {"client_created", &DI::client_created},
    {"client_lastconnected", &DI::client_lastconnected},
    {"client_totalconnections", &DI::client_totalconnections},
    {"client_description", &DI::client_description},
    {"client_month_bytes_uploaded", &DI::client_month_bytes_uploaded},
    {"client_month_bytes_downloaded", &DI::client_month_bytes_downloaded},
    {"client_total_bytes_uploaded", &DI::client_total_bytes_uploaded},
    {"client_total_bytes_downloaded", &DI::client_total_bytes_downloaded},
    {"client_icon_id", &DI::client_icon_id},
    {"client_base64HashClientUID", &DI::client_base64HashClientUID},
    {"client_lastip", &DI::client_lastip},
};

using DF = TClientDBFindResponse;
const detail::Column<DF> kClientDBFindColumns[] = {{"cldbid", &DF::cldbid}};

using GI = TClientGetIDsResponse;
const detail::Column<GI> kClientGetIDsColumns[] = {
    {"cluid", &GI::cluid}, {"cldbid", &GI::cldbid}, {"name", &GI::name}};

using GD = TClientGetDBIDFromUIDResponse;
const detail::Field<GD> kClientGetDBIDFromUIDFields[] = {{"cluid", &GD::cluid}, {"cldbid", &GD::cldbid}};

// The two name lookups answer with the same three keys.
template <class R>
constexpr detail::Field<R> kNameLookupFields[] = {{"cluid", &R::cluid}, {"cldbid", &R::cldbid}, {"name", &R::name}};

}  // namespace

void TVelmoranTS3::ClientInfo(std::int64_t clid, TClientInfoResponse& response) {
  const auto reply = Command(*this, "clientinfo").Param("clid", clid).Get();
  detail::FillRecord(reply, response, kClientInfoFields);
}

void TVelmoranTS3::ClientFind(const std::string& pattern, TClientFindResponse& response) {
  const auto reply = Command(*this, "clientfind").Param("pattern", pattern).Get();
  detail::FillRecord(reply, response, kClientFindFields);
}

void TVelmoranTS3::ClientEdit(std::int64_t clid, const std::string& name, const std::string& value) {
  ExecuteWithParam(detail::WithTarget(*this, "clientedit", "clid", clid), name, value);
}

void TVelmoranTS3::ClientEdit(std::int64_t clid, const std::vector<std::string>& names,
                              const std::vector<std::string>& values) {
  ExecuteWithParams(detail::WithTarget(*this, "clientedit", "clid", clid), names, values);
}

void TVelmoranTS3::ClientDBList(std::int64_t start, std::int64_t duration, bool with_count,
                                TClientDBListResponse& response) {
  const auto reply =
      Command(*this, "clientdblist").Param("start", start).Param("duration", duration).Option("count", with_count).Get();
  response.count = reply.Int("count");
  detail::FillRows(reply, response, kClientDBListColumns);
}

void TVelmoranTS3::ClientDBInfo(std::int64_t cldbid, TClientDBInfoResponse& response) {
  const auto reply = Command(*this, "clientdbinfo").Param("cldbid", cldbid).Get();
  detail::FillRecord(reply, response, kClientDBInfoFields);
}

void TVelmoranTS3::ClientDBFind(const std::string& pattern, bool uid, TClientDBFindResponse& response) {
  const auto reply = Command(*this, "clientdbfind").Param("pattern", pattern).Option("uid", uid).Get();
  detail::FillRows(reply, response, kClientDBFindColumns);
}

void TVelmoranTS3::ClientDBEdit(std::int64_t cldbid, const std::string& name, const std::string& value) {
  ClientDBEdit(cldbid, std::vector<std::string>{name}, std::vector<std::string>{value});
}

void TVelmoranTS3::ClientDBEdit(std::int64_t cldbid, const std::vector<std::string>& names,
                                const std::vector<std::string>& values) {
  ExecuteWithParams(detail::WithTarget(*this, "clientdbedit", "cldbid", cldbid), names, values);
}

void TVelmoranTS3::ClientDBDelete(std::int64_t cldbid) { Command(*this, "clientdbdelete").Param("cldbid", cldbid).Run(); }

void TVelmoranTS3::ClientGetIDs(const std::string& cluid, TClientGetIDsResponse& response) {
  const auto reply = Command(*this, "clientgetids").Param("cluid", cluid).Get();
  detail::FillRows(reply, response, kClientGetIDsColumns);
}

void TVelmoranTS3::ClientGetDBIDFromUID(const std::string& cluid, TClientGetDBIDFromUIDResponse& response) {
  const auto reply = Command(*this, "clientgetdbidfromuid").Param("cluid", cluid).Get();
  detail::FillRecord(reply, response, kClientGetDBIDFromUIDFields);
}

void TVelmoranTS3::ClientGetNameFromUID(const std::string& cluid, TClientGetNameFromUIDResponse& response) {
  const auto reply = Command(*this, "clientgetnamefromuid").Param("cluid", cluid).Get();
  detail::FillRecord(reply, response, kNameLookupFields<TClientGetNameFromUIDResponse>);
}

void TVelmoranTS3::ClientGetNameFromDBID(std::int64_t cldbid, TClientGetNameFromDBIDResponse& response) {
  const auto reply = Command(*this, "clientgetnamefromdbid").Param("cldbid", cldbid).Get();
  detail::FillRecord(reply, response, kNameLookupFields<TClientGetNameFromDBIDResponse>);
}

void TVelmoranTS3::ClientSetServerQueryLogin(const std::string& client_login_name, std::string& client_login_password) {
  const auto reply = Command(*this, "clientsetserverquerylogin").Param("client_login_name", client_login_name).Get();
  client_login_password = reply.Text("client_login_password");
}

void TVelmoranTS3::ClientUpdate(const std::string& name, const std::string& value) {
  ExecuteWithParam("clientupdate", name, value);
}

void TVelmoranTS3::ClientUpdate(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  ExecuteWithParams("clientupdate", names, values);
}

void TVelmoranTS3::ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw) {
  Command move(*this, "clientmove");
  move.Param("cid", cid);
  if (!cpw.empty()) move.Param("cpw", cpw);
  RunWithClientIds(*this, move, clids);
}

void TVelmoranTS3::ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw) {
  ClientMove(std::vector<std::int64_t>{clid}, cid, cpw);
}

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
  Command(*this, "clientpoke").Param("msg", msg).Param("clid", clid).Run();
}

// The options forms call the Boolean forms through their virtual members, so that an override
// of a Boolean form serves both.

void TVelmoranTS3::ClientList(const TClientListOptions& options, TClientListResponse& response) {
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
