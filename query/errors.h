/// @file errors.h
/// @brief Exceptions raised below the query layer: conversions, the network, the traffic log.
#pragma once

#include <stdexcept>
#include <string>

#include "export.h"

namespace velmoran {

/// @addtogroup errors
/// @{

/// A reply value that had to be a number was not (a bad float fraction, a server group id).
class VELMORAN_API TConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Resolving, connecting or writing failed; the message names the host and port or the
/// operation, and holds the system's error text. A failed read shows as TTimeoutError.
class VELMORAN_API TSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The traffic log could not be created or written.
class VELMORAN_API TLogFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A reply grew past TVelmoranTS3::MaxReplySize; the connection has been closed.
class VELMORAN_API TReplyTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// @}

}  // namespace velmoran
