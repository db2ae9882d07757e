// Commands: server groups, channel groups, permissions and the permission catalogue.
#include <algorithm>

#include "catalogue.h"
#include "core.h"
#include "session.h"

namespace velmoran::sim::detail {

namespace {

// Group ids are compared as decimal text against the default-group properties.
std::string Text(std::int64_t v) { return std::to_string(v); }

// The permission a batch row names by "permid" or "permsid".
const Permission& RowPermission(const Command& cmd, std::size_t i) {
  const ParamRow& raw = cmd.RawRow(i);
  const Permission* p = nullptr;
  // If a row gives both, "permid" wins over "permsid".
  if (const auto id = raw.find("permid"); id != raw.end())
    p = PermissionById(ToInt(id->second));
  else if (const auto name = raw.find("permsid"); name != raw.end())
    p = PermissionByName(name->second);
  else
    throw QueryError{kParameterNotFound};
  if (p == nullptr) throw QueryError{kInvalidPermissionId};
  return *p;
}

void CheckGroupName(const std::map<std::int64_t, Group>& groups, const std::string& name, int type,
                    std::int64_t except) {
  // Names must be 1 to 30 characters and unique among groups of the same type. The group `except`
  // is skipped so a rename can keep its own name; the same name may exist under another type.
  if (name.empty() || name.size() > 30) throw QueryError{kInvalidParameter};
  for (const auto& [id, g] : groups)
    if (id != except && g.type == type && g.name == name) throw QueryError{kDuplicateEntry};
}

int GroupType(const Command& cmd) {
  // A missing type means 1; only 0 through 2 are accepted.
  const std::int64_t type = cmd.IntOr("type", 1);
  if (type < 0 || type > 2) throw QueryError{kInvalidParameter};
  return static_cast<int>(type);
}

// A new group of either kind from "name" and "type", holding what `g` holds otherwise; answers
// with its id under `id_key`.
void AddGroup(std::map<std::int64_t, Group>& groups, std::int64_t& next_id, Group g, Ctx& c, std::string_view id_key) {
  const std::string name = c.cmd.Str("name");
  const int type = GroupType(c.cmd);
  CheckGroupName(groups, name, type, 0);
  // Overwrites id, name and type, so a copy keeps the source's permissions and sort id.
  g.id = next_id++;
  g.name = name;
  g.type = type;
  // The id is read before `g` is moved into the map.
  const std::int64_t id = g.id;
  groups.emplace(id, std::move(g));
  c.reply.AddRow().Int(id_key, id);
}

void RenameGroup(const std::map<std::int64_t, Group>& groups, Group& g, const Command& cmd) {
  const std::string name = cmd.Str("name");
  // A rename keeps the group's type and checks uniqueness within it.
  CheckGroupName(groups, name, g.type, g.id);
  g.name = name;
}

}  // namespace

void Core::GroupRow(const Group& g, Row& row, std::string_view id_key) {
  // savedb is 0 only for type 2. The icon, name mode and needed-power fields are fixed values.
  row.Int(id_key, g.id).Str("name", g.name).Int("type", g.type).Int("iconid", 0).Int("savedb", g.type == 2 ? 0 : 1);
  row.Int("sortid", g.sortid).Int("namemode", 0).Int("n_modifyp", 75).Int("n_member_addp", 50);
  row.Int("n_member_removep", 50);
}

void Core::PermRows(const PermMap& perms, bool by_permsid, Reply& reply) {
  for (const auto& [id, perm] : perms) {
    Row& row = reply.AddRow();
    // The "permsid" form looks up each stored id's name in the catalogue.
    if (by_permsid)
      row.Str("permsid", PermissionById(id)->name);
    else
      row.Int("permid", id);
    row.Int("permvalue", perm.value).Flag("permnegated", perm.negated).Flag("permskip", perm.skip);
  }
  if (reply.Empty()) throw QueryError{kEmptyResult};
}

// ---------------------------------------------------------------------------------------------
// Server groups

void Core::CmdServerGroupList(Ctx& c) {
  for (const auto& [sgid, g] : c.Vs().server_groups) GroupRow(g, c.reply.AddRow(), "sgid");
}

void Core::CmdServerGroupAdd(Ctx& c) {
  VirtualServer& vs = c.Vs();
  AddGroup(vs.server_groups, vs.next_sgid, Group{}, c, "sgid");
}

void Core::CmdServerGroupDel(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t sgid = ServerGroupOf(vs, c.cmd.Int("sgid")).id;
  if (Text(sgid) == vs.props.at("virtualserver_default_server_group")) throw QueryError{kDefaultGroupForbidden};
  // A group counts as used if any database client holds it.
  const bool members = std::any_of(vs.db.begin(), vs.db.end(), [&](const auto& kv) {
    return kv.second.server_groups.contains(sgid);
  });
  // A used group is deleted only with force=1. Memberships are dropped first, so no client keeps a
  // dangling id.
  if (members && c.cmd.IntOr("force", 0) != 1) throw QueryError{kGroupNotEmpty};
  for (auto& [cldbid, db] : vs.db) db.server_groups.erase(sgid);
  vs.server_groups.erase(sgid);
}

void Core::CmdServerGroupCopy(Ctx& c) {
  VirtualServer& vs = c.Vs();
  // Copied by value, so the source still supplies the permissions even when the target is the same
  // group.
  const Group source = ServerGroupOf(vs, c.cmd.Int("ssgid"));
  const std::int64_t tsgid = c.cmd.Int("tsgid");
  // A nonzero target only has its permissions replaced, keeping its name and type. A zero target
  // creates a new group named by "name" and "type".
  if (tsgid != 0) {
    ServerGroupOf(vs, tsgid).perms = source.perms;
    c.reply.AddRow().Int("sgid", tsgid);
    return;
  }
  AddGroup(vs.server_groups, vs.next_sgid, source, c, "sgid");
}

void Core::CmdServerGroupRename(Ctx& c) {
  VirtualServer& vs = c.Vs();
  RenameGroup(vs.server_groups, ServerGroupOf(vs, c.cmd.Int("sgid")), c.cmd);
}

void Core::CmdServerGroupAddClient(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t sgid = ServerGroupOf(vs, c.cmd.Int("sgid")).id;
  DbClient& db = DbOf(vs, c.cmd.Int("cldbid"));
  // Adding a client already in the group is refused.
  if (!db.server_groups.insert(sgid).second) throw QueryError{kPermissionAlreadySet};
}

void Core::CmdServerGroupDelClient(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t sgid = ServerGroupOf(vs, c.cmd.Int("sgid")).id;
  DbClient& db = DbOf(vs, c.cmd.Int("cldbid"));
  // Removing a client that is not a member is reported as an empty result.
  if (db.server_groups.erase(sgid) == 0) throw QueryError{kEmptyResult};
}

void Core::CmdServerGroupClientList(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t sgid = ServerGroupOf(vs, c.cmd.Int("sgid")).id;
  for (const auto& [cldbid, db] : vs.db) {
    if (!db.server_groups.contains(sgid)) continue;
    Row& row = c.reply.AddRow();
    row.Int("cldbid", cldbid);
    // With the "names" option, each row also carries the nickname and unique identifier.
    if (c.cmd.Option("names")) row.Str("client_nickname", db.nickname).Str("client_unique_identifier", db.uid);
  }
}

void Core::CmdServerGroupsByClientId(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const DbClient& db = DbOf(vs, c.cmd.Int("cldbid"));
  for (const std::int64_t sgid : GroupsOf(vs, db.cldbid)) {
    const auto g = vs.server_groups.find(sgid);
    // Ids GroupsOf yields that are not server groups of this server are skipped.
    if (g != vs.server_groups.end()) c.reply.AddRow().Str("name", g->second.name).Int("sgid", sgid).Int("cldbid", db.cldbid);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

// ---------------------------------------------------------------------------------------------
// Channel groups

void Core::CmdChannelGroupList(Ctx& c) {
  for (const auto& [cgid, g] : c.Vs().channel_groups) GroupRow(g, c.reply.AddRow(), "cgid");
}

void Core::CmdChannelGroupAdd(Ctx& c) {
  VirtualServer& vs = c.Vs();
  AddGroup(vs.channel_groups, vs.next_cgid, Group{}, c, "cgid");
}

void Core::CmdChannelGroupDel(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t cgid = ChannelGroupOf(vs, c.cmd.Int("cgid")).id;
  // Both the default channel group and the default channel admin group are protected.
  if (Text(cgid) == vs.props.at("virtualserver_default_channel_group") ||
      Text(cgid) == vs.props.at("virtualserver_default_channel_admin_group"))
    throw QueryError{kDefaultGroupForbidden};
  const bool used = std::any_of(vs.channel_group_of.begin(), vs.channel_group_of.end(),
                                [&](const auto& kv) { return kv.second == cgid; });
  if (used && c.cmd.IntOr("force", 0) != 1) throw QueryError{kGroupNotEmpty};
  // With force, every client-channel assignment of the group is dropped too.
  std::erase_if(vs.channel_group_of, [&](const auto& kv) { return kv.second == cgid; });
  vs.channel_groups.erase(cgid);
}

void Core::CmdChannelGroupCopy(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const Group source = ChannelGroupOf(vs, c.cmd.Int("scgid"));
  const std::int64_t tcgid = c.cmd.Int("tcgid");
  if (tcgid != 0) {
    ChannelGroupOf(vs, tcgid).perms = source.perms;
    c.reply.AddRow().Int("cgid", tcgid);
    return;
  }
  AddGroup(vs.channel_groups, vs.next_cgid, source, c, "cgid");
}

void Core::CmdChannelGroupRename(Ctx& c) {
  VirtualServer& vs = c.Vs();
  RenameGroup(vs.channel_groups, ChannelGroupOf(vs, c.cmd.Int("cgid")), c.cmd);
}

void Core::CmdChannelGroupClientList(Ctx& c) {
  // Each filter is optional; -1 means the field is not filtered.
  const std::int64_t cid = c.cmd.IntOr("cid", -1), cldbid = c.cmd.IntOr("cldbid", -1), cgid = c.cmd.IntOr("cgid", -1);
  for (const auto& [key, group] : c.Vs().channel_group_of) {
    // The map key is (cid, cldbid), so only explicit assignments are listed.
    if ((cid >= 0 && key.first != cid) || (cldbid >= 0 && key.second != cldbid) || (cgid >= 0 && group != cgid)) continue;
    c.reply.AddRow().Int("cid", key.first).Int("cldbid", key.second).Int("cgid", group);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdSetClientChannelGroup(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t cgid = ChannelGroupOf(vs, c.cmd.Int("cgid")).id;
  const std::int64_t cid = ChannelOf(vs, c.cmd.Int("cid")).cid;
  const std::int64_t cldbid = DbOf(vs, c.cmd.Int("cldbid")).cldbid;
  // Assigning the default group removes the entry, so channel_group_of only stores non-default
  // groups.
  if (Text(cgid) == vs.props.at("virtualserver_default_channel_group"))
    vs.channel_group_of.erase({cid, cldbid});
  else
    vs.channel_group_of[{cid, cldbid}] = cgid;
}

// ---------------------------------------------------------------------------------------------
// Permissions of groups, channels and clients

PermMap& Core::PermTarget(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::string& word = c.cmd.Word();
  // Order matters: "channelclient" and "channelgroup" are tested before the plain "channel"
  // prefix, which matches them as well. Any other word falls through to the client's own
  // permissions.
  if (word.starts_with("servergroup")) return ServerGroupOf(vs, c.cmd.Int("sgid")).perms;
  if (word.starts_with("channelgroup")) return ChannelGroupOf(vs, c.cmd.Int("cgid")).perms;
  if (word.starts_with("channelclient")) {
    const std::int64_t cid = ChannelOf(vs, c.cmd.Int("cid")).cid;
    const std::int64_t cldbid = DbOf(vs, c.cmd.Int("cldbid")).cldbid;
    // Operator[] creates an empty entry for the pair on first access, listing included.
    return vs.channel_client_perms[{cid, cldbid}];
  }
  if (word.starts_with("channel")) return ChannelOf(vs, c.cmd.Int("cid")).perms;
  return DbOf(vs, c.cmd.Int("cldbid")).perms;
}

void Core::CmdPermList(Ctx& c) { PermRows(PermTarget(c), c.cmd.Option("permsid"), c.reply); }

void Core::CmdPermAdd(Ctx& c) {
  PermMap& perms = PermTarget(c);
  std::vector<std::pair<std::int64_t, Perm>> batch;
  // All rows are resolved before anything is written, so an unknown permission aborts the whole
  // batch. When the same permission appears twice, the later row wins.
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    const Permission& p = RowPermission(c.cmd, i);
    const ParamRow row = c.cmd.Row(i);
    Perm perm;
    perm.value = RowInt(row, "permvalue");
    // negated and skip are optional and count as set only when equal to 1.
    perm.negated = row.contains("permnegated") && RowInt(row, "permnegated") == 1;
    perm.skip = row.contains("permskip") && RowInt(row, "permskip") == 1;
    batch.emplace_back(p.id, perm);
  }
  for (const auto& [id, perm] : batch) perms[id] = perm;
}

void Core::CmdPermDel(Ctx& c) {
  PermMap& perms = PermTarget(c);
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) ids.push_back(RowPermission(c.cmd, i).id);
  // Erasing a permission that is not set is a no-op.
  for (const std::int64_t id : ids) perms.erase(id);
}

void Core::CmdAutoAddPerm(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t sgtype = c.cmd.Int("sgtype");
  std::vector<std::pair<std::int64_t, Perm>> batch;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    const Permission& p = RowPermission(c.cmd, i);
    const ParamRow row = c.cmd.Row(i);
    Perm perm;
    perm.value = RowInt(row, "permvalue");
    perm.negated = row.contains("permnegated") && RowInt(row, "permnegated") == 1;
    perm.skip = row.contains("permskip") && RowInt(row, "permskip") == 1;
    batch.emplace_back(p.id, perm);
  }
  // The groups whose i_group_auto_update_type is the type take the change.
  const std::int64_t type_id = PermId("i_group_auto_update_type");
  for (auto& [sgid, g] : vs.server_groups) {
    const auto type = g.perms.find(type_id);
    // Groups without that permission, or with another value, are left unchanged.
    if (type == g.perms.end() || type->second.value != sgtype) continue;
    for (const auto& [id, perm] : batch) g.perms[id] = perm;
  }
}

void Core::CmdAutoDelPerm(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t sgtype = c.cmd.Int("sgtype");
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) ids.push_back(RowPermission(c.cmd, i).id);
  const std::int64_t type_id = PermId("i_group_auto_update_type");
  for (auto& [sgid, g] : vs.server_groups) {
    const auto type = g.perms.find(type_id);
    if (type == g.perms.end() || type->second.value != sgtype) continue;
    for (const std::int64_t id : ids)
      if (id != type_id) g.perms.erase(id);
  }
}

// ---------------------------------------------------------------------------------------------
// The catalogue

void Core::CmdPermissionList(Ctx& c) {
  // The "new" option puts the block end ids before the permission rows.
  if (c.cmd.Option("new"))
    for (const std::int64_t end : PermissionBlockEnds()) c.reply.AddRow().Int("group_id_end", end);
  for (const Permission& p : Permissions())
    c.reply.AddRow().Int("permid", p.id).Str("permname", p.name).Str("permdesc", PermissionDescription(p.name));
}

void Core::CmdPermIdGetByName(Ctx& c) {
  std::vector<const Permission*> found;
  // All names are resolved first, so one unknown name fails with no partial rows.
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    const Permission* p = PermissionByName(RowStr(c.cmd.RawRow(i), "permsid"));
    if (p == nullptr) throw QueryError{kInvalidPermissionId};
    found.push_back(p);
  }
  for (const Permission* p : found) c.reply.AddRow().Str("permsid", p->name).Int("permid", p->id);
}

