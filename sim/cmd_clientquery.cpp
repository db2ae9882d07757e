// The desktop client's query port: one session sees the servers the desktop client is
// connected to as server connection handlers (schandlerid N is virtual server N), and acts on
// the one it selected. No login: "auth apikey=" with the key, then everything else.
#include <algorithm>
#include <stdexcept>

#include <velmoran/simulated_server.h>

#include "core.h"
#include "session.h"

namespace velmoran::sim::detail {

namespace {

// The desktop client's own nickname on every server it is connected to.
constexpr const char* kOwnNickname = "You";

std::string Text(std::int64_t v) { return std::to_string(v); }

}  // namespace

const std::vector<Core::CommandEntry>& Core::ClientCommands() {
  static const std::vector<CommandEntry> table = {
      {"quit", &Core::CmdQuit, kNothing},
      {"help", &Core::CmdHelp, kNothing},
      {"auth", &Core::CmdAuth, kNothing},
      {"use", &Core::CmdUseHandler, kLogin},
      {"currentschandlerid", &Core::CmdCurrentHandler, kLogin},
      {"serverconnectionhandlerlist", &Core::CmdHandlerList, kLogin},
      {"whoami", &Core::CmdOwnWhoAmI, kServer},
      {"clientlist", &Core::CmdClientList, kServer},
      {"clientvariable", &Core::CmdClientVariable, kServer},
      {"clientmute", &Core::CmdClientMute, kServer},
      {"clientunmute", &Core::CmdClientUnmute, kServer},
      {"clientupdate", &Core::CmdOwnUpdate, kServer},
      {"clientnotifyregister", &Core::CmdClientNotifyRegister, kLogin},
      {"clientnotifyunregister", &Core::CmdClientNotifyUnregister, kLogin},
      // Commands that only tell the desktop client something: nothing to simulate.
      {"dummy_connectfailed", &Core::CmdOk, kLogin},
      {"dummy_connectionlost", &Core::CmdOk, kLogin},
      {"dummy_newip", &Core::CmdOk, kLogin},
      {"connectioninfoautoupdate", &Core::CmdOk, kLogin},
      {"setconnectioninfo", &Core::CmdOk, kLogin},
      {"clientsitereport", &Core::CmdOk, kLogin},
      {"verifyserverpassword", &Core::CmdOk, kLogin},
      {"verifychannelpassword", &Core::CmdOk, kLogin},
  };
  return table;
}

// The desktop client is connected to the first two virtual servers, as itself on each.
void Core::BuildClientView() {
  VirtualServer& second = inst_.servers.at(2);
  second.running = true;
  second.started_at = Now();
  for (auto& [sid, vs] : inst_.servers) {
    SimulatedClient own;
    own.nickname = kOwnNickname;
    own.ip = "192.0.2.1";
    vs.own_clid = ConnectClient(vs, own);
  }
  SimulatedClient other;
  other.nickname = "Zoe";
  other.country = "NL";
  ConnectClient(second, other);
}

VirtualServer& Core::HandlerServer(std::int64_t schandlerid) {
  const auto it = inst_.servers.find(schandlerid);
  if (it == inst_.servers.end() || !it->second.running || it->second.own_clid == 0)
    throw QueryError{kInvalidSCHandlerId};
  return it->second;
}

void Core::CmdAuth(Ctx& c) {
  // Compared in full, whatever the session had before: a wrong key takes access away again.
  c.session.logged_in = c.cmd.StrOr("apikey", "") == password_;
  if (!c.session.logged_in) throw QueryError{kCommandNotFound, -1, "invalid apikey"};
}

void Core::CmdUseHandler(Ctx& c) {
  const std::int64_t schandlerid = c.cmd.Int("schandlerid");
  HandlerServer(schandlerid);
  c.session.sid = schandlerid;
}

void Core::CmdCurrentHandler(Ctx& c) { c.reply.AddRow().Int("schandlerid", c.session.sid); }

void Core::CmdHandlerList(Ctx& c) {
  for (const auto& [sid, vs] : inst_.servers)
    if (vs.running && vs.own_clid != 0) c.reply.AddRow().Int("schandlerid", sid);
}

void Core::CmdOwnWhoAmI(Ctx& c) {
  const VirtualServer& vs = c.Vs();
  const auto own = vs.clients.find(vs.own_clid);
  if (own == vs.clients.end()) throw QueryError{kNotPossible};  // disconnected from this server
  c.reply.AddRow().Int("clid", own->first).Int("cid", own->second.cid);
}

void Core::CmdClientVariable(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const Client& cl = ClientOf(vs, c.cmd.Int("clid"));
  // Everything clientinfo knows, plus what only the desktop client knows; answered in the order
  // asked, names it does not know left out.
  Row all;
  ClientInfoRow(vs, cl, all);
  all.Flag("client_flag_talking", cl.talking).Flag("client_is_muted", vs.muted.contains(cl.clid));
  std::map<std::string, std::string, std::less<>> known;  // name -> escaped value
  const std::string& text = all.Text();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string token = text.substr(at, end - at);
    const std::size_t eq = token.find('=');
    known.emplace(token.substr(0, eq), eq == std::string::npos ? "" : token.substr(eq + 1));
    at = end + 1;
  }
  Row& row = c.reply.AddRow();
  row.Int("clid", cl.clid);
  const std::string& args = c.cmd.RawArgs();
  for (std::size_t at = 0; at < args.size();) {
    const std::size_t end = std::min(args.find(' ', at), args.size());
    const std::string_view name = std::string_view(args).substr(at, end - at);
    at = end + 1;
    if (name.empty() || name.find('=') != std::string_view::npos) continue;
    if (const auto it = known.find(name); it != known.end()) row.Raw(std::string(name) + "=" + it->second);
  }
}

