// The traffic log beside the running program: an exact transcript, credentials masked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "connection/log_file.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace velmoran {
namespace {

using testing::DataReply;
using testing::FakeQueryServer;
using testing::FakeReply;
using namespace std::chrono_literals;

// Checks the traffic log that a TVelmoranTS3 created with true as its third argument keeps in
// VelmoranTS3.log beside the executable: the bytes each way in the order recorded, with login
// passwords, pw_clear and token values shown as ***. The tests read the log only after the
// client's scope has closed. On POSIX they also check that an older file is truncated and given
// mode 0600, that a write failure surfaces as an exception and keeps the command from being sent,
// and that a symbolic link at the log path stops construction before any connection.
std::filesystem::path LogPath() { return std::filesystem::path(detail::ExecutableDirectory()) / "VelmoranTS3.log"; }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(TrafficLog, TranscriptWithCredentialsMasked) {
  FakeQueryServer::Options options;
  // The greeting is logged as received, its \n\r line ends included, and appears verbatim in the
  // expected transcript.
  options.greeting = "TS3\n\rWelcome\n\r";
  FakeQueryServer server(options);
  FakeReply list = DataReply("nickname=a uid=x desc=d pw_clear=s3cret start=1|nickname=b pw_clear=other\\sone end=2");
  list.chunk = 1;  // every split point, inside the credentials too
  server.On("servertemppasswordlist", list);
  {
    TVelmoranTS3 c("127.0.0.1", server.port(), true);
    c.Login("serveradmin", "top secret");
    c.SendCommand("servertemppasswordlist", true, true);
    server.Push("notifyx token=abc");  // its value runs on into the next reply's first token
    // Gives the pushed notification time to reach the client before the second command, so it
    // lands ahead of that command's reply.
    std::this_thread::sleep_for(50ms);
    c.SendCommand("servertemppasswordlist", true, true);
  }
  // Masking runs to the next space: the unterminated push and the next reply join as "notifyx
  // token=abcnickname=a uid=x ...", so "abcnickname=a" becomes *** and the reply's first token
  // disappears; pw_clear=other\sone is masked whole, escaped space included.
  const std::string expected =
      "login client_login_name=serveradmin client_login_password=***\n\r"
      "TS3\n\rWelcome\n\r"
      "error id=0 msg=ok\n\r"
      "servertemppasswordlist\n\r"
      "nickname=a uid=x desc=d pw_clear=*** start=1|nickname=b pw_clear=*** end=2\n\r"
      "error id=0 msg=ok\n\r"
      "servertemppasswordlist\n\r"
      "notifyx token=*** uid=x desc=d pw_clear=*** start=1|nickname=b pw_clear=*** end=2\n\r"
      "error id=0 msg=ok\n\r";
  EXPECT_EQ(ReadFile(LogPath()), expected);
#ifndef _WIN32
  // Only the permission bits are compared, so the file type bits in st_mode play no part.
  struct stat st {};
  ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
}

TEST(TrafficLog, HeldBackPartialLineIsWrittenOnClose) {
  FakeQueryServer server;
  // An unterminated reply followed by a close, so the log holds a partial line when the client
  // goes away.
  server.On("whoami", FakeReply{.bytes = "client_id=1 apikey=zz", .close_after = true});
  {
    TVelmoranTS3 c("127.0.0.1", server.port(), true);
    TWhoAmIResponse me;
    c.SetTimeout(0);
    EXPECT_THROW(c.WhoAmI(me), TTimeoutError);
  }
  // Written on close without a line end, yet still masked.
  EXPECT_EQ(ReadFile(LogPath()), "whoami\n\rclient_id=1 apikey=***");
}

#ifndef _WIN32
TEST(TrafficLog, OlderFileIsTruncatedAndMadePrivate) {
  std::filesystem::remove(LogPath());
  { std::ofstream(LogPath()) << "old content that must go"; }
  std::filesystem::permissions(LogPath(), std::filesystem::perms(0644));
  FakeQueryServer server;
  { TVelmoranTS3 c("127.0.0.1", server.port(), true); }
  // The earlier content is truncated away even though this client sends and receives nothing that
  // would be logged.
  EXPECT_EQ(ReadFile(LogPath()), "");
  struct stat st {};
  ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// A full disk, simulated with a file size limit: the failure is reported, not swallowed.
TEST(TrafficLog, WriteFailuresAreReported) {
  FakeQueryServer server;
  server.On("whoami", DataReply(std::string(4096, 'x')));
  ::signal(SIGXFSZ, SIG_IGN);
  // The current limits are saved so the same values can be restored after each client.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  // A 64-byte soft limit that both the 4096-byte reply and the 100-character login line exceed;
  // SIGXFSZ was ignored just before, so the failing write returns an error instead of ending the
  // process.
  limit.rlim_cur = 64;
  {
    // The limit is set only after construction, so creating the log file is not what fails.
    TVelmoranTS3 c("127.0.0.1", server.port(), true);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TWhoAmIResponse me;
    EXPECT_THROW(c.WhoAmI(me), TTimeoutError);  // the reply could not be logged: the exchange failed
    ::setrlimit(RLIMIT_FSIZE, &old);
  }
  {
    TVelmoranTS3 c("127.0.0.1", server.port(), true);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A command too long to log is refused with TLogFileError.
    EXPECT_THROW(c.SendCommand("login client_login_name=" + std::string(100, 'a'), true, true), TLogFileError);
    ::setrlimit(RLIMIT_FSIZE, &old);
  }
  EXPECT_EQ(server.Lines(), std::vector<std::string>{"whoami"});  // nothing went out unlogged
}

TEST(TrafficLog, UncreatableLogFailsBeforeConnecting) {
  std::filesystem::remove(LogPath());
  std::filesystem::create_symlink("/nonexistent/elsewhere", LogPath());  // never follow a planted link
  FakeQueryServer server;
  EXPECT_THROW(TVelmoranTS3("127.0.0.1", server.port(), true), TLogFileError);
  // The link is removed before the last check so that later tests can create the log again.
  std::filesystem::remove(LogPath());
  // No connection was accepted, so the failure came before connecting.
  EXPECT_EQ(server.Connections(), 0);
}
#endif

}  // namespace
}  // namespace velmoran
