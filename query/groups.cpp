// Stubs, to be replaced.
#include <stdexcept>

#include "fields.h"

namespace velmoran {

void TVelmoranTS3::ServerGroupList(TServerGroupListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& sgid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupDel(std::int64_t sgid, bool force) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupCopy(std::int64_t ssgid, std::int64_t tsgid, const std::string& name, std::uint8_t type, std::int64_t& sgid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupRename(std::int64_t sgid, const std::string& name) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupPermList(std::int64_t sgid, bool by_permsid, TGenericPermListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAddPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid, const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated, const std::vector<bool>& permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAddPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid, const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated, const std::vector<bool>& permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAddPerm(std::int64_t sgid, std::int64_t permid, std::int64_t permvalue, bool permnegated, bool permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAddPermBySID(std::int64_t sgid, const std::string& permsid, std::int64_t permvalue, bool permnegated, bool permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupDelPerm(std::int64_t sgid, const std::vector<std::int64_t>& permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupDelPermBySID(std::int64_t sgid, const std::vector<std::string>& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupDelPerm(std::int64_t sgid, std::int64_t permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupDelPermBySID(std::int64_t sgid, const std::string& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAddClient(std::int64_t sgid, std::int64_t cldbid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupDelClient(std::int64_t sgid, std::int64_t cldbid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupClientList(std::int64_t sgid, bool with_names, TServerGroupClientListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupsByClientID(std::int64_t cldbid, TServerGroupsByClientIDResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid, const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated, const std::vector<bool>& permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid, const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permnegated, const std::vector<bool>& permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoAddPerm(std::uint8_t sgtype, std::int64_t permid, std::int64_t permvalue, bool permnegated, bool permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoAddPermBySID(std::uint8_t sgtype, const std::string& permsid, std::int64_t permvalue, bool permnegated, bool permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, const std::vector<std::int64_t>& permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::vector<std::string>& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoDelPerm(std::uint8_t sgtype, std::int64_t permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerGroupAutoDelPermBySID(std::uint8_t sgtype, const std::string& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupList(TChannelGroupListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupAdd(const std::string& name, std::uint8_t type, std::int64_t& cgid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupDel(std::int64_t cgid, bool force) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupCopy(std::int64_t scgid, std::int64_t tcgid, const std::string& name, std::uint8_t type, std::int64_t& cgid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupRename(std::int64_t cgid, const std::string& name) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupAddPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid, const std::vector<std::int64_t>& permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupAddPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid, const std::vector<std::int64_t>& permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupAddPerm(std::int64_t cgid, std::int64_t permid, std::int64_t permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupAddPermBySID(std::int64_t cgid, const std::string& permsid, std::int64_t permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupPermList(std::int64_t cgid, bool by_permsid, TGenericPermListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupDelPerm(std::int64_t cgid, const std::vector<std::int64_t>& permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupDelPermBySID(std::int64_t cgid, const std::vector<std::string>& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupDelPerm(std::int64_t cgid, std::int64_t permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupDelPermBySID(std::int64_t cgid, const std::string& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cldbid, std::int64_t cgid, TChannelGroupClientListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupClientList(TChannelGroupClientListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupClientList(std::int64_t cid, std::int64_t cgid, TChannelGroupClientListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelGroupClientList(std::int64_t cldbid, TChannelGroupClientListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::SetClientChannelGroup(std::int64_t cgid, std::int64_t cid, std::int64_t cldbid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelPermList(std::int64_t cid, bool by_permsid, TGenericPermListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelAddPerm(std::int64_t cid, const std::vector<std::int64_t>& permid, const std::vector<std::int64_t>& permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelAddPermBySID(std::int64_t cid, const std::vector<std::string>& permsid, const std::vector<std::int64_t>& permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelAddPerm(std::int64_t cid, std::int64_t permid, std::int64_t permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelAddPermBySID(std::int64_t cid, const std::string& permsid, std::int64_t permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelDelPerm(std::int64_t cid, const std::vector<std::int64_t>& permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelDelPermBySID(std::int64_t cid, const std::vector<std::string>& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelDelPerm(std::int64_t cid, std::int64_t permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelDelPermBySID(std::int64_t cid, const std::string& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientPermList(std::int64_t cldbid, bool by_permsid, TGenericPermListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientAddPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid, const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientAddPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid, const std::vector<std::int64_t>& permvalue, const std::vector<bool>& permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientAddPerm(std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue, bool permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientAddPermBySID(std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue, bool permskip) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDelPerm(std::int64_t cldbid, const std::vector<std::int64_t>& permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDelPermBySID(std::int64_t cldbid, const std::vector<std::string>& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDelPerm(std::int64_t cldbid, std::int64_t permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientDelPermBySID(std::int64_t cldbid, const std::string& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientPermList(std::int64_t cid, std::int64_t cldbid, bool by_permsid, TGenericPermListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid, const std::vector<std::int64_t>& permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid, const std::vector<std::int64_t>& permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientAddPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, std::int64_t permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientAddPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, std::int64_t permvalue) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientDelPerm(std::int64_t cid, std::int64_t cldbid, std::int64_t permid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelClientDelPermBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermissionList(bool new_format, TPermissionListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermIDGetByName(const std::vector<std::string>& permsid, TPermIDGetByNameResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermIDGetByName(const std::string& permsid, TPermIDGetByNameResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, const std::vector<std::int64_t>& permid, TPermOverviewResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::vector<std::string>& permsid, TPermOverviewResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, std::int64_t permid, TPermOverviewResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermOverviewBySID(std::int64_t cid, std::int64_t cldbid, const std::string& permsid, TPermOverviewResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermOverview(std::int64_t cid, std::int64_t cldbid, TPermOverviewResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermFind(const std::vector<std::int64_t>& permid, TPermFindResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermFindBySID(const std::vector<std::string>& permsid, TPermFindResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermFind(std::int64_t permid, TPermFindResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermFindBySID(const std::string& permsid, TPermFindResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PermReset(std::string& token) { throw std::logic_error("not implemented yet"); }

}  // namespace velmoran
