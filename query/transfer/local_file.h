// Local files for file transfers: reading a source, and a private temporary file that takes
// the place of its target only when it is complete. Internal to the library.
//
// The system calls live in platform/; failures raise LocalFileError with the path and the
// system's error text.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace velmoran::detail {

using LocalFileError = FileError;

// An open local file, closed with the object.
class LocalFile : public File {
 public:
  LocalFile() = default;
  LocalFile(File&& file) noexcept : File(std::move(file)) {}

  // An existing regular file, for reading. Opened without waiting (a FIFO never blocks the
  // call) and without following a symbolic link as its last part; anything but a regular file
  // is refused once it is open.
  static LocalFile OpenRead(const std::filesystem::path& path) { return File::OpenRead(path); }
  // A new, empty file beside `target`, in the same folder so that a rename can replace the
  // target: a name of its own (made from the target's and random digits), created exclusively
  // (never an existing file or a planted link). `owner_only`: readable and writable by its
  // owner only; otherwise the usual permissions of a new file (0666 less the umask; on Windows
  // the folder's). `created` receives its path.
  static LocalFile CreateTempBeside(const std::filesystem::path& target, bool owner_only,
                                    std::filesystem::path& created);
};

// Removes a file; failures are ignored (for clean-up on a path that is failing anyway).
void RemoveQuietly(const std::filesystem::path& path) noexcept;

}  // namespace velmoran::detail