void Core::CmdPermOverview(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::int64_t cid = ChannelOf(vs, c.cmd.Int("cid")).cid;
  const DbClient& db = DbOf(vs, c.cmd.Int("cldbid"));
  std::set<std::int64_t> wanted;
  bool all = false;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) {
    const ParamRow& raw = c.cmd.RawRow(i);
    // A row with permid 0 requests every permission instead of naming one.
    if (const auto id = raw.find("permid"); id != raw.end() && ToInt(id->second) == 0) {
      all = true;
      continue;
    }
    wanted.insert(RowPermission(c.cmd, i).id);
  }
  // t tells the source: 0 server group, 1 client, 2 channel, 3 channel group, 4 channel-client.
  // id1 and id2 identify it; for example, a channel group row carries the group and the channel.
  const auto rows = [&](int t, std::int64_t id1, std::int64_t id2, const PermMap& perms) {
    for (const auto& [id, perm] : perms) {
      if (!all && !wanted.contains(id)) continue;
      c.reply.AddRow().Int("t", t).Int("id1", id1).Int("id2", id2).Int("p", id).Int("v", perm.value)
          .Flag("n", perm.negated).Flag("s", perm.skip);
    }
  };
  for (const std::int64_t sgid : GroupsOf(vs, db.cldbid))
    if (const auto g = vs.server_groups.find(sgid); g != vs.server_groups.end()) rows(0, sgid, 0, g->second.perms);
  rows(1, db.cldbid, 0, db.perms);
  // `at` cannot fail here, because ChannelOf has already validated the cid.
  rows(2, cid, 0, vs.channels.at(cid).perms);
  const std::int64_t cgid = ChannelGroupIdOf(vs, cid, db.cldbid);
  if (const auto g = vs.channel_groups.find(cgid); g != vs.channel_groups.end()) rows(3, cgid, cid, g->second.perms);
  if (const auto cc = vs.channel_client_perms.find({cid, db.cldbid}); cc != vs.channel_client_perms.end())
    rows(4, cid, db.cldbid, cc->second);
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdPermFind(Ctx& c) {
  VirtualServer& vs = c.Vs();
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < c.cmd.RowCount(); ++i) ids.push_back(RowPermission(c.cmd, i).id);
  // For each requested permission, one row is written per holder, using the same t codes as the
  // overview. Here a channel group's id2 stays 0.
  for (const std::int64_t p : ids) {
    const auto row = [&](int t, std::int64_t id1, std::int64_t id2) {
      c.reply.AddRow().Int("t", t).Int("id1", id1).Int("id2", id2).Int("p", p);
    };
    for (const auto& [sgid, g] : vs.server_groups)
      if (g.perms.contains(p)) row(0, sgid, 0);
    for (const auto& [cldbid, db] : vs.db)
      if (db.perms.contains(p)) row(1, cldbid, 0);
    for (const auto& [cid, ch] : vs.channels)
      if (ch.perms.contains(p)) row(2, cid, 0);
    for (const auto& [cgid, g] : vs.channel_groups)
      if (g.perms.contains(p)) row(3, cgid, 0);
    for (const auto& [key, perms] : vs.channel_client_perms)
      if (perms.contains(p)) row(4, key.first, key.second);
  }
  if (c.reply.Empty()) throw QueryError{kEmptyResult};
}

