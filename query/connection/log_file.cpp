/*
 * Writes the traffic log: each sent line is masked whole into the reused `out_` buffer, received
 * bytes pass through a LogMasker before reaching the file, and any failed write raises
 * TLogFileError.
 */
#include "connection/log_file.h"

#include <velmoran/errors.h>
#include "core/protocol.h"

namespace velmoran::detail {

LogFile::LogFile(const std::string& path) : file_(File::CreateLog(path)) {}

LogFile::~LogFile() {
  try {
    // Flush writes what the masker still holds and can raise TLogFileError, which a destructor
    // must not let escape.
    Flush();
  } catch (...) {
    // Nothing to report to from a destructor.
  }
}

void LogFile::Write(std::string_view bytes) {
  if (!file_.TryWrite(bytes.data(), bytes.size()))
    throw TLogFileError("Could not write the traffic log: " + LastSystemErrorText());
}

void LogFile::Sent(std::string_view bytes) {
  out_.clear();
  AppendMasked(out_, bytes);
  Write(out_);
}

void LogFile::Received(std::string_view bytes) { Write(received_.Feed(bytes)); }

void LogFile::Flush() { Write(received_.Flush()); }

}  // namespace velmoran::detail
