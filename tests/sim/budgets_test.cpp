// What one client can make the simulated server hold: line lengths, connections, unread
// output; many sessions on one thread; numbers at the edge of their range.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include "sim_support.h"

namespace velmoran {
namespace {

using testing::Ephemeral;
using testing::NextNotification;
using testing::RawClient;

// Linux lists one entry per thread of the process under /proc/self/task; "." and ".." are skipped.
// The count is 0 when the directory cannot be opened.
std::size_t ThreadCount() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

// Waits (ten seconds at most) until the server counts `n` sessions.
bool SessionsBecome(const sim::SimulatedServer& server, std::size_t n) {
  // 2000 polls of 5 ms each give the ten seconds.
  for (int i = 0; i < 2000 && server.SessionCount() != n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return server.SessionCount() == n;
}

// Each limit is inclusive: a line of exactly the limit is answered, and one byte more closes the
// session. Unfinished lines show that the server closes once it has taken in more than the limit,
// without waiting for a terminator.
TEST(SimBudgets, LinesOverTheLimitCloseTheSession) {
  sim::SimulatedServerOptions options = Ephemeral();
  options.max_line_before_login = 1000;
  options.max_line = 100000;
  sim::SimulatedServer server(options);
  struct Case {
    const char* what;
    bool login;
    std::size_t size;
    bool finished;  // the line ends
    bool closed;
  };
  const Case cases[] = {
      {"short before login", false, 1000, true, false},
      {"long before login", false, 1001, true, true},
      {"long before login, unfinished", false, 5000, false, true},
      {"long once logged in", true, 100000, true, false},
      {"too long once logged in", true, 100001, true, true},
      {"too long once logged in, unfinished", true, 300000, false, true},
  };
  for (const Case& c : cases) {
    RawClient client(server.QueryPort());
    if (c.login) client.Ok("login serveradmin " + server.Password());
    std::string line = "version ";
    // The line length excludes the terminator: for 1001, the 8 bytes of "version " plus 993 bars.
    line.append(c.size - line.size(), '|');
    if (c.closed) {
      // The server may close while the bytes are still being written, so the send itself can fail.
      try {
        client.Send(line + (c.finished ? "\n\r" : ""));
      } catch (const std::exception&) {
        // closed while the line was on its way
      }
      EXPECT_TRUE(client.WaitForClose()) << c.what;
    } else {
      // Any error line will do; the point is that the session answers rather than closes.
      const std::vector<std::string> lines = client.Command(line);
      EXPECT_TRUE(lines.back().starts_with("error id=")) << c.what;
    }
  }
  // After all the closed sessions, a new connection is still accepted and can log in.
  RawClient after(server.QueryPort());
  after.Ok("login serveradmin " + server.Password());
}

TEST(SimBudgets, ConnectionsOverTheLimitAreClosedAtOnce) {
  sim::SimulatedServerOptions options = Ephemeral();
  options.max_connections = 3;
  sim::SimulatedServer server(options);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<RawClient>(server.QueryPort()));
  // The fourth connection is closed before its greeting, which makes the RawClient constructor
  // throw.
  EXPECT_THROW(RawClient extra(server.QueryPort()), std::runtime_error);  // no greeting, closed
  // Destroying one client frees a slot, but only once the server has noticed, hence the wait for
  // two sessions.
  clients.pop_back();
  ASSERT_TRUE(SessionsBecome(server, 2));
  RawClient again(server.QueryPort());
  again.Ok("login serveradmin " + server.Password());
}

// Sessions registered for server text that never read it are closed by the output budgets,
// while one that reads keeps going.
TEST(SimBudgets, ClientsThatNeverReadAreClosed) {
  struct Case {
    const char* what;
    std::size_t per_session;
    std::size_t total;
    int idle;  // sessions that never read
  };
  // 256 << 10 is 256 KiB for one idle session; in the second case two idle sessions share 512 KiB,
  // and only their sum can exceed it, since the per-session budget is 1 GiB.
  const Case cases[] = {
      {"per session", 256 << 10, std::size_t{1} << 30, 1},
      {"all together", std::size_t{1} << 30, 512 << 10, 2},
  };
  for (const Case& c : cases) {
    sim::SimulatedServerOptions options = Ephemeral();
    options.max_output_per_session = c.per_session;
    options.max_output_total = c.total;
    sim::SimulatedServer server(options);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < c.idle; ++i) {
      idle.push_back(std::make_unique<RawClient>(server.QueryPort()));
      idle.back()->Join(server, {"textserver"});
      // A small receive buffer makes unread output pile up in the server rather than in the
      // kernel.
      const int small = 4096;
      ::setsockopt(idle.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    RawClient reader(server.QueryPort());
    reader.Join(server, {"textserver"});
    const std::int64_t alice = server.FindClient("Alice");
    // 16000 messages of 4000 bytes are 64,000,000 bytes. The loop stops early once only the reader
    // is left, and the reader takes each notification so that its own output never builds up.
    const std::string text(4000, 'x');
    // However large the kernel's buffers, 64 MB leaves them behind.
    for (int i = 0; i < 16000 && server.SessionCount() > 1; ++i) {
      server.ClientSays(alice, sim::TextTarget::kServer, text);
      NextNotification(reader, "notifytextmessage targetmode=3 msg=" + text);
    }
    // Both idle sessions are gone, and the reader's session still answers.
    EXPECT_EQ(server.SessionCount(), 1u) << c.what;
    EXPECT_EQ(reader.Ok("whoami").size(), 1u) << c.what;
  }
}

TEST(SimScale, AThousandSessionsShareOneThreadAndAllGetAnEvent) {
  // Two descriptors per session in this process: the client's and the server's.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // 1000 sessions need 2000 descriptors plus about 300 for the rest. The soft limit can only be
  // raised when the hard limit is above it, and then to at most 4096.
  if (limit.rlim_cur < 2300 && limit.rlim_max != limit.rlim_cur) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  // With a smaller limit the test shrinks: a limit of 1024 gives (1024 - 300) / 2 = 362 sessions.
  const std::size_t sessions = limit.rlim_cur >= 2300 ? 1000 : (limit.rlim_cur - 300) / 2;
  if (sessions < 1000) std::cout << "open-file limit " << limit.rlim_cur << ": " << sessions << " sessions\n";

  sim::SimulatedServer server(Ephemeral());
  // Taken after the server has started and before any session, so an equal count afterwards means
  // no thread was added per session.
  const std::size_t threads = ThreadCount();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < sessions; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.QueryPort()));
    clients.back()->Join(server, {"textserver"});
  }
  EXPECT_EQ(server.SessionCount(), sessions);
  EXPECT_EQ(ThreadCount(), threads);

