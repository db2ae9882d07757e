// Stubs, to be replaced.
#include <stdexcept>

#include "fields.h"

namespace velmoran {

// Every member defined in this file throws std::logic_error with the same message before reading
// any argument, so output parameters such as `response` or `snapshot` keep whatever the caller put
// in them.
void TVelmoranTS3::HostInfo(THostInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::InstanceInfo(TInstanceInfoResponse& response) { throw std::logic_error("not implemented yet"); }
// The single-pair overload and the vector overload below both throw in the same way; neither one
// forwards to the other.
void TVelmoranTS3::InstanceEdit(const std::string& name, const std::string& value) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::InstanceEdit(const std::vector<std::string>& names, const std::vector<std::string>& values) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::BindingList(TBindingListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerList(bool uid, bool all, bool short_, bool onlyoffline, TServerListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerIDGetByPort(std::uint16_t virtualserver_port, TServerIDGetByPortResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerDelete(std::int32_t sid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerCreate(const std::vector<std::string>& names, const std::vector<std::string>& values, TServerCreateResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerStart(std::int32_t sid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerStop(std::int32_t sid) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerProcessStop() { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerInfo(TServerInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerInfoKickBan(TServerInfoKickBanResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerInfoCommandStop(TServerInfoCommandStopResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerInfoCommandBlock(TServerInfoCommandBlockResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerRequestConnectionInfo(TServerRequestConnectionInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerTempPasswordAdd(const std::string& pw, const std::string& desc, std::int64_t duration, std::int64_t tcid, const std::string& tcpw) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerTempPasswordDel(const std::string& pw) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerTempPasswordList(TServerTempPasswordListResponse& response) { throw std::logic_error("not implemented yet"); }
// Both ServerEdit overloads throw std::logic_error, like InstanceEdit above, whatever names and
// values are passed.
void TVelmoranTS3::ServerEdit(const std::string& name, const std::string& value) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerEdit(const std::vector<std::string>& names, const std::vector<std::string>& values) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerSnapshotCreate(bool use_snapshot_timeout, std::string& snapshot) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ServerSnapshotDeploy(const std::string& snapshot, bool use_snapshot_timeout, TServerSnapshotDeployResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::SendTextMessage(std::uint8_t targetmode, std::int64_t target, const std::string& msg) { throw std::logic_error("not implemented yet"); }
// Both LogView overloads and LogView301 throw before any filtering argument (limitcount,
// comparator, timestamp, begin_pos) is read.
void TVelmoranTS3::LogView(std::uint16_t limitcount, TLogViewResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::LogView(std::uint16_t limitcount, char comparator, std::int64_t timestamp, TLogViewResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::LogView301(std::uint8_t lines, bool reverse, bool instance, std::int64_t begin_pos, TLogView301Response& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::LogAdd(std::uint8_t loglevel, const std::string& logmsg) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::GM(const std::string& msg) { throw std::logic_error("not implemented yet"); }

}  // namespace velmoran
