// Clients: the client list.
#include "fields.h"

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

// Sends "clientlist" with one option word for each true flag, then fills response from the reply's
// rows. With only uid and ip true the line is "clientlist -uid -ip", and the columns wanted are
// the five fixed ones plus those tagged kUid or kIp.
void TVelmoranTS3::ClientList(bool uid, bool away, bool voice, bool times, bool groups, bool info, bool icon,
                              bool country, bool ip, bool badges, TClientListResponse& response) {
  // Run must finish before FillRows, because FillRows is given the connection rather than a reply
  // and reads what this command left there.
  detail::Command(*this, "clientlist")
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
      .Run();
  // The flags are listed in the same order as kUid through kBadges are numbered, uid first and
  // badges last; changing the order of either list would pair columns with the wrong option.
  const unsigned requested =
      detail::OptionBits({uid, away, voice, times, groups, info, icon, country, ip, badges});
  // The table also carries settings for single columns, such as max_chars = 2 on client_country
  // and the overwolf mark on client_badges, and these go with it into FillRows.
  detail::FillRows(*this, response, kClientListColumns, requested);
}

}  // namespace velmoran

// Stubs, to be replaced.
namespace velmoran {

// Throws std::logic_error on every call; nothing is sent and response keeps whatever it held.
void TVelmoranTS3::ClientInfo(std::int64_t clid, TClientInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientFind(const std::string& pattern, TClientFindResponse& response) { throw std::logic_error("not implemented yet"); }
// Neither ClientEdit overload compares the lengths of names and values or checks a name before it
// throws std::logic_error.
void TVelmoranTS3::ClientEdit(std::int64_t clid, const std::string& name, const std::string& value) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientEdit(std::int64_t clid, const std::vector<std::string>& names, const std::vector<std::string>& values) { throw std::logic_error("not implemented yet"); }
// Throws whatever start, duration and with_count are; no range check runs first.
void TVelmoranTS3::ClientDBList(std::int64_t start, std::int64_t duration, bool with_count, TClientDBListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDBInfo(std::int64_t cldbid, TClientDBInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDBFind(const std::string& pattern, bool uid, TClientDBFindResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDBEdit(std::int64_t cldbid, const std::string& name, const std::string& value) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDBEdit(std::int64_t cldbid, const std::vector<std::string>& names, const std::vector<std::string>& values) { throw std::logic_error("not implemented yet"); }
// Throws std::logic_error, so no database entry is removed.
void TVelmoranTS3::ClientDBDelete(std::int64_t cldbid) { throw std::logic_error("not implemented yet"); }
// The four lookups by unique id or database id below each throw std::logic_error and leave their
// response untouched.
void TVelmoranTS3::ClientGetIDs(const std::string& cluid, TClientGetIDsResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientGetDBIDFromUID(const std::string& cluid, TClientGetDBIDFromUIDResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientGetNameFromUID(const std::string& cluid, TClientGetNameFromUIDResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientGetNameFromDBID(std::int64_t cldbid, TClientGetNameFromDBIDResponse& response) { throw std::logic_error("not implemented yet"); }
// client_login_password is an out-parameter, but the throw comes before any write, so it keeps the
// caller's value.
void TVelmoranTS3::ClientSetServerQueryLogin(const std::string& client_login_name, std::string& client_login_password) { throw std::logic_error("not implemented yet"); }
// Both ClientUpdate overloads throw std::logic_error without looking at their names or values.
void TVelmoranTS3::ClientUpdate(const std::string& name, const std::string& value) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientUpdate(const std::vector<std::string>& names, const std::vector<std::string>& values) { throw std::logic_error("not implemented yet"); }
// Both ClientMove overloads throw before clids or cpw is read, so an empty list fails the same way
// as a full one.
void TVelmoranTS3::ClientMove(const std::vector<std::int64_t>& clids, std::int64_t cid, const std::string& cpw) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientMove(std::int64_t clid, std::int64_t cid, const std::string& cpw) { throw std::logic_error("not implemented yet"); }
// Both ClientKick overloads throw std::logic_error; reasonid is not checked against any range
// first.
void TVelmoranTS3::ClientKick(const std::vector<std::int64_t>& clids, std::uint8_t reasonid, const std::string& reasonmsg) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientKick(std::int64_t clid, std::uint8_t reasonid, const std::string& reasonmsg) { throw std::logic_error("not implemented yet"); }
// Throws std::logic_error, so no poke message is sent.
void TVelmoranTS3::ClientPoke(std::int64_t clid, const std::string& msg) { throw std::logic_error("not implemented yet"); }

}  // namespace velmoran
