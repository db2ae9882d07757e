/*
 * Builds a fixed permission table once, on first use, and answers lookups on it by id or by name.
 * Each Block gives a first id and a run of names. Get flattens the blocks, in order, into one list
 * of id and name pairs and records the last id of each block. Lookup by id is a binary search, so
 * the blocks must be listed in rising id order. Lookup by name is a linear scan; PermId aborts on
 * an unknown name, and PermissionDescription builds readable text from a name alone.
 */
#include "catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velmoran::sim::detail {

namespace {

// A run of consecutive ids: the name at index n gets first_id + n, so in the 4609 block
// b_virtualserver_create, at index 7, is 4609 + 7 = 4616.
struct Block {
  std::int64_t first_id;
  std::vector<std::string_view> names;
};

// The instance blocks keep the ids that clients know by heart (4353 b_serverinstance_help_view,
// 4616 b_virtualserver_create); the others follow the same layout.
const std::vector<Block>& Blocks() {
  // Blocks must keep rising first ids and must not overlap, or PermissionById's binary search over
  // the flattened list misses entries; the first block's seven names end at 4359, below 4609.
  static const std::vector<Block> blocks = {
      {4353,
       {"b_serverinstance_help_view", "b_serverinstance_version_view", "b_serverinstance_info_view",
        "b_serverinstance_virtualserver_list", "b_serverinstance_binding_list", "b_serverinstance_permission_list",
        "b_serverinstance_permission_find"}},
      {4609,
       {"b_serverinstance_textmessage_send", "b_serverinstance_log_view", "b_serverinstance_log_add",
        "b_serverinstance_stop", "b_serverinstance_modify_settings", "b_serverinstance_modify_querygroup",
        "b_serverinstance_modify_templates", "b_virtualserver_create", "b_virtualserver_delete",
        "b_virtualserver_start_any", "b_virtualserver_stop_any", "b_virtualserver_change_machine_id",
        "b_virtualserver_change_template"}},
      {8449,
       {"b_virtualserver_login", "b_virtualserver_select", "b_virtualserver_info_view",
        "b_virtualserver_connectioninfo_view", "b_virtualserver_channel_list", "b_virtualserver_channel_search",
        "b_virtualserver_client_list", "b_virtualserver_client_search", "b_virtualserver_client_dblist",
        "b_virtualserver_client_dbsearch", "b_virtualserver_client_dbinfo", "b_virtualserver_permission_find",
        "b_virtualserver_custom_search", "b_virtualserver_start", "b_virtualserver_stop",
        "b_virtualserver_token_list", "b_virtualserver_token_add", "b_virtualserver_token_use",
        "b_virtualserver_token_delete", "b_virtualserver_log_view", "b_virtualserver_log_add",
        "b_virtualserver_join_ignore_password", "b_virtualserver_notify_register",
        "b_virtualserver_notify_unregister", "b_virtualserver_snapshot_create", "b_virtualserver_snapshot_deploy",
        "b_virtualserver_permission_reset", "b_virtualserver_modify_name", "b_virtualserver_modify_welcomemessage",
        "b_virtualserver_modify_maxclients", "b_virtualserver_modify_password", "b_virtualserver_modify_hostmessage",
        "b_virtualserver_modify_port", "b_virtualserver_modify_autostart"}},
      {12289,
       {"b_channel_info_view", "b_channel_create_child", "b_channel_create_permanent",
        "b_channel_create_semi_permanent", "b_channel_create_temporary", "b_channel_create_with_topic",
        "b_channel_create_with_description", "b_channel_create_with_password", "b_channel_modify_name",
        "b_channel_modify_topic", "b_channel_modify_description", "b_channel_modify_password",
        "b_channel_delete_permanent", "b_channel_delete_flag_force", "i_channel_needed_modify_power",
        "i_channel_modify_power", "i_channel_needed_join_power", "i_channel_join_power", "b_channel_join_permanent",
        "i_channel_needed_subscribe_power", "i_channel_subscribe_power", "i_channel_needed_delete_power",
        "i_channel_delete_power"}},
      {16385,
       {"b_virtualserver_servergroup_list", "b_virtualserver_servergroup_create",
        "b_virtualserver_servergroup_delete", "b_virtualserver_channelgroup_list",
        "b_virtualserver_channelgroup_create", "b_virtualserver_channelgroup_delete", "b_group_is_permanent",
        "i_group_auto_update_type", "i_group_sort_id", "i_group_show_name_in_tree", "i_server_group_modify_power",
        "i_server_group_needed_modify_power", "i_server_group_member_add_power",
        "i_server_group_needed_member_add_power", "i_server_group_member_remove_power",
        "i_server_group_needed_member_remove_power", "i_channel_group_modify_power",
        "i_channel_group_needed_modify_power", "i_permission_modify_power", "b_permission_modify_power_ignore"}},
      {20481,
       {"i_client_max_clones_uid", "i_client_max_idletime", "i_client_max_avatar_filesize", "b_client_ignore_bans",
        "b_client_ignore_antiflood", "b_client_server_textmessage_send", "b_client_channel_textmessage_send",
        "i_client_private_textmessage_power", "i_client_needed_private_textmessage_power", "i_client_talk_power",
        "i_client_needed_talk_power", "i_client_poke_power", "i_client_needed_poke_power", "i_client_move_power",
        "i_client_needed_move_power", "i_client_kick_from_server_power", "i_client_needed_kick_from_server_power",
        "i_client_kick_from_channel_power", "i_client_needed_kick_from_channel_power", "i_client_ban_power",
        "i_client_needed_ban_power", "i_client_ban_max_bantime", "b_client_info_view", "b_client_remoteaddress_view",
        "b_client_set_flag_talker", "b_client_offline_textmessage_send", "b_client_complain_list",
        "i_client_serverquery_view_power", "i_client_needed_serverquery_view_power"}},
      {24577,
       {"b_ft_ignore_password", "b_ft_transfer_list", "i_ft_file_upload_power", "i_ft_needed_file_upload_power",
        "i_ft_file_download_power", "i_ft_needed_file_download_power", "i_ft_file_delete_power",
        "i_ft_needed_file_delete_power", "i_ft_file_rename_power", "i_ft_needed_file_rename_power",
        "i_ft_file_browse_power", "i_ft_needed_file_browse_power", "i_ft_directory_create_power",
        "i_ft_needed_directory_create_power", "i_ft_quota_mb_download_per_client",
        "i_ft_quota_mb_upload_per_client"}},
  };
  // The vector is a function-local static, built on the first call; every later call returns the
  // same object.
  return blocks;
}

// all holds every permission in rising id order; ends holds each block's last id, in the same
// order as Blocks.
struct Catalogue {
  std::vector<Permission> all;
  std::vector<std::int64_t> ends;
};

const Catalogue& Get() {
  // The lambda runs once, when the static is first reached, so the spans and pointers handed out
  // below stay valid for the rest of the program.
  static const Catalogue catalogue = [] {
    Catalogue c;
    for (const Block& block : Blocks()) {
      std::int64_t id = block.first_id;
      for (const std::string_view name : block.names) c.all.push_back({id++, name});
      // After the loop id is one past the block's last id: the 4353 block's seven names leave id
      // at 4360, so 4359 is recorded.
      c.ends.push_back(id - 1);
    }
    return c;
  }();
  return catalogue;
}

}  // namespace

