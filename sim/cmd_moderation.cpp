// Commands: privilege keys, offline messages, complaints, bans and plugin commands.
#include <algorithm>

#include "core.h"
#include "session.h"

namespace velmoran::sim::detail {

namespace {

// Handles the moderation query commands of one virtual server: privilege tokens, an inbox of
// offline messages, complaints and bans, all stored in containers of the VirtualServer returned by
// c.Vs(). Each handler reads its parameters from c.cmd and checks them. It throws QueryError to
// stop with an error code, or else changes the server's state and writes rows to c.reply. The
// caller's identity comes from the session's clid looked up in vs.clients, so these commands
// expect a session that has joined the server. List commands report an empty result as
// kEmptyResult, never as an empty success.
constexpr std::string_view kTokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Uses at(), so a session whose clid has no client entry on this server throws std::out_of_range
// instead of returning a uid.
const std::string& MyUid(const VirtualServer& vs, const Session& s) { return vs.clients.at(s.clid).uid; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Privilege keys

void Core::CmdKeyList(Ctx& c) {
  for (const Token& t : c.Vs().tokens) {
    c.reply.AddRow().Str("token", t.token).Int("token_type", t.type).Int("token_id1", t.id1).Int("token_id2", t.id2)
        .Int("token_created", t.created).Str("token_description", t.description).Str("token_customset", t.customset);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdKeyAdd(Ctx& c) {
  VirtualServer& vs = c.Vs();
  Token t;
  t.type = static_cast<int>(c.cmd.Int("tokentype"));
  t.id1 = c.cmd.Int("tokenid1");
  t.id2 = c.cmd.IntOr("tokenid2", 0);
  // Type 0 needs only a server group, so any tokenid2 given is discarded; type 1 needs a channel
  // group and a channel. The lookups' results are unused: they run only as existence checks before
  // the token is built.
  if (t.type == 0) {
    ServerGroupOf(vs, t.id1);
    t.id2 = 0;
  } else if (t.type == 1) {
    ChannelGroupOf(vs, t.id1);
    ChannelOf(vs, t.id2);
  } else {
    throw QueryError{kInvalidParameter};
  }
  t.description = c.cmd.StrOr("tokendescription", "");
  t.customset = c.cmd.StrOr("tokencustomset", "");
  t.created = Now();
  // The token is 40 characters drawn from the 63-character alphabet, and nothing compares the new
  // text with tokens already stored.
  t.token = RandomText(40, kTokenAlphabet);
  vs.tokens.push_back(t);
  c.reply.AddRow().Str("token", t.token);
}

void Core::CmdKeyDelete(Ctx& c) {
  const std::string token = c.cmd.Str("token");
  // erase_if returns how many tokens it removed. Every token with this text goes, and zero removed
  // means the key was unknown.
  if (std::erase_if(c.Vs().tokens, [&](const Token& t) { return t.token == token; }) == 0)
    throw QueryError{kInvalidPrivilegeKey};
}

void Core::CmdKeyUse(Ctx& c) {
  VirtualServer& vs = c.Vs();
  // ApplyToken gets the caller's session and client, and a false result becomes
  // kInvalidPrivilegeKey.
  if (!ApplyToken(&c.session, vs, vs.clients.at(c.session.clid), c.cmd.Str("token")))
    throw QueryError{kInvalidPrivilegeKey};
}

// ---------------------------------------------------------------------------------------------
// Offline messages: the inbox of the connection's own identity

void Core::CmdMessageList(Ctx& c) {
  const std::string& me = MyUid(c.Vs(), c.session);
  for (const auto& [msgid, m] : c.Vs().messages) {
    // Only messages addressed to the caller's own uid are listed, although every inbox shares the
    // same map.
    if (m.to_uid != me) continue;
    c.reply.AddRow().Int("msgid", msgid).Str("cluid", m.from_uid).Str("subject", m.subject).Int("timestamp", m.timestamp)
        .Flag("flag_read", m.read);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdMessageAdd(Ctx& c) {
  VirtualServer& vs = c.Vs();
  Message m;
  m.to_uid = c.cmd.Str("cluid");
  m.subject = c.cmd.Str("subject");
  m.message = c.cmd.StrOr("message", "");
  // The empty check runs after all reads, so a missing subject is reported before an empty
  // recipient, and nothing is stored on either error.
  if (m.to_uid.empty()) throw QueryError{kInvalidParameter};
  m.from_uid = MyUid(vs, c.session);
  m.timestamp = Now();
  // The post-increment hands out each id once, and deleted messages never free their id for reuse.
  m.msgid = vs.next_msgid++;
  vs.messages.emplace(m.msgid, m);
}

namespace {

Message& MyMessage(VirtualServer& vs, const Session& s, std::int64_t msgid) {
  const auto it = vs.messages.find(msgid);
  // A missing id and a message addressed to someone else give the same error, so one caller can
  // neither read nor detect messages in another inbox.
  if (it == vs.messages.end() || it->second.to_uid != MyUid(vs, s)) throw QueryError{kInvalidMessageId};
  return it->second;
}

}  // namespace

void Core::CmdMessageDel(Ctx& c) { c.Vs().messages.erase(MyMessage(c.Vs(), c.session, c.cmd.Int("msgid")).msgid); }

void Core::CmdMessageGet(Ctx& c) {
  Message& m = MyMessage(c.Vs(), c.session, c.cmd.Int("msgid"));
  // Fetching a message marks it read, and CmdMessageUpdateFlag can clear the mark again.
  m.read = true;
  c.reply.AddRow().Int("msgid", m.msgid).Str("cluid", m.from_uid).Str("subject", m.subject).Str("message", m.message)
      .Int("timestamp", m.timestamp);
}

void Core::CmdMessageUpdateFlag(Ctx& c) {
  // Only flag=1 marks the message read; any other value, such as 0 or 2, marks it unread.
  MyMessage(c.Vs(), c.session, c.cmd.Int("msgid")).read = c.cmd.Int("flag") == 1;
}

// ---------------------------------------------------------------------------------------------
// Complaints

void Core::CmdComplainList(Ctx& c) {
  const std::int64_t filter = c.cmd.IntOr("tcldbid", -1);
  for (const Complaint& k : c.Vs().complaints) {
    // The default of -1 disables the filter, and any negative tcldbid does the same, listing every
    // complaint.
    if (filter >= 0 && k.tcldbid != filter) continue;
    c.reply.AddRow().Int("tcldbid", k.tcldbid).Str("tname", k.tname).Int("fcldbid", k.fcldbid).Str("fname", k.fname)
        .Str("message", k.message).Int("timestamp", k.timestamp);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdComplainAdd(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const DbClient& target = DbOf(vs, c.cmd.Int("tcldbid"));
  const Client& me = vs.clients.at(c.session.clid);
  for (const Complaint& k : vs.complaints)
    if (k.tcldbid == target.cldbid && k.fcldbid == me.cldbid) throw QueryError{kDuplicateEntry};
  Complaint k;
  k.tcldbid = target.cldbid;
  // Both nicknames are copied at creation, so the list keeps the names as they were then.
  k.tname = target.nickname;
  k.fcldbid = me.cldbid;
  k.fname = me.nickname;
  k.message = c.cmd.Str("message");
  k.timestamp = Now();
  vs.complaints.push_back(k);
}

void Core::CmdComplainDel(Ctx& c) {
  const std::int64_t t = c.cmd.Int("tcldbid"), f = c.cmd.Int("fcldbid");
  if (std::erase_if(c.Vs().complaints, [&](const Complaint& k) { return k.tcldbid == t && k.fcldbid == f; }) == 0)
    throw QueryError{kEmptyResult};
}

void Core::CmdComplainDelAll(Ctx& c) {
  const std::int64_t t = c.cmd.Int("tcldbid");
  // Removes every complaint against this target whatever its author, and reports kEmptyResult when
  // nothing matched.
  if (std::erase_if(c.Vs().complaints, [&](const Complaint& k) { return k.tcldbid == t; }) == 0)
    throw QueryError{kEmptyResult};
}

// ---------------------------------------------------------------------------------------------
// Bans

void Core::CmdBanClient(Ctx& c) {
  VirtualServer& vs = c.Vs();
  // The target is copied by value, not referenced, so its fields stay readable whatever happens to
  // vs.clients later in this command.
  const Client target = ClientOf(vs, c.cmd.Int("clid"));
  // Query clients cannot be banned by client id.
  if (target.Query()) throw QueryError{kInvalidClientType};
  const std::int64_t time = c.cmd.IntOr("time", 0);
  const std::string reason = c.cmd.StrOr("banreason", "");
  const Client& me = vs.clients.at(c.session.clid);
  // One rule for the address and one for the identity, each on a data line of its own.
  for (int rule = 0; rule < 2; ++rule) {
    Ban b;
    // Each rule takes its own id from next_banid. With next_banid at 5, the address rule gets 5
    // and the identity rule 6, and the reply reads banid=5, a new line, then banid=6.
    b.banid = vs.next_banid++;
    (rule == 0 ? b.ip : b.uid) = rule == 0 ? target.ip : target.uid;
    b.lastnickname = target.nickname;
    b.created = Now();
    b.duration = time;
    b.invokername = me.nickname;
    b.invokercldbid = me.cldbid;
    b.invokeruid = me.uid;
    b.reason = reason;
    vs.bans.emplace(b.banid, b);
    if (rule == 1) c.reply.NewLine();
    c.reply.AddRow().Int("banid", b.banid);
  }
  // The disconnect comes after both bans are stored, with reason code 6, the ban reason and the
  // ban time.
  DisconnectClient(&c.session, vs, target.clid, 6, reason, time);
}

void Core::CmdBanList(Ctx& c) {
  // DropExpiredBans runs before the loop, so its removals are reflected in the listed rows.
  DropExpiredBans(c.Vs());
  for (const auto& [banid, b] : c.Vs().bans) {
    c.reply.AddRow().Int("banid", banid).Str("ip", b.ip).Str("name", b.name).Str("uid", b.uid).Str("lastnickname", b.lastnickname)
        .Int("created", b.created).Int("duration", b.duration).Str("invokername", b.invokername)
        .Int("invokercldbid", b.invokercldbid).Str("invokeruid", b.invokeruid).Str("reason", b.reason)
        .Int("enforcements", b.enforcements);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdBanAdd(Ctx& c) {
  VirtualServer& vs = c.Vs();
  Ban b;
  b.ip = c.cmd.StrOr("ip", "");
  b.name = c.cmd.StrOr("name", "");
  b.uid = c.cmd.StrOr("uid", "");
  // At least one of address, name or uid is required. Time defaults to 0, and only negative values
  // are refused.
  if (b.ip.empty() && b.name.empty() && b.uid.empty()) throw QueryError{kInvalidParameter};
  b.duration = c.cmd.IntOr("time", 0);
  if (b.duration < 0) throw QueryError{kInvalidParameter};
  b.reason = c.cmd.StrOr("banreason", "");
  const Client& me = vs.clients.at(c.session.clid);
  b.invokername = me.nickname;
  b.invokercldbid = me.cldbid;
  b.invokeruid = me.uid;
  b.created = Now();
  b.banid = vs.next_banid++;
  vs.bans.emplace(b.banid, b);
  c.reply.AddRow().Int("banid", b.banid);
}

void Core::CmdBanDel(Ctx& c) {
  // map::erase returns the number removed, so an unknown banid yields kInvalidBanId.
  if (c.Vs().bans.erase(c.cmd.Int("banid")) == 0) throw QueryError{kInvalidBanId};
}

// Clears every ban, and succeeds even when there are none.
void Core::CmdBanDelAll(Ctx& c) { c.Vs().bans.clear(); }

void Core::CmdPluginCmd(Ctx& c) {
  // Reads name and targetmode only so that their absence is reported through c.cmd; the command
  // has no other effect.
  c.cmd.Str("name");
  c.cmd.Int("targetmode");
}

}  // namespace velmoran::sim::detail
