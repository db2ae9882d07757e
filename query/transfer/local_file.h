// Local files for file transfers: reading a source, and a private temporary file that takes
// the place of its target only when it is complete. Internal to the library.
//
// Platform wrappers live in local_file.cpp; failures raise LocalFileError with the path and
// the system's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace velmoran::detail {

class LocalFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open local file, closed with the object.
class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // An existing regular file, for reading. Opened without waiting (a FIFO never blocks the
  // call) and without following a symbolic link as its last part; anything but a regular file
  // is refused once it is open.
  static LocalFile OpenRead(const std::filesystem::path& path);
  // A new, empty file beside `target`, in the same folder so that a rename can replace the
  // target: a name of its own (made from the target's and random digits), created exclusively
  // (never an existing file or a planted link). `owner_only`: readable and writable by its
  // owner only; otherwise the usual permissions of a new file (0666 less the umask; on Windows
  // the folder's). `created` receives its path.
  static LocalFile CreateTempBeside(const std::filesystem::path& target, bool owner_only,
                                    std::filesystem::path& created);

  bool IsOpen() const;
  std::int64_t Size() const;
  void Seek(std::int64_t position);
  // Up to `size` bytes; 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t size);
  void Write(const char* data, std::size_t size);
  // Flushes the bytes to the disk, so that a rename after it never shows a file missing its tail.
  void Sync();
  // Sets the permission bits (POSIX); nothing on Windows.
  void SetMode(unsigned mode);
  void Close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::filesystem::path path_;  // for messages
};

// What a download may replace: nothing, or a regular file (with its permission bits).
struct LocalTarget {
  bool exists = false;
  unsigned mode = 0;
};

// Looks at `path` without following a symbolic link. Raises LocalFileError for anything that
// must never be replaced or read through: a folder, a link, a device, a FIFO, a socket.
LocalTarget InspectTarget(const std::filesystem::path& path);

// Moves `from` to `to`. With `replace`, an existing `to` is replaced in one step; without, the
// move fails when `to` exists (also when it appeared a moment ago).
void MoveFileTo(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

// Removes a file; failures are ignored (for clean-up on a path that is failing anyway).
void RemoveQuietly(const std::filesystem::path& path) noexcept;

}  // namespace velmoran::detail
