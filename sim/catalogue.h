// The permission catalogue: a realistic subset of a server's permissions, in blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmoran::sim::detail {

struct Permission {
  std::int64_t id;
  std::string_view name;
};

// Every permission, by ascending id.
std::span<const Permission> Permissions();
// The last id of each block, in order (the "group_id_end" rows of permissionlist -new).
std::span<const std::int64_t> PermissionBlockEnds();
// Lookups; nullptr when unknown.
const Permission* PermissionById(std::int64_t id);
const Permission* PermissionByName(std::string_view name);
// The id of a known permission name (for the built-in defaults; unknown names abort).
std::int64_t PermId(std::string_view name);
// A short description made from the name ("b_client_info_view" -> "client info view").
std::string PermissionDescription(std::string_view name);

}  // namespace velmoran::sim::detail
