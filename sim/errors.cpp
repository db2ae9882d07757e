/*
 * Maps a numeric error id to the message text that the simulated server puts in its error lines.
 * It does this by a linear search of a constant table of id and text pairs kept in an anonymous
 * namespace. The returned pointer refers to a string literal, so callers may keep it for as long
 * as they like. Any id the table lacks, including a negative one, yields "undefined error".
 */
#include "errors.h"

namespace velmoran::sim::detail {

namespace {

// One table row; msg points at a string literal with static storage, never at anything owned
// elsewhere.
struct Entry {
  int id;
  const char* msg;
};

// Row order does not affect lookup beyond the first match winning, and the texts are plain and
// unescaped; escaping for the wire is left to whoever writes the error line.
constexpr Entry kTable[] = {
    {kOk, "ok"},
    {kCommandNotFound, "command not found"},
    {kInvalidClientId, "invalid clientID"},
    {kNicknameInUse, "nickname is already in use"},
    {kInvalidClientType, "invalid client type"},
    {kNotLoggedIn, "not logged in"},
    {kInvalidLogin, "invalid loginname or password"},
    {kClientIsOnline, "client is online"},
    {kClientIsFlooding, "client is flooding"},
    {kInvalidChannelId, "invalid channelID"},
    {kAlreadyMemberOfChannel, "already member of channel"},
    {kChannelNameInUse, "channel name is already in use"},
    {kChannelNotEmpty, "channel not empty"},
    {kCannotDeleteDefaultChannel, "can not delete default channel"},
    {kDefaultChannelRequiresPermanent, "default channel requires permanent"},
    {kInvalidChannelPassword, "invalid channel password"},
    {kInvalidServerId, "invalid serverID"},
    {kServerIsRunning, "server is running"},
    {kServerNotRunning, "server is not running"},
    {kEmptyResult, "database empty result set"},
    {kDuplicateEntry, "database duplicate entry"},
    {kInvalidParameter, "invalid parameter"},
    {kParameterNotFound, "parameter not found"},
    {kConvertError, "convert error"},
    {kFileAlreadyExists, "file already exists"},
    {kFileNotFound, "file not found"},
    {kInvalidTransferId, "invalid file transfer ID"},
    {kInvalidFilePath, "invalid file path"},
    {kOverwriteExcludesResume, "overwrite excludes resume"},
    {kInvalidFileSize, "invalid file size"},
    {kInvalidGroupId, "invalid group ID"},
    {kPermissionAlreadySet, "duplicate entry"},
    {kInvalidPermissionId, "invalid permission ID"},
    {kDefaultGroupForbidden, "access to default group is forbidden"},
    {kGroupNotEmpty, "group is not empty"},
    {kInsufficientPermissions, "insufficient client permissions"},
    {kInvalidMessageId, "invalid message id"},
    {kInvalidBanId, "invalid ban id"},
    {kInvalidPrivilegeKey, "invalid privilege key"},
    {kInvalidSCHandlerId, "invalid schandlerid"},
    {kNotPossible, "currently not possible"},
};

}  // namespace

const char* ErrorMessage(int id) {
  // A plain scan, so an id listed twice would always get the text of its first row.
  for (const Entry& e : kTable)
    if (e.id == id) return e.msg;
  // Also returned for kOk's neighbours and every other id without a row.
  return "undefined error";
}

}  // namespace velmoran::sim::detail