void Core::MuteLocally(Ctx& c, bool muted) {
  VirtualServer& vs = c.Vs();
  std::vector<std::int64_t> clids;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) clids.push_back(ClientOf(vs, RowInt(c.cmd.Row(i), "clid")).clid);
  // Only once every client is known: a refused line changes nothing.
  for (const std::int64_t clid : clids) {
    if (muted)
      vs.muted.insert(clid);
    else
      vs.muted.erase(clid);
  }
}

void Core::CmdClientMute(Ctx& c) { MuteLocally(c, true); }
void Core::CmdClientUnmute(Ctx& c) { MuteLocally(c, false); }

void Core::CmdOwnUpdate(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const auto own = vs.clients.find(vs.own_clid);
  if (own == vs.clients.end()) throw QueryError{kNotPossible};
  Client& me = own->second;
  // Checked first, so that a refused line changes nothing.
  for (const auto& [key, value] : c.cmd.First()) {
    if (key == "client_input_muted" || key == "client_output_muted" || key == "client_away") {
      ToInt(value);
    } else if (key == "client_nickname") {
      if (value.empty()) throw QueryError{kInvalidParameter};
      for (const auto& [clid, other] : vs.clients)
        if (clid != me.clid && other.nickname == value) throw QueryError{kNicknameInUse};
    } else if (key != "client_away_message") {
      throw QueryError{kInvalidParameter};
    }
  }
  if (c.cmd.First().empty()) throw QueryError{kParameterNotFound};
  for (const auto& [key, value] : c.cmd.First()) {
    if (key == "client_input_muted") me.input_muted = ToInt(value) != 0;
    if (key == "client_output_muted") me.output_muted = ToInt(value) != 0;
    if (key == "client_away") me.away = ToInt(value) != 0;
    if (key == "client_away_message") me.away_message = value;
    if (key == "client_nickname") me.nickname = value;
  }
}

void Core::CmdClientNotifyRegister(Ctx& c) {
  const std::int64_t schandlerid = c.cmd.Int("schandlerid");
  const std::string event = c.cmd.Str("event");
  HandlerServer(schandlerid);
  if (event == "any" || event == "talkstatuschange") c.session.regs.talk_handlers.insert(schandlerid);
}

void Core::CmdClientNotifyUnregister(Ctx& c) { c.session.regs.talk_handlers.clear(); }

void Core::CmdOk(Ctx&) {}

// ---------------------------------------------------------------------------------------------
// Who talks

void Core::Talk(VirtualServer& vs, Client& cl, bool talking) {
  cl.talking = talking;
  Row row;
  row.Raw("notifytalkstatuschange").Int("schandlerid", vs.sid).Flag("status", talking);
  row.Int("isreceivedwhisper", 0).Int("clid", cl.clid);
  for (const auto& s : sessions_)
    if (!s->dropped && s->regs.talk_handlers.contains(vs.sid)) s->Queue(row.Text() + "\n\r");
}

void Core::SetTalking(std::int64_t clid, bool talking, std::int64_t sid) {
  std::lock_guard lock(mutex_);
  VirtualServer& vs = ApiServer(sid);
  const auto it = vs.clients.find(clid);
  if (it == vs.clients.end() || it->second.Query()) throw std::invalid_argument("no simulated client " + Text(clid));
  Talk(vs, it->second, talking);
}

void Core::TalkInTurn() {
  std::lock_guard lock(mutex_);
  const auto it = inst_.servers.find(1);
  if (it == inst_.servers.end()) return;
  VirtualServer& vs = it->second;
  std::vector<Client*> others;
  for (auto& [clid, cl] : vs.clients)
    if (!cl.Query() && clid != vs.own_clid) others.push_back(&cl);
  if (others.empty()) return;
  // Each client in turn starts talking, then stops.
  Client& next = *others[(talks_ / 2) % others.size()];
  Talk(vs, next, talks_ % 2 == 0);
  ++talks_;
}

}  // namespace velmoran::sim::detail
