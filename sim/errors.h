// The error ids and texts the simulated server answers with, in one place.
#pragma once

#include <cstdint>
#include <string>

namespace velmoran::sim::detail {

enum ErrorId : int {
  kOk = 0,
  kCommandNotFound = 256,
  kInvalidClientId = 512,
  kNicknameInUse = 513,
  kInvalidClientType = 516,
  kNotLoggedIn = 518,
  kInvalidLogin = 520,
  kClientIsOnline = 523,
  kClientIsFlooding = 524,
  kInvalidChannelId = 768,
  kAlreadyMemberOfChannel = 770,
  kChannelNameInUse = 771,
  kChannelNotEmpty = 772,
  kCannotDeleteDefaultChannel = 773,
  kDefaultChannelRequiresPermanent = 774,
  kInvalidChannelPassword = 781,
  kInvalidServerId = 1024,
  kServerIsRunning = 1025,
  kServerNotRunning = 1033,
  kEmptyResult = 1281,
  kDuplicateEntry = 1282,
  kInvalidParameter = 1538,
  kParameterNotFound = 1539,
  kConvertError = 1540,
  kFileAlreadyExists = 2050,
  kFileNotFound = 2051,
  kInvalidTransferId = 2053,
  kInvalidFilePath = 2054,
  kOverwriteExcludesResume = 2056,
  kInvalidFileSize = 2057,
  kInvalidGroupId = 2560,
  kPermissionAlreadySet = 2561,
  kInvalidPermissionId = 2562,
  kDefaultGroupForbidden = 2564,
  kGroupNotEmpty = 2567,
  kInsufficientPermissions = 2568,
  kInvalidMessageId = 3072,
  kInvalidBanId = 3328,
  kInvalidPrivilegeKey = 3840,
  // The desktop client's query port.
  kInvalidSCHandlerId = 1794,
  kNotPossible = 1796,
};

// The message text of an id (unescaped); "undefined error" for an id not in the table.
const char* ErrorMessage(int id);

// A refused command: what the error line says.
struct QueryError {
  int id;
  std::int64_t failed_permid = -1;
  const char* msg = nullptr;  // instead of the id's usual text
};

}  // namespace velmoran::sim::detail
