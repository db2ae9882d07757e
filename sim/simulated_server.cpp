// SimulatedServer: the listening sockets, one thread serving every query session, one thread
// per file transfer, and the driving language.
#include <velmoran/simulated_server.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core.h"
#include "session.h"
#include "testing/loopback.h"

namespace velmoran::sim {

using detail::ClaimedTransfer;
using detail::Core;
using detail::Session;

namespace {

// A listening socket that the serving loop polls: accepting never blocks it.
int ListenPolled(const std::string& address, std::uint16_t port, std::uint16_t& bound) {
  // The descriptor returned by Listen is made non-blocking, so the accept4 loops in Loop::Accept
  // and AcceptTransfers stop with EAGAIN once the backlog is empty instead of stalling the serving
  // thread.
  const int fd = Listen(address, port, bound);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Waits until fd is ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events, int timeout_ms) {
  // POLLHUP and POLLERR also make poll return a positive count, so a dead peer counts as ready and
  // the caller's next recv or send reports the failure. After EINTR the wait starts over with the
  // full timeout.
  pollfd p{fd, events, 0};
  while (true) {
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

constexpr int kTransferIdleMs = 30000;  // a transfer connection that stalls this long is closed

}  // namespace

// Holds the state behind SimulatedServer. server_thread runs the Loop over the query sessions and
// accepts transfer connections on the same thread; talk_thread drives TalkInTurn; each transfer
// gets a worker thread. Every thread reads `stopping`.
class SimulatedServer::Impl {
 public:
  explicit Impl(Options opts) : options(std::move(opts)) {
    // The name may not contain spaces, pipes, slashes, tabs or line breaks.
    if (options.login_name.empty() || options.login_name.find_first_of(" |\\/\t\r\n") != std::string::npos)
      throw std::invalid_argument("login name must be a plain word");
    // Without a configured password, a random 12-character one is made; Password() reports it.
    password = options.password.empty()
                   ? detail::RandomText(12, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                   : options.password;
    budgets.max_line_before_login = options.max_line_before_login;
    // The logged-in limit is never below the pre-login one: with 512 before login and 256 after,
    // both come out as 512, so logging in never shrinks the allowed line.
    budgets.max_line = std::max(options.max_line, options.max_line_before_login);
    budgets.max_output_per_session = options.max_output_per_session;
    budgets.max_output_total = options.max_output_total;
    // The window length only matters when flood protection is on; with flood_commands 0,
    // Session::Flooding returns before touching the window.
    if (options.flood_commands > 0 && options.flood_time_ms <= 0)
      throw std::invalid_argument("flood_time_ms must be positive");
    budgets.flood_commands = options.flood_commands;
    budgets.flood_time_ms = options.flood_time_ms;
    // Core is built before the Loop because the Loop keeps a reference to it.
    core = std::make_unique<Core>(options.login_name, options.clients, options.bind_address, password);
    loop = std::make_unique<detail::Loop>(*core, budgets);
    // If opening the query port fails after the transfer port is open, CloseAll closes the
    // transfer socket. No thread has started yet, so the members can be destroyed while the
    // exception propagates.
    try {
      ft_fd = ListenPolled(options.bind_address, options.ft_port, ft_port);
      if (options.listen_query) query_fd = ListenPolled(options.bind_address, options.query_port, query_port);
    } catch (...) {
      CloseAll();
      throw;
    }
    core->SetFileTransferPort(ft_port);
    core->SetFloodLimit(budgets.flood_commands, budgets.flood_time_ms);
    core->SetClientDialect(options.client_query);
    core->Reset();  // the instance settings name the transfer port
    // Started only after both listening sockets and the core settings exist, because Serve reads
    // query_fd and ft_fd.
    server_thread = std::thread([this] { Serve(); });
    if (options.client_query && options.talk_interval_ms > 0) talk_thread = std::thread([this] { TalkInTurns(); });
  }

  ~Impl() {
    {
      // `stopping` is set under talk_mutex, so TalkInTurns either sees it in its predicate or is
      // already waiting when notify_all arrives.
      std::lock_guard lock(talk_mutex);
      stopping = true;
    }
    talk_wake.notify_all();
    if (talk_thread.joinable()) talk_thread.join();
    // `stopping` is already true, so once Run returns after Stop, Serve leaves its retry loop and
    // the join completes.
    loop->Stop();
    server_thread.join();
    core->DropSessions();
    core->TakeTransferFds();
    // Shutting down the transfer sockets wakes workers blocked in poll, recv or send, so their
    // threads can be joined next.
    ShutDownTransfers();
    // The list is taken out under the lock and joined outside it.
    std::list<Worker> all;
    {
      std::lock_guard lock(workers_mutex);
      all.swap(workers);
    }
    for (Worker& w : all) w.thread.join();
    // The loop is destroyed, detaching its sessions from the core, before the listening sockets it
    // polled are closed.
    loop.reset();
    CloseAll();
  }

  // The destructor's teardown without stopping any thread: query sessions are dropped with a state
  // reset, and running transfers are cut.
  void Restart() {
    core->DropSessions(/*reset=*/true);
    core->TakeTransferFds();
    ShutDownTransfers();
  }

  Options options;
  std::string password;
  detail::Budgets budgets;
  std::unique_ptr<Core> core;
  std::unique_ptr<detail::Loop> loop;
  std::uint16_t query_port = 0;
  std::uint16_t ft_port = 0;
  // Virtual server used by script lines; the "server" verb changes it.
  std::atomic<std::int64_t> script_sid{1};

 private:
  // `done` is shared with the thread's lambda, so Spawn can see that a thread has ended and join
  // it without blocking.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Safe to call twice: each descriptor is set to -1 after it is closed.
  void CloseAll() {
    for (int* fd : {&query_fd, &ft_fd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // shutdown rather than close: the worker still holds the descriptor, and Transfer closes it and
  // erases it from the set itself.
  void ShutDownTransfers() {
    std::lock_guard lock(transfer_fds_mutex);
    for (const int fd : transfer_fds) ::shutdown(fd, SHUT_RDWR);
  }

  void Spawn(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(workers_mutex);
    // Finished threads are joined as new ones start, so a long run does not pile them up.
    for (auto it = workers.begin(); it != workers.end();) {
      if (*it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    // If creating the thread throws, the exception reaches AcceptTransfers, which takes the
    // descriptor back out and closes it.
    workers.push_back(Worker{std::thread([work = std::move(work), done] {
                               work();
                               *done = true;
                             }),
                             done});
  }

  void TalkInTurns() {
    std::unique_lock lock(talk_mutex);
    // wait_for returns false on a timeout while not stopping, giving one TalkInTurn per interval,
    // with talk_mutex held. It returns true once stopping is set.
    while (!talk_wake.wait_for(lock, std::chrono::milliseconds(options.talk_interval_ms), [this] { return stopping.load(); }))
      core->TalkInTurn();
  }

  void Serve() {
    while (!stopping) {
      try {
        // Passing ft_fd as the extra descriptor lets transfer connections be accepted from the
        // same poll as the query traffic.
        loop->Run(query_fd, options.max_connections, false, ft_fd, [this] { AcceptTransfers(); });
      } catch (const std::exception&) {
        // Out of memory or descriptors between sessions: the sessions are kept, try again.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  // Transfer connections move bulk bytes with blocking calls: a thread each, as many at once
  // as query sessions may be.
  void AcceptTransfers() {
    while (true) {
      // Without SOCK_NONBLOCK the accepted socket blocks. Workers call WaitFor before each recv or
      // send, so a stalled peer costs at most the idle time. Any accept failure, including an
      // empty backlog, ends the loop.
      const int fd = ::accept4(ft_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(transfer_fds_mutex);
      // Counted and inserted under one lock, so concurrent finishes cannot push the number of
      // transfers past max_connections.
      if (transfer_fds.size() >= options.max_connections) {
        ::close(fd);
        continue;
      }
      // Registered before the thread starts, so ShutDownTransfers can reach it from the first
      // moment.
      transfer_fds.insert(fd);
      try {
        Spawn([this, fd] { Transfer(fd); });
      } catch (const std::exception&) {
        transfer_fds.erase(fd);
        ::close(fd);
      }
    }
  }

  // The descriptor is always erased and closed here, also when ServeTransfer throws a
  // std::exception.
  void Transfer(int fd) {
    try {
      ServeTransfer(fd);
    } catch (const std::exception&) {
      // this transfer fails alone
    }
    std::lock_guard lock(transfer_fds_mutex);
    transfer_fds.erase(fd);
    ::close(fd);
  }

  void ServeTransfer(int fd) {
    // The key comes first, exactly kFtKeyLength bytes and nothing after them.
    std::string key;
    char buffer[1 << 18];
    // Each recv asks only for the key bytes still missing, so no payload of an upload is read into
    // the key. With N bytes needed and 8 received, the next call asks for at most N-8.
    while (key.size() < Core::kFtKeyLength) {
      // Each wait lasts up to 10 seconds, and `stopping` is checked before each one.
      if (stopping || !WaitFor(fd, POLLIN, 10000)) return;
      const ssize_t n = ::recv(fd, buffer, Core::kFtKeyLength - key.size(), 0);
      // Zero means the peer closed before the whole key arrived.
      if (n <= 0) return;
      key.append(buffer, static_cast<std::size_t>(n));
    }
    // A failed claim ends here, and Transfer closes the connection.
    const std::optional<ClaimedTransfer> claim = core->ClaimTransfer(key, fd);
    if (!claim) return;  // a wrong key: closed at once
    if (claim->upload) {
      // A zero-length upload reads nothing. Otherwise the loop runs until UploadChunk reports that
      // no more bytes are wanted, the peer closes, the server stops, or the connection idles for
      // kTransferIdleMs.
      bool more = claim->length > 0;
      while (more && !stopping && WaitFor(fd, POLLIN, kTransferIdleMs)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        more = core->UploadChunk(claim->serverftfid, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    } else {
      // Download bytes are sent straight from the claimed data, starting at claim->offset, for
      // claim->length bytes.
      const char* data = claim->data->data() + claim->offset;
      std::int64_t left = claim->length;
      // Besides the server stopping and the idle limit, the core can end this download through
      // Stopped.
      while (left > 0 && !stopping && !core->Stopped(claim->serverftfid) && WaitFor(fd, POLLOUT, kTransferIdleMs)) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. Each call
        // sends at most 256 KiB.
        const ssize_t n = ::send(fd, data, static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 18)), MSG_NOSIGNAL);
        if (n <= 0) break;
        data += n;
        left -= n;
        core->SentChunk(claim->serverftfid, n);
      }
    }
    // Reached on every path after a successful claim, whether the transfer completed, stalled, or
    // the peer left.
    core->EndTransfer(claim->serverftfid);
  }

  int query_fd = -1;
  int ft_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread server_thread;
  std::mutex talk_mutex;
  std::condition_variable talk_wake;
  std::thread talk_thread;
  std::mutex workers_mutex;
  std::list<Worker> workers;
  std::mutex transfer_fds_mutex;
  std::set<int> transfer_fds;
};

SimulatedServer::SimulatedServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SimulatedServer::~SimulatedServer() = default;

std::uint16_t SimulatedServer::QueryPort() const { return impl_->query_port; }
std::uint16_t SimulatedServer::FileTransferPort() const { return impl_->ft_port; }
const std::string& SimulatedServer::BindAddress() const { return impl_->options.bind_address; }
const std::string& SimulatedServer::LoginName() const { return impl_->options.login_name; }
const std::string& SimulatedServer::Password() const { return impl_->password; }

// Serves one session over the caller's descriptors on a private Loop in the calling thread,
// sharing the core and budgets. With own_fds false, the caller's descriptors stay open. It returns
// once the session is finished.
void SimulatedServer::ServeStream(int in_fd, int out_fd, const std::string& login_as) {
  detail::Loop loop(*impl_->core, impl_->budgets);
  auto session = std::make_shared<Session>(in_fd, out_fd, false, "stdio", loop, impl_->budgets);
  impl_->core->Attach(session, login_as);
  loop.Add(session);
  // The local reference is dropped, leaving the loop's list and the core to hold the session.
  session.reset();
  loop.Run(-1, 0, true);
}

std::int64_t SimulatedServer::AddClient(const SimulatedClient& client, std::int64_t sid) {
  return impl_->core->AddClient(client, sid);
}

std::int64_t SimulatedServer::AddClient(const std::string& nickname, std::int64_t cid, std::int64_t sid) {
  // Only nickname and channel are set; every other field keeps its default.
  SimulatedClient client;
  client.nickname = nickname;
  client.cid = cid;
  return impl_->core->AddClient(client, sid);
}

std::vector<std::int64_t> SimulatedServer::AddClients(int count, const std::string& prefix, std::int64_t cid,
                                                      std::int64_t sid) {
  return impl_->core->AddClients(count, prefix, cid, sid);
}

void SimulatedServer::RemoveClient(std::int64_t clid, LeaveReason reason, const std::string& reasonmsg,
                                   std::int64_t sid) {
  impl_->core->RemoveClient(clid, reason, reasonmsg, sid);
}

void SimulatedServer::MoveClient(std::int64_t clid, std::int64_t cid, std::int64_t sid) {
  impl_->core->MoveClient(clid, cid, sid);
}

void SimulatedServer::ClientSays(std::int64_t clid, TextTarget target, const std::string& text,
                                 std::int64_t target_clid, std::int64_t sid) {
  impl_->core->ClientSays(clid, target, text, target_clid, sid);
}

void SimulatedServer::UseToken(std::int64_t clid, const std::string& token, std::int64_t sid) {
  impl_->core->UseToken(clid, token, sid);
}

void SimulatedServer::SetTalking(std::int64_t clid, bool talking, std::int64_t sid) {
  impl_->core->SetTalking(clid, talking, sid);
}

std::int64_t SimulatedServer::FindClient(const std::string& nickname, std::int64_t sid) const {
  return impl_->core->FindClient(nickname, sid);
}

std::vector<SentText> SimulatedServer::SentTexts() const { return impl_->core->SentTexts(); }

std::size_t SimulatedServer::SessionCount() const { return impl_->core->SessionCount(); }

void SimulatedServer::Restart() { impl_->Restart(); }

// ---------------------------------------------------------------------------------------------
// The driving language

namespace {

// Splits on spaces and tabs. The word at position max_words takes the rest of the line, with
// trailing blanks and CR trimmed: Words("say Bob channel hi there", 4) gives say, Bob, channel,
// "hi there".
std::vector<std::string_view> Words(std::string_view line, std::size_t max_words) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) break;
    if (words.size() + 1 == max_words) {
      std::string_view rest = line.substr(pos);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
      words.push_back(rest);
      break;
    }
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

std::int64_t Number(std::string_view text, const char* what) {
  std::int64_t value = 0;
  // Plain decimal only. A leading '+', surrounding blanks, trailing characters ("12x") or an
  // out-of-range value throw.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument(std::string(what) + " is not a number: " + std::string(text));
  return value;
}

}  // namespace

const char* SimulatedServer::ScriptHelp() {
  return "  join NICK [CID]            a simulated client connects (default channel without CID)\n"
         "  leave NICK [REASON TEXT]   it disconnects\n"
         "  timeout NICK               it drops out (connection timed out)\n"
         "  move NICK CID              it switches channels\n"
         "  say NICK server TEXT       it writes to the whole server\n"
         "  say NICK channel TEXT      ... to its channel\n"
         "  say NICK private[:CLID] TEXT\n"
         "                             ... to client CLID (without it: to every query session)\n"
         "  burst N [PREFIX] [CID]     N clients (PREFIX1, PREFIX2, ...) connect at once\n"
         "  token NICK KEY             it uses a privilege key\n"
         "  talk NICK [off]            it starts (stops) talking (the desktop client's dialect)\n"
         "  server SID                 later lines act on virtual server SID (default 1)\n"
         "  restart                    drop every query connection and reset the state\n"
         "  sleep MS                   pause\n"
         "  quit                       stop\n"
         "  Empty lines and lines starting with # are ignored.\n";
}

// Returns false only for quit. Malformed lines throw std::invalid_argument.
bool SimulatedServer::RunScriptLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Two words: the verb and the rest. A first word that starts with '#', such as "#x" or "# x",
  // marks a comment.
  const std::vector<std::string_view> head = Words(line, 2);
  if (head.empty() || head[0].starts_with("#")) return true;
  const std::string_view verb = head[0];
  // Read once per line, so "server" affects only the lines that follow it.
  const std::int64_t sid = impl_->script_sid;
  const auto client = [&](std::string_view nick) {
    // A negative result means no client by that name on this server.
    const std::int64_t clid = FindClient(std::string(nick), sid);
    if (clid < 0) throw std::invalid_argument("no simulated client named " + std::string(nick));
    return clid;
  };
  const auto need = [&](const std::vector<std::string_view>& words, std::size_t min, std::size_t max) {
    if (words.size() < min || words.size() > max)
      throw std::invalid_argument("wrong number of arguments for " + std::string(verb));
  };

  if (verb == "quit") return false;
  if (verb == "restart") {
    Restart();
  } else if (verb == "sleep") {
    // One word more than allowed is requested, so trailing extra arguments become a separate word
    // that need() rejects instead of folding into the last one.
    const auto w = Words(line, 3);
    need(w, 2, 2);
    const std::int64_t ms = Number(w[1], "MS");
    if (ms < 0 || ms > 3600000) throw std::invalid_argument("sleep takes 0 to 3600000 ms");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else if (verb == "server") {
    const auto w = Words(line, 3);
    need(w, 2, 2);
    impl_->script_sid = Number(w[1], "SID");
  } else if (verb == "join") {
    const auto w = Words(line, 4);
    need(w, 2, 3);
    // CID 0 is passed when no channel is given; the help text calls this the default channel.
    AddClient(std::string(w[1]), w.size() == 3 ? Number(w[2], "CID") : 0, sid);
  } else if (verb == "leave") {
    const auto w = Words(line, 3);
    need(w, 2, 3);
    // With at most three words, the reason is the whole rest of the line, spaces included.
    RemoveClient(client(w[1]), LeaveReason::kLeft, w.size() == 3 ? std::string(w[2]) : "", sid);
  } else if (verb == "timeout") {
    const auto w = Words(line, 3);
    need(w, 2, 2);
    RemoveClient(client(w[1]), LeaveReason::kTimeout, "connection lost", sid);
  } else if (verb == "move") {
    const auto w = Words(line, 4);
    need(w, 3, 3);
    MoveClient(client(w[1]), Number(w[2], "CID"), sid);
  } else if (verb == "say") {
    const auto w = Words(line, 4);
    need(w, 4, 4);
    const std::string_view mode = w[2];
    if (mode == "server") {
      ClientSays(client(w[1]), TextTarget::kServer, std::string(w[3]), 0, sid);
    } else if (mode == "channel") {
      ClientSays(client(w[1]), TextTarget::kChannel, std::string(w[3]), 0, sid);
    } else if (mode == "private" || mode.starts_with("private:")) {
      // substr(8) is the text after "private:"; an empty remainder fails in Number. Plain
      // "private" passes 0, which the help text describes as every query session.
      const std::int64_t target = mode == "private" ? 0 : Number(mode.substr(8), "CLID");
      ClientSays(client(w[1]), TextTarget::kPrivate, std::string(w[3]), target, sid);
    } else {
      throw std::invalid_argument("say takes server, channel or private[:CLID]");
    }
  } else if (verb == "burst") {
    const auto w = Words(line, 5);
    need(w, 2, 4);
    const std::int64_t count = Number(w[1], "N");
    // The bound keeps the count within int for the cast below. The name prefix defaults to
    // "Guest".
    if (count < 1 || count > 100000) throw std::invalid_argument("burst takes 1 to 100000 clients");
    AddClients(static_cast<int>(count), w.size() >= 3 ? std::string(w[2]) : "Guest", w.size() == 4 ? Number(w[3], "CID") : 0,
               sid);
  } else if (verb == "talk") {
    const auto w = Words(line, 4);
    need(w, 2, 3);
    if (w.size() == 3 && w[2] != "off") throw std::invalid_argument("talk takes NICK or NICK off");
    // Talking starts when no "off" follows the nickname.
    SetTalking(client(w[1]), w.size() == 2, sid);
  } else if (verb == "token") {
    const auto w = Words(line, 4);
    need(w, 3, 3);
    UseToken(client(w[1]), std::string(w[2]), sid);
  } else {
    throw std::invalid_argument("unknown command: " + std::string(verb));
  }
  return true;
}

}  // namespace velmoran::sim
