// The public ways in besides TCP: an adopted socket, adopted pipes and a transport of the
// caller's own carry the same exchange, byte for byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>

#include <velmoran/VelmoranTS3A.h>
#include "scripted_server.h"

namespace velmoran {
namespace {

const std::string kGreeting = "TS3\n\rWelcome\n\r";
const std::string kVersionReply = "version=3.13.7 build=1 platform=Linux\n\rerror id=0 msg=ok\n\r";

// Reads one command line from `fd` (up to its LF CR), or "" at end of stream.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    line += c;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\n\r") == 0) return line;
  }
  return line;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(Transport, AdoptedSocketCarriesTheExchange) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  WriteAll(fds[1], kGreeting + kVersionReply);
  TVelmoranTS3 c(AdoptSocket(fds[0]));
  TVersionResponse v;
  c.Version(v);
  EXPECT_EQ(v.version, "3.13.7");
  EXPECT_EQ(ReadLine(fds[1]), "version\n\r");
  ::close(fds[1]);
  EXPECT_THROW(c.Version(v), std::runtime_error);  // the peer has gone: the write or the read fails
}

TEST(Transport, AdoptedPipesCarryTheExchangeAndAClosedReaderRaisesNoSignal) {
  int to_client[2], to_server[2];
  ASSERT_EQ(::pipe2(to_client, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(to_server, O_CLOEXEC), 0);
  WriteAll(to_client[1], kVersionReply);
  TVelmoranTS3 c(AdoptPipes(to_client[0], to_server[1]));
  TVersionResponse v;
  c.Version(v);
  EXPECT_EQ(v.platform, "Linux");
  EXPECT_EQ(ReadLine(to_server[0]), "version\n\r");

  // With the reading end gone, a write fails as an error, not as SIGPIPE ending the process.
  ::close(to_server[0]);
  EXPECT_THROW(c.Version(v), TSocketError);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ::close(to_client[1]);
}

// File transfers connect to the same host: a transport knows it as the caller named it, or by
// its numeric address when adopted.
TEST(Transport, PeerHostIsTheNameOrTheAddress) {
  testing::FakeQueryServer server;
  EXPECT_EQ(ConnectTcp("localhost", server.port())->PeerHost(), "localhost");
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(AdoptSocket(s)->PeerHost(), "127.0.0.1");
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(AdoptSocket(fds[0])->PeerHost(), "");
  ::close(fds[1]);
}

// A transport of the caller's own: scripted replies, every written byte kept.
class ScriptedTransport : public TTransport {
 public:
  ScriptedTransport(std::deque<std::string> replies, std::string* written)
      : replies_(std::move(replies)), written_(written) {}
  TReadResult Read(char* buffer, std::size_t size, int, std::size_t& received) override {
    received = 0;
    if (replies_.empty()) return TReadResult::kClosed;
    std::string& next = replies_.front();
    received = std::min(size, next.size());
    next.copy(buffer, received);
    next.erase(0, received);
    if (next.empty()) replies_.pop_front();
    return TReadResult::kData;
  }
  void Write(std::string_view bytes) override { written_->append(bytes); }
  bool Connected() override { return !closed_; }
  void Close() override { closed_ = true; }

 private:
  std::deque<std::string> replies_;
  std::string* written_;
  bool closed_ = false;
};

TEST(Transport, ATransportOfOnesOwn) {
  std::string written;
  TVelmoranTS3 c(std::make_unique<ScriptedTransport>(
      std::deque<std::string>{"error id=0 msg=ok\n\r", "clid=1 client_nickname=A\\sB|clid=2\n\rerror id=0 msg=ok\n\r"},
      &written));
  c.Login("serveradmin", "pw");
  TClientListResponse clients;
  c.ClientList(false, false, false, false, false, false, false, false, false, false, clients);
  EXPECT_EQ(written, "login client_login_name=serveradmin client_login_password=pw\n\rclientlist\n\r");
  EXPECT_EQ(clients.client_nickname, (std::vector<std::string>{"A B", ""}));
  EXPECT_THROW(TVelmoranTS3(std::unique_ptr<TTransport>()), std::invalid_argument);
}

}  // namespace
}  // namespace velmoran
