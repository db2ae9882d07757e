// The traffic log: a raw transcript of the bytes on the connection, credentials masked.
// Internal to the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol.h"

namespace velmoran::detail {

// The directory of the running program's own file, with a trailing separator; empty when
// the system cannot tell (the log then goes to the working directory).
std::string ExecutableDirectory();

class LogFile {
 public:
  // Creates or truncates the file, readable and writable by its owner only. Refuses (with
  // TLogFileError, before touching it) anything but a plain file of the effective user with a
  // single name, and a log another LogFile holds open, in this process or another.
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

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  LogMasker received_;
  std::string out_;
};

}  // namespace velmoran::detail
