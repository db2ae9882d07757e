// What the end-to-end tests of ts3-copy-uids share: the fake desktop client, a settings
// folder, and the X clipboard read and written with xclip.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "process.h"

namespace velmoran::testing {

// The desktop client's query port, fixed: the tests using it hold the lock "port25639".
inline constexpr std::uint16_t kClientQueryPort = 25639;

// A temporary folder holding <sub>/clientquery.ini with the given API key; removed at the end.
class SettingsFolder {
 public:
  explicit SettingsFolder(const std::string& apikey, const std::string& sub = "TS3Client");
  ~SettingsFolder();
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The settings file itself.
  std::filesystem::path file() const { return path_ / sub_ / "clientquery.ini"; }
  // Replaces the settings file with these bytes.
  void Write(const std::string& bytes) const;

 private:
  std::filesystem::path path_;
  std::string sub_;
};

// A fake desktop client listening on its query port.
std::unique_ptr<FakeQueryServer> StartDesktopClient();

// The failure output for a key the server refused with "error id=256 msg=invalid\sapikey",
// ended by the platform's line break.
std::string RefusedKeyOutput(const std::string& line_break);
// The line in English under it.
std::string RefusedKeyEnglish(const std::string& line_break);

// A clientlist -uid reply with one row per (escaped) identifier.
FakeReply ClientListReply(const std::vector<std::string>& escaped_uids);

// An X display and xclip to read it with.
bool XClipboardAvailable();
// Sets the clipboard's text and waits until it reads back (xclip takes the selection from a
// process of its own, which may not have done so yet when xclip returns).
bool SetClipboard(const std::string& text);
// The clipboard's text as UTF-8.
std::string ReadClipboard();
// Waits until the clipboard reads `expected` (a program that set it may have left the
// selection to a process that has not yet taken it); gives the last text read, so that a
// check against `expected` shows what was there instead.
std::string WaitForClipboard(const std::string& expected);

}  // namespace velmoran::testing

#define SKIP_WITHOUT_X_CLIPBOARD()                                                              \
  do {                                                                                          \
    if (!::velmoran::testing::XClipboardAvailable())                                            \
      GTEST_SKIP() << "needs an X display and xclip for the clipboard (run under xvfb-run -a)"; \
  } while (0)
