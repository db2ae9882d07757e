// The traffic log against files planted where it is written: it never blocks on them, never
// overwrites another file through them, and is written by one process at a time.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"
#include "connection/log_file.h"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::FakeQueryServer;
using namespace std::chrono_literals;

// A folder of its own, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmoran-log-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct stat Stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + path.string());
  return st;
}

// Runs `create` and returns the message of the TLogFileError it raised, or "" when it raised
// none. Should an open() block on a FIFO, the FIFO gets a reader after a generous wait, which
// releases it, so the run ends with a failure instead of hanging.
std::string Refusal(const fs::path& log, const std::function<void()>& create) {
  auto attempt = std::async(std::launch::async, [&]() -> std::string {
    try {
      create();
    } catch (const TLogFileError& e) {
      return e.what();
    }
    return {};
  });
  if (attempt.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "creating the log blocked on " << log;
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string message = attempt.get();
    if (reader >= 0) ::close(reader);
    return message;
  }
  return attempt.get();
}

::testing::AssertionResult Mentions(const std::string& message, const std::string& part) {
  if (message.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << message << "\" does not mention \"" << part << "\"";
}

// The one case that once hung for ever, through the constructor that logs beside the program.
TEST(LogFile, FifoFailsAtOnceBeforeConnecting) {
  const fs::path log = fs::path(detail::ExecutableDirectory()) / "VelmoranTS3.log";
  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  FakeQueryServer server;
  const std::string refusal = Refusal(log, [&] { TVelmoranTS3 c("127.0.0.1", server.port(), true); });
  fs::remove(log);
  EXPECT_TRUE(Mentions(refusal, log.string() + " is not a regular file"));
  EXPECT_EQ(server.Connections(), 0);
}

// Something planted under the log's name is refused before anything is written, truncated or
// changed, and the file it leads to is left as it was.
TEST(LogFile, RefusesWhatIsNotAPlainFileOfItsOwn) {
  struct Case {
    const char* planted;
    std::function<void(const fs::path& log, const fs::path& other)> plant;
    bool fifo_reader;  // someone holds the FIFO open for reading, so opening it does not fail
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO with a reader", [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
       true, "is not a regular file"},
      {"a hard link to another file", [](const fs::path& log, const fs::path& other) { fs::create_hard_link(other, log); },
       false, "has 2 hard links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    TempDir dir;
    const fs::path log = dir.path() / "VelmoranTS3.log";
    const fs::path other = dir.path() / "precious";
    { std::ofstream(other) << "not yours to overwrite"; }
    fs::permissions(other, fs::perms(0640));
    c.plant(log, other);
    const int reader = c.fifo_reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;

    const std::string refusal = Refusal(log, [&] { detail::LogFile file(log.string()); });
    if (reader >= 0) ::close(reader);

    EXPECT_TRUE(Mentions(refusal, log.string() + " " + c.reason));
    EXPECT_EQ(ReadFile(other), "not yours to overwrite");
    EXPECT_EQ(Stat(other).st_mode & 07777, 0640u);
  }
}

// A world-writable folder lets anyone plant a readable log beforehand; writing into it would
// hand that user the transcript.
TEST(LogFile, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t other_uid = nobody ? nobody->pw_uid : 65534;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0777));
  const fs::path log = dir.path() / "VelmoranTS3.log";
  { std::ofstream(log) << "planted"; }
  fs::permissions(log, fs::perms(0666));
  ASSERT_EQ(::chown(log.c_str(), other_uid, static_cast<gid_t>(-1)), 0);

  const std::string refusal = Refusal(log, [&] { detail::LogFile file(log.string()); });

  EXPECT_TRUE(Mentions(refusal, log.string() + " belongs to another user"));
  EXPECT_EQ(ReadFile(log), "planted");
  EXPECT_EQ(Stat(log).st_mode & 07777, 0666u);
  EXPECT_EQ(Stat(log).st_uid, other_uid);
}

// One writer at a time: a second one, in another process or in this one (the lock belongs to
// the open file, not to the process), is refused and leaves the first one's log alone. Once the
// first is closed, the same user's next run starts the log anew.
TEST(LogFile, IsWrittenByOneAtATimeAndStartedAnewOnTheNextRun) {
  TempDir dir;
  const fs::path log = dir.path() / "VelmoranTS3.log";
  {
    detail::LogFile first(log.string());
    first.Sent("whoami\n\r");

    EXPECT_TRUE(Mentions(Refusal(log, [&] { detail::LogFile second(log.string()); }),
                         log.string() + " is in use by another process"));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 1;  // accepted
      try {
        detail::LogFile second(log.string());
      } catch (const TLogFileError& e) {
        code = std::string(e.what()).find("is in use by another process") != std::string::npos ? 0 : 2;
      } catch (...) {
        code = 3;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other process was let in; 2: refused for another reason";

    EXPECT_EQ(ReadFile(log), "whoami\n\r");
  }
  fs::permissions(log, fs::perms(0644));
  { detail::LogFile rerun(log.string()); }
  EXPECT_EQ(ReadFile(log), "");
  EXPECT_EQ(Stat(log).st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace velmoran
#endif
