// Local files for file transfers: one platform branch per wrapper, like socket.cpp.
#include "transfer/local_file.h"

#include "connection/system_error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmoran::detail {

namespace {

std::string ErrorText() { return LastSystemErrorText(); }

std::string Quoted(const std::filesystem::path& path) {
  const auto text = path.u8string();
  std::string out(1, '"');
  out.append(text.begin(), text.end()).push_back('"');
  return out;
}

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
  throw LocalFileError(what + " " + Quoted(path) + ": " + ErrorText());
}

// Random enough that two transfers into one folder do not collide; the exclusive create is
// what makes the name safe.
std::string RandomSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device device;
  std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  bits ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  bits ^= ++counter * 0x9E3779B97F4A7C15ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (char& c : out) {
    c = kHex[bits & 15];
    bits >>= 4;
  }
  return out;
}

std::filesystem::path TempNameBeside(const std::filesystem::path& target) {
  // ".<name>.<random>.part" beside the target; a very long name is left out, so that the
  // temporary name stays within the file system's limit.
  std::filesystem::path::string_type base = target.filename().native();
  if (base.size() > 180) base.clear();
  std::string suffix(1, '.');
  suffix.append(RandomSuffix()).append(".part");
  std::filesystem::path name(std::filesystem::path::string_type(1, '.') + base);
  name += suffix;
  return target.parent_path() / name;
}

#ifdef _WIN32
// The owner alone gets access (like mode 0600), whatever the folder would pass on: one entry
// for the Owner Rights identity, nothing inherited. Without it the file keeps the folder's
// permissions.
struct OwnerOnly {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SECURITY_DESCRIPTOR descriptor{};
  alignas(DWORD) unsigned char sid[SECURITY_MAX_SID_SIZE]{};
  alignas(DWORD) unsigned char acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE]{};

  OwnerOnly() {
    DWORD sid_size = sizeof sid;
    const auto list = reinterpret_cast<PACL>(acl);
    if (!CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, sid, &sid_size) ||
        !InitializeAcl(list, sizeof acl, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return;
    attributes.lpSecurityDescriptor = &descriptor;
  }
};
#endif

}  // namespace

LocalFile::~LocalFile() { Close(); }

LocalFile::LocalFile(LocalFile&& other) noexcept { *this = std::move(other); }

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    Close();
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
    path_ = std::move(other.path_);
  }
  return *this;
}

#ifdef _WIN32

LocalFile LocalFile::OpenRead(const std::filesystem::path& path) {
  LocalFile file;
  file.path_ = path;
  // The link itself rather than what it points to: links are not followed.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("Could not open", path);
  file.handle_ = h;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    throw LocalFileError("Not a regular file: " + Quoted(path));
  return file;
}

LocalFile LocalFile::CreateTempBeside(const std::filesystem::path& target, bool owner_only,
                                      std::filesystem::path& created) {
  OwnerOnly security;
  SECURITY_ATTRIBUTES* const attributes = owner_only ? &security.attributes : nullptr;
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path path = TempNameBeside(target);
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      LocalFile file;
      file.handle_ = h;
      file.path_ = path;
      created = path;
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt >= 15) Fail("Could not create the temporary file", path);
  }
}

bool LocalFile::IsOpen() const { return handle_ != nullptr; }

std::int64_t LocalFile::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) Fail("Could not read the size of", path_);
  return size.QuadPart;
}

void LocalFile::Seek(std::int64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = position;
  if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) Fail("Could not seek in", path_);
}

std::size_t LocalFile::Read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(handle_, buffer, chunk, &got, nullptr)) Fail("Could not read", path_);
  return got;
}

void LocalFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle_, data, chunk, &written, nullptr)) Fail("Could not write", path_);
    data += written;
    size -= written;
  }
}

void LocalFile::Sync() {
  if (!FlushFileBuffers(handle_)) Fail("Could not flush", path_);
}

// Windows files have no mode bits: a replaced file takes the folder's permissions.
void LocalFile::SetMode(unsigned) {}

void LocalFile::Close() {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
}

