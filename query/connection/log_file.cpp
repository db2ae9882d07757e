#include "connection/log_file.h"

#include <cstring>
#include <vector>

#include <velmoran/errors.h>
#include "core/protocol.h"
#include "connection/system_error.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#endif

namespace velmoran::detail {

namespace {

#ifdef _WIN32
std::wstring Widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

#endif

std::string LastErrorText() { return LastSystemErrorText(); }

}  // namespace

std::string ExecutableDirectory() {
  std::string path;
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  path = Narrow(buf);
  const auto cut = path.find_last_of("\\/");
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  path = buf.data();
  const auto cut = path.rfind('/');
#else
  std::vector<char> buf(4096);
  const auto n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  path.assign(buf.data(), static_cast<std::size_t>(n));
  const auto cut = path.rfind('/');
#endif
  if (cut == std::string::npos) return {};
  return path.substr(0, cut + 1);
}

LogFile::LogFile(const std::string& path) {
#ifdef _WIN32
  // No sharing: the log is ours alone while the connection lives.
  handle_ = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    handle_ = nullptr;
    if (GetLastError() == ERROR_SHARING_VIOLATION)
      throw TLogFileError("The traffic log " + path + " is in use by another process");
    throw TLogFileError("Could not create the traffic log " + path + ": " + LastErrorText());
  }
#else
  // Nothing is truncated or changed until the file is known to be a plain file of ours alone:
  // a planted FIFO must not block us, and a link must not let us overwrite another file.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    if (errno == ENXIO) throw TLogFileError("The traffic log " + path + " is not a regular file");
    throw TLogFileError("Could not create the traffic log " + path + ": " + LastErrorText());
  }
  const auto refuse = [&](const std::string& what) {
    ::close(fd_);
    fd_ = -1;
    throw TLogFileError("The traffic log " + path + " " + what);
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) refuse("cannot be examined: " + LastErrorText());
  if (!S_ISREG(st.st_mode)) refuse("is not a regular file");
  if (st.st_nlink != 1)
    refuse("has " + std::to_string(st.st_nlink) + " hard links: it is another file's name too, and is not overwritten");
  if (st.st_uid != ::geteuid()) refuse("belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  // flock, not fcntl: its lock belongs to this open file, so a second log in the same process
  // conflicts as well, and closing some other descriptor of the file does not drop it.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) refuse("is in use by another process");
    refuse("cannot be locked: " + LastErrorText());
  }
  if (::ftruncate(fd_, 0) != 0) refuse("cannot be truncated: " + LastErrorText());
  // An older log may have been readable by others: the transcript is the owner's alone.
  if (::fchmod(fd_, 0600) != 0) refuse("cannot be made private: " + LastErrorText());
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) refuse("cannot be set up: " + LastErrorText());
#endif
}

LogFile::~LogFile() {
  try {
    Flush();
  } catch (...) {
    // Nothing to report to from a destructor.
  }
#ifdef _WIN32
  if (handle_) CloseHandle(handle_);
#else
  if (fd_ >= 0) ::close(fd_);
#endif
}

void LogFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr))
      throw TLogFileError("Could not write the traffic log: " + LastErrorText());
#else
    const auto written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw TLogFileError("Could not write the traffic log: " + LastErrorText());
    }
#endif
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LogFile::Sent(std::string_view bytes) {
  out_.clear();
  AppendMasked(out_, bytes);
  Write(out_);
}

void LogFile::Received(std::string_view bytes) { Write(received_.Feed(bytes)); }

void LogFile::Flush() { Write(received_.Flush()); }

}  // namespace velmoran::detail
