// Channels: listing, inspecting and finding them, and changing the channel tree.
#include "commands/fields.h"

namespace velmoran {

using detail::Command;

namespace {

// The option groups of "channellist", one bit each, in the order their words go out.
constexpr unsigned kTopic = 1u << 0, kFlags = 1u << 1, kVoice = 1u << 2, kLimits = 1u << 3, kIcon = 1u << 4,
                   kSecondsEmpty = 1u << 5;

// Columns from each named one on come with that option; total_clients and after, always.
constexpr auto kChannelListColumns = detail::WithGroups(
    detail::ColumnsOf<TChannelListResponse>(),
    {{"channel_topic", kTopic}, {"channel_flag_default", kFlags}, {"channel_codec", kVoice},
     {"channel_icon_id", kIcon}, {"seconds_empty", kSecondsEmpty}, {"total_clients_family", kLimits},
     {"total_clients", 0}});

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
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::ChannelFind(const std::string& pattern, TChannelFindResponse& response) {
  const auto reply = Command(*this, "channelfind").Param("pattern", pattern).Get();
  detail::FillList(reply, response);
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
