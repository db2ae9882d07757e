// Server groups and channel groups: lists, creation, membership. Their permissions are in
// permissions.cpp.
#include <array>
#include <utility>

#include "commands/fields.h"

namespace velmoran {

namespace {

using detail::Command;

// The group number that ties optional columns to the names option.
constexpr unsigned kNames = 1;
// Built at compile time: the response's columns, with client_nickname assigned to group kNames, so
// that column depends on the names option passed to FillRows below.
constexpr auto kServerGroupClientColumns = detail::WithGroups(
    detail::ColumnsOf<TServerGroupClientListResponse>(), {{"client_nickname", kNames}});

}  // namespace

// ---- Server groups ----

void TVelmoranTS3::ServerGroupList(TServerGroupListResponse& response) {
  const auto reply = Command(*this, "servergrouplist").Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ServerGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& sgid) {
  const auto reply = Command(*this, "servergroupadd").Param("name", name).Param("type", type).Get();
  // The new group's id is written into the caller's sgid out-parameter.
  sgid = reply.Int("sgid");  // -1 when the reply has no data line
}

void TVelmoranTS3::ServerGroupDel(std::int64_t sgid, bool force) {
  // force is sent as a flag next to the group id.
  Command(*this, "servergroupdel").Param("sgid", sgid).Flag("force", force).Run();
}

void TVelmoranTS3::ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name, std::uint8_t type,
                                   std::int64_t& sgid) {
  // Copies group ssgid onto tsgid, with the name and type given; the resulting id comes back in
  // sgid, read as in ServerGroupAdd.
  const auto reply = Command(*this, "servergroupcopy")
      .Param("ssgid", ssgid)
      .Param("tsgid", tsgid)
      .Param("name", name)
      .Param("type", type)
      .Get();
  sgid = reply.Int("sgid");
}

void TVelmoranTS3::ServerGroupRename(std::int64_t sgid, const std::string& name) {
  Command(*this, "servergrouprename").Param("sgid", sgid).Param("name", name).Run();
}

void TVelmoranTS3::ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid) {
  Command(*this, "servergroupaddclient").Param("sgid", sgid).Param("cldbid", cldbid).Run();
}

void TVelmoranTS3::ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid) {
  Command(*this, "servergroupdelclient").Param("sgid", sgid).Param("cldbid", cldbid).Run();
}

void TVelmoranTS3::ServerGroupClientList(std::int64_t sgid, bool with_names, TServerGroupClientListResponse& response) {
  const auto reply =
      Command(*this, "servergroupclientlist").Param("sgid", sgid).Option("names", with_names).Get();
  // OptionBits is built from the same with_names that set the option on the line, so the nickname
  // column is read only when it was requested.
  detail::FillRows(reply, response, kServerGroupClientColumns, detail::OptionBits({with_names}));
}

void TVelmoranTS3::ServerGroupsByClientID(std::int64_t cldbid, TServerGroupsByClientIDResponse& response) {
  const auto reply = Command(*this, "servergroupsbyclientid").Param("cldbid", cldbid).Get();
  detail::FillList(reply, response);
}

// ---- Channel groups ----

void TVelmoranTS3::ChannelGroupList(TChannelGroupListResponse& response) {
  const auto reply = Command(*this, "channelgrouplist").Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ChannelGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& cgid) {
  const auto reply = Command(*this, "channelgroupadd").Param("name", name).Param("type", type).Get();
  // As with server groups, the new id is read from the reply's cgid key.
  cgid = reply.Int("cgid");
}

void TVelmoranTS3::ChannelGroupDel(std::int64_t cgid, bool force) {
  Command(*this, "channelgroupdel").Param("cgid", cgid).Flag("force", force).Run();
}

void TVelmoranTS3::ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name, std::uint8_t type,
                                    std::int64_t& cgid) {
  const auto reply = Command(*this, "channelgroupcopy")
      .Param("scgid", scgid)
      .Param("tcgid", tcgid)
      .Param("name", name)
      .Param("type", type)
      .Get();
  cgid = reply.Int("cgid");
}

void TVelmoranTS3::ChannelGroupRename(std::int64_t cgid, const std::string& name) {
  Command(*this, "channelgrouprename").Param("cgid", cgid).Param("name", name).Run();
}

void TVelmoranTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid,
                                          TChannelGroupClientListResponse& response) {
  Command command(*this, "channelgroupclientlist");
  // A negative filter is left out.
  for (const auto& [key, value] : {std::pair{"cid", cid}, {"cldbid", cldbid}, {"cgid", cgid}})
    if (value >= 0) command.Param(key, value);
  const auto reply = command.Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ChannelGroupClientList(TChannelGroupClientListResponse& response) {
  // All three filters are -1, so the line carries no parameters.
  ChannelGroupClientList(-1, -1, -1, response);
}

void TVelmoranTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cgid,
                                          TChannelGroupClientListResponse& response) {
  // Filters by channel and group, leaving out the client database id.
  ChannelGroupClientList(cid, -1, cgid, response);
}

void TVelmoranTS3::ChannelGroupClientList(std::int64_t cldbid, TChannelGroupClientListResponse& response) {
  // Filters by client database id only.
  ChannelGroupClientList(-1, cldbid, -1, response);
}

void TVelmoranTS3::SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid) {
  // All three ids are always sent; nothing is left out here.
  Command(*this, "setclientchannelgroup").Param("cgid", cgid).Param("cid", cid).Param("cldbid", cldbid).Run();
}

// Through the virtual Boolean form: an override of it serves this one too.
void TVelmoranTS3::ServerGroupClientList(std::int64_t sgid, const TServerGroupClientListOptions& options,
                                         TServerGroupClientListResponse& response) {
  ServerGroupClientList(sgid, options.names, response);
}

}  // namespace velmoran
