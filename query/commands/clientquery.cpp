// Custom client properties, plugin commands and the desktop client's own commands.
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "commands/fields.h"

namespace velmoran {

using detail::Command;

// The pattern goes out through Param and so through FormatParam. Get keeps the connection locked
// until FillList has read this reply's data line. FillList fills any single-object fields first,
// then resizes every column to the row count before filling it.
void TVelmoranTS3::CustomSearch(const std::string& ident, const std::string& pattern, TCustomSearchResponse& response) {
  const auto reply = Command(*this, "customsearch").Param("ident", ident).Param("pattern", pattern).Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::CustomInfo(std::int64_t cldbid, TCustomInfoResponse& response) {
  const auto reply = Command(*this, "custominfo").Param("cldbid", cldbid).Get();
  detail::FillList(reply, response);
}

// Without a target the line ends after targetmode, for example "plugincmd name=x data=y
// targetmode=1", with the values formatted by FormatParam.
void TVelmoranTS3::PluginCmd(const std::string& name, const std::string& data, std::uint8_t targetmode) {
  Command(*this, "plugincmd").Param("name", name).Param("data", data).Param("targetmode", targetmode).Run();
}

// The target goes after targetmode; both integers are written in decimal by Param's integer form.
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
// Each of these sends only its command word and reads no data line; Run throws if the error line
// reports a failure.
void TVelmoranTS3::DummyConnectionLost() { Command(*this, "dummy_connectionlost").Run(); }
void TVelmoranTS3::DummyNewIP() { Command(*this, "dummy_newip").Run(); }
void TVelmoranTS3::ConnectionInfoAutoUpdate() { Command(*this, "connectioninfoautoupdate").Run(); }
void TVelmoranTS3::SetConnectionInfo() { Command(*this, "setconnectioninfo").Run(); }
void TVelmoranTS3::ClientSiteReport() { Command(*this, "clientsitereport").Run(); }
void TVelmoranTS3::VerifyServerPassword() { Command(*this, "verifyserverpassword").Run(); }
void TVelmoranTS3::VerifyChannelPassword() { Command(*this, "verifychannelpassword").Run(); }

// ---- The desktop client's everyday commands ----

namespace {

// A variable name goes out as a bare word: only a plain key, so that it cannot carry a value
// or a parameter of its own.
void CheckVariableName(std::string_view name) {
  // An empty name is refused, and so is any byte outside ASCII letters, digits and "_". For
  // example, "client_nickname" passes, while "a=b", "a b" and "née" throw. The names are appended
  // raw at the ClientVariable step that adds bare words, so a blank or "=" would make a new token.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain)
    throw std::invalid_argument("Client variable name \"" + std::string(name) +
                                "\" is not a plain key (letters, digits and \"_\" only)");
}

}  // namespace

// Get keeps the lock while Int reads, so "schandlerid" comes from this reply and not from another
// thread's reply.
std::int64_t TVelmoranTS3::CurrentSCHandlerID() {
  return Command(*this, "currentschandlerid").Get().Int("schandlerid");
}

void TVelmoranTS3::ServerConnectionHandlerList(TServerConnectionHandlerListResponse& response) {
  const auto reply = Command(*this, "serverconnectionhandlerlist").Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::UseSCHandler(std::int64_t schandlerid) {
  Command(*this, "use").Param("schandlerid", schandlerid).Run();
}

void TVelmoranTS3::ClientWhoAmI(TClientWhoAmIResponse& response) {
  const auto reply = Command(*this, "whoami").Get();
  detail::FillRecord(reply, response);
}

// Every name is checked before the command is built, so one bad name throws before anything is
// sent.
void TVelmoranTS3::ClientVariable(std::int64_t clid, const std::vector<std::string>& names,
                                  TClientVariableResponse& response) {
  if (names.empty()) throw std::invalid_argument("clientvariable needs at least one variable name");
  for (const std::string& name : names) CheckVariableName(name);
  detail::Command command(*this, "clientvariable");
  command.Param("clid", clid);
  // Each name is added as a bare word after one blank. With clid 5 and {"client_nickname",
  // "client_away"}, the line is "clientvariable clid=5 client_nickname client_away".
  for (const std::string& name : names) command.Raw(" " + name);
  const auto reply = command.Get();
  std::string storage;
  // On a subclass, storage holds the copied line, and the view stays valid only while storage and
  // reply live, which is until this method returns.
  const std::string_view line = reply.DataLineInPlace(storage);
  // The values are built in a local record and moved into response at the end, so a throw before
  // then leaves response as it was.
  TClientVariableResponse filled;
  filled.clid = reply.Int("clid");
  // Every token but clid is one variable, in reply order; the reply's first row only.
  const std::string_view row = line.substr(0, line.find('|'));
  // Take the row "clid=5 client_nickname=A client_away". The names become {client_nickname,
  // client_away} and the values become {Unescape("A"), ""}. A token without "=" gets an empty
  // value.
  for (std::size_t at = 0; at < row.size();) {
    std::size_t end = row.find(' ', at);
    if (end == std::string_view::npos) end = row.size();
    const std::string_view token = row.substr(at, end - at);
    // When the last token ends at row.size(), at becomes size + 1 and the loop stops. A doubled
    // blank yields an empty token, which the empty-key check skips.
    at = end + 1;
    const std::size_t eq = token.find('=');
    const std::string_view key = token.substr(0, eq);
    // clid is already stored in filled.clid and is not listed as a variable.
    if (key.empty() || key == "clid") continue;
    filled.name.emplace_back(key);
    filled.value.push_back(eq == std::string_view::npos ? std::string() : Unescape(token.substr(eq + 1)));
  }
  response = std::move(filled);
}

void TVelmoranTS3::ClientMute(std::int64_t clid) { Command(*this, "clientmute").Param("clid", clid).Run(); }
void TVelmoranTS3::ClientUnmute(std::int64_t clid) { Command(*this, "clientunmute").Param("clid", clid).Run(); }
// Flag sends "1" or "0", so the muted state is set explicitly and not toggled.
void TVelmoranTS3::SetInputMuted(bool muted) { Command(*this, "clientupdate").Flag("client_input_muted", muted).Run(); }
void TVelmoranTS3::SetOutputMuted(bool muted) {
  Command(*this, "clientupdate").Flag("client_output_muted", muted).Run();
}

}  // namespace velmoran
