// Stubs, to be replaced.
#include <stdexcept>

#include "fields.h"

namespace velmoran {

// Throws std::logic_error on every call; ident and pattern are not examined and response is left
// as it was.
void TVelmoranTS3::CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response) { throw std::logic_error("not implemented yet"); }
// Both PluginCmd overloads throw std::logic_error before name, data or targetmode is used, so no
// plugin command goes out.
void TVelmoranTS3::PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode) { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::PluginCmd(const std::string& name, const std::string& data, std::int64_t target, std::uint8_t targetmode) { throw std::logic_error("not implemented yet"); }
// The three Dummy methods throw std::logic_error as soon as they are called.
void TVelmoranTS3::DummyConnectFailed() { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::DummyConnectionLost() { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::DummyNewIP() { throw std::logic_error("not implemented yet"); }
// From here to the end of the block each method throws std::logic_error and sends nothing over the
// connection.
void TVelmoranTS3::ConnectionInfoAutoUpdate() { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::SetConnectionInfo() { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::ClientSiteReport() { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::VerifyServerPassword() { throw std::logic_error("not implemented yet"); }
void TVelmoranTS3::VerifyChannelPassword() { throw std::logic_error("not implemented yet"); }

}  // namespace velmoran