LocalTarget InspectTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) throw LocalFileError("Could not look at " + Quoted(path) + ": " + ec.message());
  if (fs::is_directory(status)) throw LocalFileError(Quoted(path) + " is a folder");
  if (fs::is_symlink(status)) throw LocalFileError(Quoted(path) + " is a symbolic link (links are not followed)");
  if (!fs::is_regular_file(status))
    throw LocalFileError(Quoted(path) + " is not a regular file (only a regular file is ever replaced)");
  return {true, 0};
}

void MoveFileTo(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  // MoveFileEx replaces in one step where a plain rename refuses an existing target.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) Fail("Could not move the finished file to", to);
}

#else

LocalFile LocalFile::OpenRead(const std::filesystem::path& path) {
  LocalFile file;
  file.path_ = path;
  // A device or FIFO is not even opened (opening some devices does things); what is opened is
  // checked again, since the name may point elsewhere by then. O_NONBLOCK: opening a FIFO
  // would wait for a writer.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    if (S_ISLNK(named.st_mode))
      throw LocalFileError("Not a regular file: " + Quoted(path) + " is a symbolic link (links are not followed)");
    throw LocalFileError("Not a regular file: " + Quoted(path));
  }
  do {
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } while (file.fd_ < 0 && errno == EINTR);
  if (file.fd_ < 0 && errno == ELOOP)
    throw LocalFileError("Not a regular file: " + Quoted(path) + " is a symbolic link (links are not followed)");
  if (file.fd_ < 0) Fail("Could not open", path);
  struct stat st {};
  if (::fstat(file.fd_, &st) != 0) Fail("Could not read the size of", path);
  if (!S_ISREG(st.st_mode)) throw LocalFileError("Not a regular file: " + Quoted(path));
  const int flags = ::fcntl(file.fd_, F_GETFL);
  if (flags >= 0) ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

LocalFile LocalFile::CreateTempBeside(const std::filesystem::path& target, bool owner_only,
                                      std::filesystem::path& created) {
  // 0666 lets the umask give a new file its usual mode.
  const mode_t mode = owner_only ? 0600 : 0666;
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path path = TempNameBeside(target);
    // O_EXCL: never an existing file, and never through a link planted under the name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      LocalFile file;
      file.fd_ = fd;
      file.path_ = path;
      created = path;
      return file;
    }
    if ((errno != EEXIST && errno != EINTR) || attempt >= 15) Fail("Could not create the temporary file", path);
  }
}

bool LocalFile::IsOpen() const { return fd_ >= 0; }

std::int64_t LocalFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("Could not read the size of", path_);
  return static_cast<std::int64_t>(st.st_size);
}

void LocalFile::Seek(std::int64_t position) {
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) Fail("Could not seek in", path_);
}

std::size_t LocalFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    const auto n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) Fail("Could not read", path_);
  }
}

void LocalFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Could not write", path_);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void LocalFile::Sync() {
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) Fail("Could not flush", path_);
}

void LocalFile::SetMode(unsigned mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode & 0777)) != 0) Fail("Could not set the permissions of", path_);
}

void LocalFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LocalTarget InspectTarget(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    Fail("Could not look at", path);
  }
  if (S_ISDIR(st.st_mode)) throw LocalFileError(Quoted(path) + " is a folder");
  if (S_ISLNK(st.st_mode)) throw LocalFileError(Quoted(path) + " is a symbolic link (links are not followed)");
  if (!S_ISREG(st.st_mode))
    throw LocalFileError(Quoted(path) + " is not a regular file (only a regular file is ever replaced)");
  return {true, static_cast<unsigned>(st.st_mode & 0777)};
}

void MoveFileTo(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) Fail("Could not move the finished file to", to);
    return;
  }
  // A hard link fails when the target exists, even one made a moment ago: no file is lost.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return;
  }
  if (errno == EEXIST) Fail("Could not move the finished file to", to);
  // A file system without hard links: look, then rename.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) {
    errno = EEXIST;
    Fail("Could not move the finished file to", to);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) Fail("Could not move the finished file to", to);
}

#endif

void RemoveQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace velmoran::detail
