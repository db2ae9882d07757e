// Exceptions raised below the query layer: conversions and the network.
#pragma once

#include <stdexcept>
#include <string>

#include "export.h"

namespace velmoran {

// A reply value that had to be a number was not (a bad float fraction, a server group id).
class VELMORAN_API TConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Connecting, writing or reading failed; the message holds the system's error text.
class VELMORAN_API TSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The traffic log could not be created or written.
class VELMORAN_API TLogFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply grew past MaxReplySize; the connection has been closed.
class VELMORAN_API TReplyTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmoran
