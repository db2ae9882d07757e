/// @file codes.h
/// @brief Names for the numbers that commands take and replies carry: text message targets,
/// kick reasons, and the error ids that programs commonly test for.
///
/// Plain enums with a fixed underlying type, so that they pass where the methods take the
/// number (`SendTextMessage(kTextChannel, 0, "hi")`) and compare with what records hold
/// (`e.Error.id == kErrorEmptyResult`).
#pragma once

#include <cstdint>

namespace velmoran {

/// @addtogroup messages
/// @{

/// Where a text message goes (TVelmoranTS3::SendTextMessage's `targetmode`), and where one came
/// from (`targetmode` of a text message event).
enum TTextTarget : std::uint8_t {
  kTextClient = 1,   ///< a private message to one client; `target` is its client id
  kTextChannel = 2,  ///< the chat of the channel the connection's own client is in; `target` is not used
  kTextServer = 3,   ///< the chat of the whole virtual server; `target` is not used
};

/// @}

/// @addtogroup clients
/// @{

/// Why a client is kicked (TVelmoranTS3::ClientKick's `reasonid`).
enum TKickReason : std::uint8_t {
  kKickFromChannel = 4,  ///< out of its channel, into the default channel
  kKickFromServer = 5,   ///< off the virtual server
};

/// @}

/// @addtogroup errors
/// @{

/// Error ids of the error line (TError::id) that programs commonly act on.
enum TErrorId : std::int64_t {
  kErrorOk = 0,                          ///< the command succeeded
  kErrorEmptyResult = 1281,              ///< the list is empty (see TVelmoranTS3::IgnoreEmptyResult)
  kErrorInsufficientPermissions = 2568,  ///< a permission is missing; TError::failed_permid names it
};

/// @}

}  // namespace velmoran
