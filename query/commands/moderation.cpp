// Privilege keys, offline messages, complaints and bans.
#include "commands/fields.h"

namespace velmoran {

using detail::Command;

namespace {

// ---- Privilege keys: one implementation behind both method sets ----

void ListPrivilegeKeys(TVelmoranTS3& c, TPrivelegeKeyListResponse& response) {
  // The shared list implementation behind both PrivilegeKeyList and PrivilegeKeyListAlias.
  const auto reply = Command(c, "privilegekeylist").Get();
  detail::FillList(reply, response);
}

void AddPrivilegeKey(TVelmoranTS3& c, bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                     const std::string& tokendescription, const std::string& tokencustomset,
                     TPrivilegeKeyAddResponse& response) {
  Command line(c, "privilegekeyadd");
  // A server group key (type 0) has no second id, but the server still wants the key.
  line.Flag("tokentype", tokentype).Param("tokenid1", tokenid1).Param("tokenid2", tokentype ? tokenid2 : 0);
  // An empty description or custom set is left off the line entirely rather than sent as an empty
  // value.
  if (!tokendescription.empty()) line.Param("tokendescription", tokendescription);
  if (!tokencustomset.empty()) line.Param("tokencustomset", tokencustomset);
  const auto reply = line.Get();
  // Only the token field is written; any other fields of response keep what they held.
  response.token = reply.Text("token");
}

// Both short forms go through the full PrivilegeKeyAdd, so an override of it sees them; the
// caller's record is written only once the key exists.
void AddServerGroupKey(TVelmoranTS3& c, std::int64_t tokenid1, const std::string& tokendescription,
                       const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) {
  TPrivilegeKeyAddResponse added;
  // The -1 passed as tokenid2 never reaches the server: tokentype is false, so AddPrivilegeKey
  // sends tokenid2=0.
  c.PrivilegeKeyAdd(false, tokenid1, -1, tokendescription, tokencustomset, added);
  response = std::move(added);
}

void DeletePrivilegeKey(TVelmoranTS3& c, const std::string& token) {
  Command(c, "privilegekeydelete").Param("token", token).Run();
}

void UsePrivilegeKey(TVelmoranTS3& c, const std::string& token) {
  Command(c, "privilegekeyuse").Param("token", token).Run();
}

}  // namespace

// ---- Privilege keys ----

void TVelmoranTS3::PrivilegeKeyList(TPrivelegeKeyListResponse& response) { ListPrivilegeKeys(*this, response); }

void TVelmoranTS3::PrivilegeKeyAdd(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                                   const std::string& tokendescription, const std::string& tokencustomset,
                                   TPrivilegeKeyAddResponse& response) {
  AddPrivilegeKey(*this, tokentype, tokenid1, tokenid2, tokendescription, tokencustomset, response);
}

void TVelmoranTS3::PrivilegeKeyAdd(std::int64_t tokenid1, const std::string& tokendescription,
                                   const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) {
  AddServerGroupKey(*this, tokenid1, tokendescription, tokencustomset, response);
}

void TVelmoranTS3::PrivilegeKeyDelete(const std::string& token) { DeletePrivilegeKey(*this, token); }

void TVelmoranTS3::PrivilegeKeyUse(const std::string& token) { UsePrivilegeKey(*this, token); }

void TVelmoranTS3::PrivilegeKeyListAlias(TPrivelegeKeyListResponse& response) { ListPrivilegeKeys(*this, response); }

void TVelmoranTS3::PrivilegeKeyAddAlias(bool tokentype, std::int64_t tokenid1, std::int64_t tokenid2,
                                        const std::string& tokendescription, const std::string& tokencustomset,
                                        TPrivilegeKeyAddResponse& response) {
  AddPrivilegeKey(*this, tokentype, tokenid1, tokenid2, tokendescription, tokencustomset, response);
}

void TVelmoranTS3::PrivilegeKeyAddAlias(std::int64_t tokenid1, const std::string& tokendescription,
                                        const std::string& tokencustomset, TPrivilegeKeyAddResponse& response) {
  // The alias short form calls PrivilegeKeyAdd, not PrivilegeKeyAddAlias, so an override of the
  // alias's full form does not see it.
  AddServerGroupKey(*this, tokenid1, tokendescription, tokencustomset, response);
}

void TVelmoranTS3::PrivilegeKeyDeleteAlias(const std::string& token) { DeletePrivilegeKey(*this, token); }

void TVelmoranTS3::PrivilegeKeyUseAlias(const std::string& token) { UsePrivilegeKey(*this, token); }

// ---- Offline messages ----

void TVelmoranTS3::MessageList(TMessageListResponse& response) {
  const auto reply = Command(*this, "messagelist").Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::MessageAdd(const std::string& cluid, const std::string& subject, const std::string& message) {
  Command(*this, "messageadd").Param("cluid", cluid).Param("subject", subject).Param("message", message).Run();
}

void TVelmoranTS3::MessageDel(std::int64_t msgid) { Command(*this, "messagedel").Param("msgid", msgid).Run(); }

void TVelmoranTS3::MessageGet(std::int64_t msgid, TMessageGetResponse& response) {
  const auto reply = Command(*this, "messageget").Param("msgid", msgid).Get();
  detail::FillRecord(reply, response);
}

void TVelmoranTS3::MessageUpdateFlag(std::int64_t msgid, bool flag) {
  Command(*this, "messageupdateflag").Param("msgid", msgid).Flag("flag", flag).Run();
}

// ---- Complaints ----

void TVelmoranTS3::ComplainList(std::int64_t tcldbid, TComplainListResponse& response) {
  Command line(*this, "complainlist");
  // A negative id leaves the filter out, so ComplainList(-1, ...) lists complaints for every
  // client.
  if (tcldbid >= 0) line.Param("tcldbid", tcldbid);
  const auto reply = line.Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::ComplainList(TComplainListResponse& response) { ComplainList(-1, response); }

void TVelmoranTS3::ComplainAdd(std::int64_t tcldbid, const std::string& message) {
  Command(*this, "complainadd").Param("tcldbid", tcldbid).Param("message", message).Run();
}

void TVelmoranTS3::ComplainDelAll(std::int64_t tcldbid) {
  // Unlike ComplainDel, this form sends no fcldbid.
  Command(*this, "complaindelall").Param("tcldbid", tcldbid).Run();
}

void TVelmoranTS3::ComplainDel(std::int64_t tcldbid, std::int64_t fcldbid) {
  Command(*this, "complaindel").Param("tcldbid", tcldbid).Param("fcldbid", fcldbid).Run();
}

// ---- Bans ----

void TVelmoranTS3::BanClient(std::int64_t clid, std::int64_t time, const std::string& banreason,
                             TBanClientResponse& response) {
  const auto reply =
      Command(*this, "banclient").Param("clid", clid).Param("time", time).Param("banreason", banreason).Get();
  // The server answers with one "banid" line per rule it made (address and identity). Lines
  // without the key (a greeting) carry no ban id, and notifications are no data lines. Should
  // there be more than two, the last two count: the command's own lines come last before the
  // error line, and the last of them is read through LastDataLine.
  std::vector<std::string_view> data;
  const std::vector<std::string>& lines = ReplyLines();
  // The loop stops before the final line, the error line; with no lines at all, 0 + 1 < 0 is
  // false, so it never underflows.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (!detail::IsNotification(lines[i])) data.push_back(lines[i]);
  // data holds views, so the text behind the last view must outlive the loop below; copy is
  // declared here, at function scope, for that reason.
  std::string copy;  // filled only when a subclass gives the data line
  // Only the last data line is replaced, with the view DataLineInPlace returns; when nothing but
  // the error line came back, data stays empty and both ids end up -1.
  if (!data.empty()) data.back() = reply.DataLineInPlace(copy);
  std::vector<std::int64_t> ids;
  for (const std::string_view line : data) {
    detail::ForEachRow(line, [&](std::string_view row) {
      const std::int64_t banid = GetInt64From("banid", row);
      // GetInt64From's -1 marks a row without the key, so such rows add nothing.
      if (banid != -1) ids.push_back(banid);
    });
  }
  // Keeps the last two ids; for example {3, 8, 9} becomes {8, 9}, giving banid1 8 and banid2 9.
  if (ids.size() > 2) ids.erase(ids.begin(), ids.end() - 2);
  response.banid1 = ids.empty() ? -1 : ids[0];
  // With one id, such as {4}, banid1 is 4 and banid2 is -1.
  response.banid2 = ids.size() < 2 ? -1 : ids[1];
}

void TVelmoranTS3::BanList(TBanListResponse& response) {
  const auto reply = Command(*this, "banlist").Get();
  detail::FillList(reply, response);
}

void TVelmoranTS3::BanAdd(const std::string& ip, const std::string& name, const std::string& uid, std::int64_t time,
                          const std::string& banreason, std::int64_t& banid) {
  Command line(*this, "banadd");
  if (!ip.empty()) line.Param("ip", ip);
  if (!name.empty()) line.Param("name", name);
  if (!uid.empty()) line.Param("uid", uid);
  // ip, name and uid are added only when non-empty, while time and banreason are always sent,
  // after them.
  const auto reply = line.Param("time", time).Param("banreason", banreason).Get();
  banid = reply.Int("banid");
}

void TVelmoranTS3::BanDel(std::int64_t banid) { Command(*this, "bandel").Param("banid", banid).Run(); }

// Takes no parameters and reads no rows.
void TVelmoranTS3::BanDelAll() { Command(*this, "bandelall").Run(); }

}  // namespace velmoran
