// Commands: the channel tree.
#include <algorithm>

#include "core.h"
#include "session.h"

namespace velmoran::sim::detail {

namespace {

std::string Text(std::int64_t v) { return std::to_string(v); }

// Reads a channel property as a boolean: only the exact string "1" counts as set. `at` throws if
// the key is missing, so every channel must carry its full property set.
bool Flag(const Channel& ch, const char* key) { return ch.props.at(key) == "1"; }

// Properties a client may set, and the values that only the server sets.
bool Settable(const std::string& key) {
  // These three keys exist in every channel's property set, but CheckChannelProps refuses them
  // from clients. ChannelInfoRow computes the password flag and the file path itself and always
  // reports the salt as empty.
  return key != "channel_flag_password" && key != "channel_filepath" && key != "channel_security_salt";
}

}  // namespace

// Builds the full channelinfo row in a fixed key order. The client count comes from a scan of
// every client on the virtual server and is used only for seconds_empty. Each `props.at` throws if
// the channel lacks that key.
void Core::ChannelInfoRow(const VirtualServer& vs, const Channel& ch, Row& row) const {
  const std::string& password = ch.props.at("channel_password");
  std::int64_t clients = 0;
  for (const auto& [clid, cl] : vs.clients) clients += cl.cid == ch.cid ? 1 : 0;
  row.Int("pid", ch.pid).Str("channel_name", ch.props.at("channel_name")).Str("channel_topic", ch.props.at("channel_topic"));
  row.Str("channel_description", ch.props.at("channel_description"));
  // The password is never echoed. A non-empty one is replaced by DerivedUid of a prefixed string,
  // so equal passwords give equal values, while an empty password gives an empty field.
  row.Str("channel_password", password.empty() ? "" : DerivedUid("channel password " + password));
  for (const char* key : {"channel_codec", "channel_codec_quality", "channel_maxclients", "channel_maxfamilyclients"})
    row.Str(key, ch.props.at(key));
  row.Int("channel_order", ChannelOrder(vs, ch.cid));
  for (const char* key : {"channel_flag_permanent", "channel_flag_semi_permanent", "channel_flag_default"})
    row.Str(key, ch.props.at(key));
  row.Flag("channel_flag_password", !password.empty());
  for (const char* key : {"channel_codec_latency_factor", "channel_codec_is_unencrypted"}) row.Str(key, ch.props.at(key));
  row.Str("channel_security_salt", "").Str("channel_delete_delay", ch.props.at("channel_delete_delay"));
  for (const char* key : {"channel_flag_maxclients_unlimited", "channel_flag_maxfamilyclients_unlimited",
                          "channel_flag_maxfamilyclients_inherited"})
    row.Str(key, ch.props.at(key));
  // The path is built from the two ids: sid 1 and cid 5 give "files/virtualserver_1/channel_5".
  row.Str("channel_filepath", "files/virtualserver_" + Text(vs.sid) + "/channel_" + Text(ch.cid));
  for (const char* key : {"channel_needed_talk_power", "channel_forced_silence", "channel_name_phonetic",
                          "channel_icon_id", "channel_flag_private"})
    row.Str(key, ch.props.at(key));
  // Reports -1 while anyone is in the channel; otherwise it reports Now() minus the time the
  // channel became empty.
  row.Int("seconds_empty", clients > 0 ? -1 : Now() - ch.empty_since);
}

// Counts clients per channel once, then emits one row per channel in TreeOrder. Each option adds
// its own block of keys. cid, pid, order, name, total_clients and subscribe power are in every
// row.
void Core::CmdChannelList(Ctx& c) {
  const VirtualServer& vs = c.Vs();
  const Command& cmd = c.cmd;
  // The map is non-const, so `clients[...]` below inserts 0 for channels nobody is in instead of
  // failing.
  std::map<std::int64_t, std::int64_t> clients;
  for (const auto& [clid, cl] : vs.clients) ++clients[cl.cid];
  for (const std::int64_t cid : TreeOrder(vs)) {
    const Channel& ch = vs.channels.at(cid);
    Row& row = c.reply.AddRow();
    row.Int("cid", cid).Int("pid", ch.pid).Int("channel_order", ChannelOrder(vs, cid));
    row.Str("channel_name", ch.props.at("channel_name"));
    if (cmd.Option("topic")) row.Str("channel_topic", ch.props.at("channel_topic"));
    if (cmd.Option("flags")) {
      row.Str("channel_flag_default", ch.props.at("channel_flag_default"));
      row.Flag("channel_flag_password", !ch.props.at("channel_password").empty());
      row.Str("channel_flag_permanent", ch.props.at("channel_flag_permanent"));
      row.Str("channel_flag_semi_permanent", ch.props.at("channel_flag_semi_permanent"));
    }
    if (cmd.Option("voice")) {
      row.Str("channel_codec", ch.props.at("channel_codec")).Str("channel_codec_quality", ch.props.at("channel_codec_quality"));
      row.Str("channel_needed_talk_power", ch.props.at("channel_needed_talk_power"));
    }
    if (cmd.Option("limits")) {
      // The family holds the channel itself plus everything Descendants appends. So 2 clients here
      // and 3 in a child give total_clients_family 5.
      std::vector<std::int64_t> family{cid};
      Descendants(vs, cid, family);
      std::int64_t total = 0;
      for (const std::int64_t member : family) total += clients[member];
      row.Int("total_clients_family", total).Str("channel_maxclients", ch.props.at("channel_maxclients"));
      row.Str("channel_maxfamilyclients", ch.props.at("channel_maxfamilyclients"));
    }
    if (cmd.Option("icon")) row.Str("channel_icon_id", ch.props.at("channel_icon_id"));
    if (cmd.Option("secondsempty")) row.Int("seconds_empty", clients[cid] > 0 ? -1 : Now() - ch.empty_since);
    row.Int("total_clients", clients[cid]).Str("channel_needed_subscribe_power", ch.props.at("channel_needed_subscribe_power"));
  }
}

void Core::CmdChannelInfo(Ctx& c) {
  const Channel& ch = ChannelOf(c.Vs(), c.cmd.Int("cid"));
  ChannelInfoRow(c.Vs(), ch, c.reply.AddRow());
}

// Matches names as a case-insensitive substring of the pattern, with rows in tree order; a missing
// pattern is taken as the empty string. No match is reported as kInvalidChannelId, not as an empty
// result.
void Core::CmdChannelFind(Ctx& c) {
  const std::string pattern = c.cmd.StrOr("pattern", "");
  for (const std::int64_t cid : TreeOrder(c.Vs())) {
    const std::string& name = c.Vs().channels.at(cid).props.at("channel_name");
    if (ContainsNoCase(name, pattern)) c.reply.AddRow().Int("cid", cid).Str("channel_name", name);
  }
  if (c.reply.Empty()) throw QueryError{kInvalidChannelId};
}

namespace {

// Checks the properties of a create or edit; `known` is a channel's full property set.
void CheckChannelProps(const ParamRow& row, const Props& known) {
  // cid, cpid, channel_order and channel_flag_temporary are structural keys that the callers
  // handle, so they pass here unchecked. Any other key must already exist in `known` and be
  // settable.
  for (const auto& [key, value] : row) {
    if (key == "cid" || key == "cpid" || key == "channel_order" || key == "channel_flag_temporary") continue;
    if (!known.contains(key) || !Settable(key)) throw QueryError{kInvalidParameter};
    // Names must be 1 to 40 bytes long; size() counts bytes, not characters.
    if (key == "channel_name" && (value.empty() || value.size() > 40)) throw QueryError{kInvalidParameter};
  }
}

// Names only need to be unique among siblings, the channels under the same pid. `except` lets a
// channel keep its own name on edit or move, and create passes 0. A parent with no children entry
// has nothing to clash with.
void CheckNameFree(const VirtualServer& vs, std::int64_t pid, const std::string& name, std::int64_t except) {
  const auto siblings = vs.children.find(pid);
  if (siblings == vs.children.end()) return;
  for (const std::int64_t cid : siblings->second)
    if (cid != except && vs.channels.at(cid).props.at("channel_name") == name) throw QueryError{kChannelNameInUse};
}

}  // namespace

// Every check runs before the tree changes, so a refused create leaves nothing behind.
// channel_name is required, and a missing cpid means top level; a non-zero parent must exist.
void Core::CmdChannelCreate(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const std::string name = c.cmd.Str("channel_name");
  const std::int64_t pid = c.cmd.IntOr("cpid", 0);
  if (pid != 0) ChannelOf(vs, pid);
  // Keys are checked against the first existing channel's properties. This relies on at least one
  // channel existing and on every channel sharing the same key set.
  CheckChannelProps(c.cmd.First(), vs.channels.begin()->second.props);
  CheckNameFree(vs, pid, name, 0);
  Props props;
  // Only channel_* keys are stored. channel_order is applied after insertion through PlaceChannel,
  // and channel_flag_temporary is never stored.
  for (const auto& [key, value] : c.cmd.First())
    if (key.starts_with("channel_") && key != "channel_order" && key != "channel_flag_temporary") props[key] = value;
  // Without a flag a channel is temporary, as it is for any client that creates one.
  if (!props.contains("channel_flag_permanent") && !props.contains("channel_flag_semi_permanent"))
    props["channel_flag_permanent"] = "0";
  // A new default must be permanent. If only semi_permanent was given, operator[] yields an empty
  // permanent flag and the create is refused. Clearing every existing default first leaves exactly
  // one default once this channel is added.
  if (props.contains("channel_flag_default") && props["channel_flag_default"] == "1") {
    if (props["channel_flag_permanent"] != "1") throw QueryError{kDefaultChannelRequiresPermanent};
    for (auto& [other, ch] : vs.channels) ch.props["channel_flag_default"].assign(1, '0');
  }
  const std::int64_t cid = AddChannel(vs, pid, props);
  // Without channel_order the channel keeps the position AddChannel gave it.
  if (c.cmd.Has("channel_order")) PlaceChannel(vs, cid, pid, c.cmd.Int("channel_order"));
  const Channel& ch = vs.channels.at(cid);

  // The notification carries every stored property except password and description, then the
  // computed order and the password flag, so the password itself is never broadcast.
  Row row;
  row.Raw("notifychannelcreated").Int("cid", cid).Int("cpid", pid);
  for (const auto& [key, value] : ch.props)
    if (key != "channel_password" && key != "channel_description") row.Str(key, value);
  row.Int("channel_order", ChannelOrder(vs, cid)).Flag("channel_flag_password", !ch.props.at("channel_password").empty());
  Invoker(vs, &c.session, row);
  NotifyChannel(&c.session, vs, cid, pid, row.Text());
  Log(vs.sid, 4, "VirtualServerBase", "channel '" + name + "'(id:" + Text(cid) + ") created by " + QueryNickname(c.session));
  c.reply.AddRow().Int("cid", cid);
}

// Validates everything before changing anything. cpid, channel_order and channel_flag_temporary
// pass CheckChannelProps but are refused here, since moving belongs to channelmove.
void Core::CmdChannelEdit(Ctx& c) {
  VirtualServer& vs = c.Vs();
  Channel& ch = ChannelOf(vs, c.cmd.Int("cid"));
  CheckChannelProps(c.cmd.First(), ch.props);
  if (c.cmd.Has("cpid") || c.cmd.Has("channel_order") || c.cmd.Has("channel_flag_temporary"))
    throw QueryError{kInvalidParameter};
  if (c.cmd.Has("channel_name")) CheckNameFree(vs, ch.pid, c.cmd.Str("channel_name"), ch.cid);
  // True only when the edit turns the flag on for a channel that is not already default. The
  // permanent check uses the new value if one is given, and the current one otherwise.
  const bool make_default = c.cmd.StrOr("channel_flag_default", "0") == "1" && !Flag(ch, "channel_flag_default");
  if (make_default && c.cmd.StrOr("channel_flag_permanent", ch.props.at("channel_flag_permanent")) != "1")
    throw QueryError{kDefaultChannelRequiresPermanent};
  // The "1" fallback means a missing key never reaches this refusal; only an explicit "0" on the
  // current default does.
  if (c.cmd.StrOr("channel_flag_default", "1") == "0" && Flag(ch, "channel_flag_default"))
    throw QueryError{kInvalidParameter};  // some channel stays the default: make another one default instead

  Row changes;
  bool description = false, password = false;
  // This also clears this channel's own flag. The loop below writes "1" back, because the stored
  // "0" now differs from the requested value.
  if (make_default)
    for (auto& [other, channel] : vs.channels) channel.props["channel_flag_default"].assign(1, '0');
  for (const auto& [key, value] : c.cmd.First()) {
    // Unchanged values are skipped, so repeating an edit sends no notification. The key is known
    // to exist, so operator[] only looks it up here.
    if (key == "cid" || ch.props[key] == value) continue;
    ch.props[key] = value;
    // Description and password changes get their own notifications and stay out of
    // notifychanneledited. A password change appears there only as the recomputed
    // channel_flag_password.
    if (key == "channel_description")
      description = true;
    else if (key == "channel_password")
      password = true;
    else
      changes.Str(key, value);
  }
  if (password) changes.Flag("channel_flag_password", !ch.props.at("channel_password").empty());
  const std::int64_t cid = ch.cid, pid = ch.pid;
  if (!changes.Empty()) {
    Row row;
    // Reason id 10 is sent with every edit notification.
    row.Raw("notifychanneledited").Int("cid", cid).Int("reasonid", 10);
    Invoker(vs, &c.session, row);
    row.Raw(changes.Text());
    NotifyChannel(&c.session, vs, cid, pid, row.Text());
  }
  if (description) NotifyChannel(&c.session, vs, cid, pid, "notifychanneldescriptionchanged cid=" + Text(cid));
  if (password) NotifyChannel(&c.session, vs, cid, pid, "notifychannelpasswordchanged cid=" + Text(cid));
}

// The doomed set is the channel plus its descendants; it is refused if it contains the default
// channel. Clients inside need force=1 and are then moved to the default channel with reason 4
// before anything is erased.
void Core::CmdChannelDelete(Ctx& c) {
  VirtualServer& vs = c.Vs();
  const Channel& ch = ChannelOf(vs, c.cmd.Int("cid"));
  const bool force = c.cmd.IntOr("force", 0) == 1;
  std::vector<std::int64_t> doomed{ch.cid};
  Descendants(vs, ch.cid, doomed);
  const std::int64_t fallback = DefaultChannel(vs);
  if (std::find(doomed.begin(), doomed.end(), fallback) != doomed.end()) throw QueryError{kCannotDeleteDefaultChannel};
  std::vector<std::int64_t> inside;
  for (const auto& [clid, cl] : vs.clients)
    if (std::find(doomed.begin(), doomed.end(), cl.cid) != doomed.end()) inside.push_back(clid);
  if (!inside.empty() && !force) throw QueryError{kChannelNotEmpty};
  MoveClients(&c.session, vs, inside, fallback, 4, "channel deleted");
  // Children first, so that each notification names a channel that still had its parent.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    const std::int64_t cid = *it;
    const std::int64_t pid = vs.channels.at(cid).pid;
    Row row;
    row.Raw("notifychanneldeleted");
    Invoker(vs, &c.session, row);
    row.Int("cid", cid);
    NotifyChannel(&c.session, vs, cid, pid, row.Text());
    // Removes every trace of the id: the entry in its parent's child list, its own child list, its
    // files, and the channel-group assignments and client permissions keyed by this cid.
    std::vector<std::int64_t>& siblings = vs.children[pid];
    siblings.erase(std::remove(siblings.begin(), siblings.end(), cid), siblings.end());
    vs.children.erase(cid);
    vs.channels.erase(cid);
    vs.files.erase(cid);
    std::erase_if(vs.channel_group_of, [&](const auto& kv) { return kv.first.first == cid; });
    std::erase_if(vs.channel_client_perms, [&](const auto& kv) { return kv.first.first == cid; });
  }
}

