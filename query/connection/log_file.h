// The traffic log: a raw transcript of the bytes on the connection, credentials masked.
// Internal to the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol.h"
#include "platform/platform.h"

namespace velmoran::detail {

// ExecutableDirectory (platform.h) names where the log goes by default; when the system cannot
// tell, the log goes to the working directory.

class LogFile {
 public:
  // Creates or truncates the file, readable and writable by its owner only; File::CreateLog
  // says what it refuses (with TLogFileError, before touching it).
  explicit LogFile(const std::string& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // A command line as sent, masked as a whole.
  void Sent(std::string_view bytes);
  // Received bytes are written masked as their tokens end; an unfinished token is held back,
  // so that a credential split across reads is still masked.
  void Received(std::string_view bytes);
  // Writes what is held back of an unfinished token.
  void Flush();

 private:
  void Write(std::string_view bytes);

  File file_;
  LogMasker received_;
  std::string out_;
};

}  // namespace velmoran::detail
