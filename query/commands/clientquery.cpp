// Custom client properties, plugin commands and the desktop client's own commands.
#include "commands/fields.h"

namespace velmoran {

using detail::Command;

void TVelmoranTS3::CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response) {
  const auto reply = Command(*this, "customsearch").Param("ident", ident).Param("pattern", pattern).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response) {
  const auto reply = Command(*this, "custominfo").Param("cldbid", cldbid).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode) {
  Command(*this, "plugincmd").Param("name", name).Param("data", data).Param("targetmode", targetmode).Run();
}

void TVelmoranTS3::PluginCmd(const std::string& name, const std::string& data, std::int64_t target,
                             std::uint8_t targetmode) {
  Command(*this, "plugincmd")
      .Param("name", name)
      .Param("data", data)
      .Param("targetmode", targetmode)
      .Param("target", target)
      .Run();
}

// ---- Client query port only: the bare word, and only the error line matters ----

void TVelmoranTS3::DummyConnectFailed() { Command(*this, "dummy_connectfailed").Run(); }
void TVelmoranTS3::DummyConnectionLost() { Command(*this, "dummy_connectionlost").Run(); }
void TVelmoranTS3::DummyNewIP() { Command(*this, "dummy_newip").Run(); }
void TVelmoranTS3::ConnectionInfoAutoUpdate() { Command(*this, "connectioninfoautoupdate").Run(); }
void TVelmoranTS3::SetConnectionInfo() { Command(*this, "setconnectioninfo").Run(); }
void TVelmoranTS3::ClientSiteReport() { Command(*this, "clientsitereport").Run(); }
void TVelmoranTS3::VerifyServerPassword() { Command(*this, "verifyserverpassword").Run(); }
void TVelmoranTS3::VerifyChannelPassword() { Command(*this, "verifychannelpassword").Run(); }

}  // namespace velmoran