  server.ClientSays(server.FindClient("Alice"), sim::TextTarget::kServer, "to everyone");
  std::size_t reached = 0;
  // Each client is read up to its text notification, and only those with the expected escaped text
  // ("\s" for the blank) are counted.
  for (const auto& client : clients)
    reached +=
        NextNotification(*client, "notifytextmessage ").starts_with("notifytextmessage targetmode=3 msg=to\\severyone");
  EXPECT_EQ(reached, sessions);
}

// Numbers at the edge of their range are taken as they are, without overflowing.
TEST(SimBudgets, LargestNumbersDoNotOverflow) {
  // 9223372036854775807 is the largest int64. A start at that value, or one below it with a
  // duration added, must give an empty result rather than wrap around.
  sim::SimulatedServer server(Ephemeral());
  RawClient client(server.QueryPort());
  client.Join(server);
  EXPECT_EQ(client.Command("clientdblist start=9223372036854775807").back(),
            "error id=1281 msg=database\\sempty\\sresult\\sset");
  EXPECT_EQ(client.Command("clientdblist start=9223372036854775806 duration=200").back(),
            "error id=1281 msg=database\\sempty\\sresult\\sset");
  client.Ok("servertemppasswordadd pw=never desc=forever duration=9223372036854775807");
  EXPECT_NE(client.Ok("servertemppasswordlist").front().find("pw_clear=never"), std::string::npos);
  // A ban for the largest time must still be in force, so adding a client by that name is refused.
  client.Ok("banadd name=Zed time=9223372036854775807");
  EXPECT_THROW(server.AddClient("Zed"), std::invalid_argument);  // banned, for ever
}

}  // namespace
}  // namespace velmoran
