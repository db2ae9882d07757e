// Stubs, to be replaced.
#include <stdexcept>

#include "fields.h"

namespace velmoran {

// Throws std::logic_error on every call, before any command is sent, so no flag is read and
// response keeps whatever it held.
void TVelmoranTS3::ChannelList(bool topic, bool flags, bool voice, bool limits, bool icon, bool secondsempty, TChannelListResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelInfo(std::int64_t cid, TChannelInfoResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelFind(const std::string& pattern, TChannelFindResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelMove(std::int64_t cid, std::int64_t cpid, std::int64_t order) { throw std::logic_error("not implemented yet"); }
// Throws std::logic_error without writing cid, so after a caught exception cid still holds the
// caller's own value.
void TVelmoranTS3::ChannelCreate(const std::string& channel_name, const std::vector<std::string>& names, const std::vector<std::string>& values, std::int64_t& cid) { throw std::logic_error("not implemented yet"); }
// This overload and the next one throw the same way; neither hands its work on to the vector form.
void TVelmoranTS3::ChannelCreate(const std::string& channel_name) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelCreate(const std::string& channel_name, const std::string& name, const std::string& value, std::int32_t cid) { throw std::logic_error("not implemented yet"); }
// Throws whatever force is, so no channel is removed.
void TVelmoranTS3::ChannelDelete(std::int64_t cid, bool force) { throw std::logic_error("not implemented yet"); }
// Both ChannelEdit overloads throw std::logic_error before any name or value is looked at.
void TVelmoranTS3::ChannelEdit(std::int64_t cid, const std::string& name, const std::string& value) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ChannelEdit(std::int64_t cid, const std::vector<std::string>& names, const std::vector<std::string>& values) { throw std::logic_error("not implemented yet"); }

}  // namespace velmoran
