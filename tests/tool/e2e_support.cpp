/*
 * Support code for the end-to-end tests of the copy-uids program. It provides a temporary settings
 * folder holding a clientquery.ini, a fake desktop-client query server that sends the expected
 * greeting, canned replies and expected output texts, and access to the X clipboard through xclip
 * processes started by RunProcess. SetClipboard confirms its write by polling through
 * WaitForClipboard, because the selection can change owner after xclip itself has returned.
 */
#include "e2e_support.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace velmoran::testing {

SettingsFolder::SettingsFolder(const std::string& apikey, const std::string& sub) : sub_(sub) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmoran-settings-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer; path_
  // takes the rewritten name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::create_directories(path_ / sub);
  // A [Plugins] section with a different api_key comes first, so a reader that ignored sections
  // would send NOT-THIS-ONE and the key checks in the tests would fail.
  Write("[Plugins]\r\napi_key=NOT-THIS-ONE\r\n[General]\r\napi_key=" + apikey + "\r\n");
}

void SettingsFolder::Write(const std::string& bytes) const {
  // Removing first lets Write replace a directory or FIFO that a test left at the file's place;
  // opening a FIFO for writing with no reader would block.
  std::filesystem::remove_all(file());
  std::ofstream(file(), std::ios::binary) << bytes;
}

SettingsFolder::~SettingsFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<FakeQueryServer> StartDesktopClient() {
  FakeQueryServer::Options options;
  options.greeting =
      "TS3 Client\n\r"
      "Welcome to the TeamSpeak 3 ClientQuery interface, type \"help\" for a list of commands and "
      "\"help <command>\" for information on a specific command.\n\r"
      "selected schandlerid=1\n\r";
  options.port = kClientQueryPort;
  return std::make_unique<FakeQueryServer>(options);
}

std::string RefusedKeyOutput(const std::string& line_break) {
  return "TTS3Error: Die Abfrage konnte nicht ausgef\xC3\xBChrt werden.\r\n"
         "Befehlsname: auth\r\n"
         "Fehlertext: invalid apikey\r\n"
         "Fehlercode: 256" + line_break;
}

std::string RefusedKeyEnglish(const std::string& line_break) {
  return "(the server refused \"auth\": invalid apikey (error 256))" + line_break;
}

FakeReply ClientListReply(const std::vector<std::string>& escaped_uids) {
  // No identifiers yields a bare ok reply with no data row at all, not an empty row.
  if (escaped_uids.empty()) return OkReply();
  std::string rows;
  for (std::size_t i = 0; i < escaped_uids.size(); ++i) {
    if (i > 0) rows += '|';
    // Rows are separated by |. clid counts from 1 and client_database_id from 2. The identifier is
    // inserted as given, so callers must pass it already in query escaping, such as \/ for a
    // slash.
    rows += "clid=" + std::to_string(i + 1) + " cid=1 client_database_id=" + std::to_string(i + 2) +
            " client_nickname=Client\\s" + std::to_string(i + 1) +
            " client_type=0 client_unique_identifier=" + escaped_uids[i];
  }
  return DataReply(rows);
}

bool XClipboardAvailable() {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as no display.
  return display && *display && OnPath("xclip");
}

bool SetClipboard(const std::string& text) {
  ProcessSpec job;
  job.argv = {"xclip", "-selection", "clipboard"};
  job.input = text;
  job.capture = false;  // xclip stays behind to serve the selection
  job.deadline = std::chrono::seconds(10);
  // Reading the text back confirms that the xclip process left running owns the selection before
  // the test relies on it.
  return RunProcess(job).exit_status == 0 && WaitForClipboard(text) == text;
}

std::string WaitForClipboard(const std::string& expected) {
  // Only a safety net: the selection normally changes hands within milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::string text = ReadClipboard();
    // The deadline is checked only after a read, so at least one read always happens and a text
    // that arrives late still counts.
    if (text == expected || std::chrono::steady_clock::now() > deadline) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ReadClipboard() {
  ProcessSpec job;
  job.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"};
  job.deadline = std::chrono::seconds(10);
  return RunProcess(job).out;
}

}  // namespace velmoran::testing
