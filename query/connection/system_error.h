// The system's own text for an error code, in UTF-8. Internal to the library.
#pragma once

#include <string>

namespace velmoran::detail {

// The message for `code`: an errno value on POSIX, a GetLastError or WSAGetLastError value on
// Windows.
std::string SystemErrorText(int code);
// The message for the calling thread's last error (errno, or GetLastError on Windows).
std::string LastSystemErrorText();

}  // namespace velmoran::detail
