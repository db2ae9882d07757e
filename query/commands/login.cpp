// Login and connection commands.
#include "commands/fields.h"

namespace velmoran {

using detail::Command;

void TVelmoranTS3::Auth(const std::string& apikey) { Command(*this, "auth").Param("apikey", apikey).Run(); }

void TVelmoranTS3::Login(const std::string& client_login_name, const std::string& client_login_password) {
  Command(*this, "login")
      .Param("client_login_name", client_login_name)
      .Param("client_login_password", client_login_password)
      .Run();
}

void TVelmoranTS3::Logout() { Command(*this, "logout").Run(); }

void TVelmoranTS3::Version(TVersionResponse& response) {
  const detail::Reply reply(*this, Lock());
  SendCommand("version", true, true);
  detail::FillRecord(reply, response);  // read before the check, as the command always did
  TError error;
  CheckError(error);
}

void TVelmoranTS3::Use(std::int64_t sid, bool with_virtual) {
  Command(*this, "use").Param("sid", sid).Option("virtual", with_virtual).Run();
}

void TVelmoranTS3::UseByPort(std::uint16_t port, bool with_virtual) {
  Command(*this, "use").Param("port", port).Option("virtual", with_virtual).Run();
}

void TVelmoranTS3::WhoAmI(TWhoAmIResponse& response) {
  const auto reply = Command(*this, "whoami").Get();
  detail::FillRecord(reply, response);
}

// The options forms call the Boolean forms through their virtual members, so that an override
// of a Boolean form serves both.

void TVelmoranTS3::Use(std::int64_t sid, const TUseOptions& options) { Use(sid, options.virtual_); }

void TVelmoranTS3::UseByPort(std::uint16_t port, const TUseOptions& options) { UseByPort(port, options.virtual_); }

}  // namespace velmoran