// cpid is required, and 0 means top level. A move under the channel itself or into its own subtree
// is refused because it would form a cycle. The name must also be free among the new siblings.
void Core::CmdChannelMove(Ctx& c) {
  VirtualServer& vs = c.Vs();
  Channel& ch = ChannelOf(vs, c.cmd.Int("cid"));
  const std::int64_t cpid = c.cmd.Int("cpid");
  if (cpid != 0) ChannelOf(vs, cpid);
  std::vector<std::int64_t> subtree{ch.cid};
  Descendants(vs, ch.cid, subtree);
  if (std::find(subtree.begin(), subtree.end(), cpid) != subtree.end()) throw QueryError{kInvalidParameter};
  CheckNameFree(vs, cpid, ch.props.at("channel_name"), ch.cid);
  // Without an order the channel goes first among its new siblings.
  const std::int64_t after = c.cmd.IntOr("order", 0);
  // `order` names the sibling this channel goes after. It must be an existing channel, not this
  // one, whose parent is already cpid.
  if (after != 0 && (after == ch.cid || !vs.channels.contains(after) || vs.channels.at(after).pid != cpid))
    throw QueryError{kInvalidParameter};
  PlaceChannel(vs, ch.cid, cpid, after);
  Row row;
  row.Raw("notifychannelmoved").Int("cid", ch.cid).Int("cpid", cpid).Int("order", ChannelOrder(vs, ch.cid));
  // Reason id 1 is sent with every move notification.
  row.Int("reasonid", 1);
  Invoker(vs, &c.session, row);
  NotifyChannel(&c.session, vs, ch.cid, cpid, row.Text());
}

}  // namespace velmoran::sim::detail
