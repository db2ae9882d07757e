// Channels: listing, inspecting and finding them, and changing the channel tree.
#include "commands/fields.h"

namespace velmoran {

using detail::Command;

namespace {

// The option groups of "channellist", one bit each, in the order their words go out.
constexpr unsigned kTopic = 1u << 0, kFlags = 1u << 1, kVoice = 1u << 2, kLimits = 1u << 3, kIcon = 1u << 4,
                   kSecondsEmpty = 1u << 5;

using CL = TChannelListResponse;
const detail::Column<CL> kChannelListColumns[] = {
    {"cid", &CL::cid},
    {"pid", &CL::pid},
    {"channel_order", &CL::channel_order},
    {"channel_name", &CL::channel_name},
    {"channel_topic", &CL::channel_topic, kTopic},
    {"channel_flag_default", &CL::channel_flag_default, kFlags},
    {"channel_flag_password", &CL::channel_flag_password, kFlags},
    {"channel_flag_permanent", &CL::channel_flag_permanent, kFlags},
    {"channel_flag_semi_permanent", &CL::channel_flag_semi_permanent, kFlags},
    {"channel_codec", &CL::channel_codec, kVoice},
    {"channel_codec_quality", &CL::channel_codec_quality, kVoice},
    {"channel_needed_talk_power", &CL::channel_needed_talk_power, kVoice},
    {"channel_icon_id", &CL::channel_icon_id, kIcon},
    {"seconds_empty", &CL::seconds_empty, kSecondsEmpty},
    {"total_clients_family", &CL::total_clients_family, kLimits},
    {"channel_maxclients", &CL::channel_maxclients, kLimits},
    {"channel_maxfamilyclients", &CL::channel_maxfamilyclients, kLimits},
    {"total_clients", &CL::total_clients},
    {"channel_needed_subscribe_power", &CL::channel_needed_subscribe_power},
};

using CF = TChannelFindResponse;
const detail::Column<CF> kChannelFindColumns[] = {{"cid", &CF::cid}, {"channel_name", &CF::channel_name}};

using CI = TChannelInfoResponse;
const detail::Field<CI> kChannelInfoFields[] = {
    {"pid", &CI::pid},
    {"channel_name", &CI::channel_name},
    {"channel_topic", &CI::channel_topic},
    {"channel_description", &CI::channel_description},
    {"channel_password", &CI::channel_password},
    {"channel_codec", &CI::channel_codec},
    {"channel_codec_quality", &CI::channel_codec_quality},
    {"channel_maxclients", &CI::channel_maxclients},
    {"channel_maxfamilyclients", &CI::channel_maxfamilyclients},
    {"channel_order", &CI::channel_order},
    {"channel_flag_permanent", &CI::channel_flag_permanent},
    {"channel_flag_semi_permanent", &CI::channel_flag_semi_permanent},
    {"channel_flag_default", &CI::channel_flag_default},
    {"channel_flag_password", &CI::channel_flag_password},
    {"channel_codec_latency_factor", &CI::channel_codec_latency_factor},
    {"channel_codec_is_unencrypted", &CI::channel_codec_is_unencrypted},
    {"channel_security_salt", &CI::channel_security_salt},
    {"channel_delete_delay", &CI::channel_delete_delay},
    {"channel_flag_maxclients_unlimited", &CI::channel_flag_maxclients_unlimited},
    {"channel_flag_maxfamilyclients_unlimited", &CI::channel_flag_maxfamilyclients_unlimited},
    {"channel_flag_maxfamilyclients_inherited", &CI::channel_flag_maxfamilyclients_inherited},
    {"channel_filepath", &CI::channel_filepath},
    {"channel_needed_talk_power", &CI::channel_needed_talk_power},
    {"channel_forced_silence", &CI::channel_forced_silence},
    {"channel_name_phonetic", &CI::channel_name_phonetic},
    {"channel_icon_id", &CI::channel_icon_id},
    {"channel_flag_private", &CI::channel_flag_private},
    {"seconds_empty", &CI::seconds_empty},
};

}  // namespace

void TVelmoranTS3::ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon, bool secondsempty,
                               TChannelListResponse& response) {
  const auto reply = Command(*this, "channellist")
      .Option("topic", topic)
      .Option("flags", flags)
      .Option("voice", voice)
      .Option("limits", limits)
      .Option("icon", icon)
      .Option("secondsempty", secondsempty)
      .Get();
  const unsigned requested = detail::OptionBits({topic, flags, voice, limits, icon, secondsempty});
  detail::FillRows(reply, response, kChannelListColumns, requested);
}

void TVelmoranTS3::ChannelInfo(std::int64_t cid, TChannelInfoResponse& response) {
  const auto reply = Command(*this, "channelinfo").Param("cid", cid).Get();
  detail::FillRecord(reply, response, kChannelInfoFields);
}

void TVelmoranTS3::ChannelFind(const std::string& pattern, TChannelFindResponse& response) {
  const auto reply = Command(*this, "channelfind").Param("pattern", pattern).Get();
  detail::FillRows(reply, response, kChannelFindColumns);
}

void TVelmoranTS3::ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order) {
  Command move(*this, "channelmove");
  move.Param("cid", cid).Param("cpid", cpid);
  if (order > 0) move.Param("order", order);
  move.Run();
}

void TVelmoranTS3::ChannelCreate(const std::string& channel_name, const std::vector<std::string>& names,
                                 const std::vector<std::string>& values, std::int64_t& cid) {
  const auto reply =
      Command(*this, "channelcreate").Param("channel_name", channel_name).Properties(names, values).Get();
  cid = reply.Int("cid");
}

void TVelmoranTS3::ChannelCreate(const std::string& channel_name) {
  const std::vector<std::string> none;
  std::int64_t new_cid = 0;
  ChannelCreate(channel_name, none, none, new_cid);
}

// The last argument has never been used; it stays for the callers that pass it.
void TVelmoranTS3::ChannelCreate(const std::string& channel_name, const std::string& name, const std::string& value,
                                 std::int32_t /*cid*/) {
  std::int64_t new_cid = 0;
  ChannelCreate(channel_name, std::vector<std::string>{name}, std::vector<std::string>{value}, new_cid);
}

void TVelmoranTS3::ChannelDelete(std::int64_t cid, bool force) {
  Command(*this, "channeldelete").Param("cid", cid).Flag("force", force).Run();
}

void TVelmoranTS3::ChannelEdit(std::int64_t cid, const std::string& name, const std::string& value) {
  ExecuteWithParam(detail::WithTarget(*this, "channeledit", "cid", cid), name, value);
}

void TVelmoranTS3::ChannelEdit(std::int64_t cid, const std::vector<std::string>& names,
                               const std::vector<std::string>& values) {
  ExecuteWithParams(detail::WithTarget(*this, "channeledit", "cid", cid), names, values);
}

// Through the virtual Boolean form: an override of it serves this one too.
void TVelmoranTS3::ChannelList(const TChannelListOptions& options, TChannelListResponse& response) {
  ChannelList(options.topic, options.flags, options.voice, options.limits, options.icon, options.secondsempty,
              response);
}

}  // namespace velmoran