// The span views the static list, so it needs no copy and never dangles.
std::span<const Permission> Permissions() { return Get().all; }

std::span<const std::int64_t> PermissionBlockEnds() { return Get().ends; }

const Permission* PermissionById(std::int64_t id) {
  const auto& all = Get().all;
  // lower_bound gives the first entry whose id is not below the one asked for; an id in a gap,
  // such as 4360, lands on 4609 and so yields nullptr.
  const auto it = std::lower_bound(all.begin(), all.end(), id, [](const Permission& p, std::int64_t v) {
    return p.id < v;
  });
  return it != all.end() && it->id == id ? &*it : nullptr;
}

const Permission* PermissionByName(std::string_view name) {
  // A scan of every entry; the first match wins, and an unknown name gives nullptr.
  for (const Permission& p : Get().all)
    if (p.name == name) return &p;
  return nullptr;
}

std::int64_t PermId(std::string_view name) {
  const Permission* p = PermissionByName(name);
  // An unknown name ends the process rather than yielding some id.
  if (p == nullptr) std::abort();  // a typo in the built-in defaults
  return p->id;
}

std::string PermissionDescription(std::string_view name) {
  // Drops everything up to and including the first underscore, and the replace below turns the
  // rest into words: b_channel_modify_topic becomes "channel modify topic". With no underscore,
  // find gives npos, npos + 1 wraps to 0, and the whole name is kept.
  std::string text(name.substr(name.find('_') + 1));
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

}  // namespace velmoran::sim::detail