void Core::CmdPermGet(Ctx& c) {
  const Permission* p = nullptr;
  if (c.cmd.Has("permid"))
    p = PermissionById(c.cmd.Int("permid"));
  else
    p = PermissionByName(c.cmd.Str("permsid"));
  if (p == nullptr) throw QueryError{kInvalidPermissionId};
  // The connection's own value: the best of its groups (those of the query login's identity).
  std::int64_t value = 0;
  // Without a selected virtual server, the first entry of `inst_.servers` is used.
  VirtualServer* vs = c.vs != nullptr ? c.vs : (inst_.servers.empty() ? nullptr : &inst_.servers.begin()->second);
  if (vs != nullptr && c.session.logged_in) {
    const DbClient& db = QueryIdentity(*vs, c.session.login_name);
    for (const std::int64_t sgid : GroupsOf(*vs, db.cldbid))
      if (const auto g = vs->server_groups.find(sgid); g != vs->server_groups.end())
        if (const auto perm = g->second.perms.find(p->id); perm != g->second.perms.end())
          value = std::max(value, perm->second.value);
  }
  c.reply.AddRow().Str("permsid", p->name).Int("permid", p->id).Int("permvalue", value);
}

void Core::CmdPermReset(Ctx& c) {
  VirtualServer& vs = c.Vs();
  // A newly built server supplies the default groups and id counters; its sid, name, port and
  // running state are taken from the current one.
  const VirtualServer fresh = MakeServer(vs.sid, vs.props.at("virtualserver_name"), vs.port, vs.running);
  vs.server_groups = fresh.server_groups;
  vs.channel_groups = fresh.channel_groups;
  vs.next_sgid = fresh.next_sgid;
  vs.next_cgid = fresh.next_cgid;
  vs.channel_client_perms.clear();
  vs.channel_group_of.clear();
  for (auto& [cid, ch] : vs.channels) ch.perms.clear();
  for (auto& [cldbid, db] : vs.db) {
    db.perms.clear();
    // Memberships pointing at groups absent from the fresh set are dropped.
    std::erase_if(db.server_groups, [&](std::int64_t sgid) { return !vs.server_groups.contains(sgid); });
  }
  Token token;
  // A new 40-character privilege key is issued and added to the server's tokens, and its text is
  // returned in the reply.
  token.token = RandomText(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");
  token.id1 = 6;
  token.created = Now();
  token.description = "default serveradmin privilege key";
  vs.tokens.push_back(token);
  c.reply.AddRow().Str("token", token.token);
}

}  // namespace velmoran::sim::detail
