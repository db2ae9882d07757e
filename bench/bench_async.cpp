// Benchmarks of the asynchronous connection against the blocking class, both on the simulated
// server: memory per idle connection, command rates over many connections, pipelining on one,
// and one event reaching many connections.
//
// The simulated server runs in a child process forked at first use, so that neither its memory
// nor its sessions count in this process's figures; it is driven through a pipe in its script
// language ("say Alice server ...", "restart").
#include "bench_async.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velmoran/async.h>
#include <velmoran/simulated_server.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_events.h"
#include "loopback.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmoran::TAsyncConnection;
using velmoran::TVelmoranTS3;
using velmoran::TWhoAmIResponse;
using Connection = std::shared_ptr<TAsyncConnection>;

// Number of connections in the memory and fan-out benchmarks and the largest count for the rate
// benchmark; each costs one descriptor here and one in the server process.
constexpr int kMany = 1000;
// Caps the blocking threads: with 1000 objects, 100 threads each take 10 objects in turn.
constexpr int kMaxThreads = 100;
// Calls made during the warm-up are not counted; only the measuring window after it goes into the
// rate.
constexpr auto kWarmUp = 100ms;
constexpr auto kMeasure = 400ms;
// With three rounds, Median takes index 1 of the sorted values, the middle one.
constexpr int kRounds = 3;  // turns of each side; the median counts
const char* const kPassword = "bench-password";

// ---- The simulated server in a child process ----

class ServerProcess {
 public:
  // The child is forked on the first call, from whichever benchmark first needs the port or the
  // CPU time, and every later call shares that same child; static destruction at exit runs the
  // destructor.
  static ServerProcess& Get() {
    static ServerProcess server;
    return server;
  }
  std::uint16_t port() const { return port_; }
  // One line of the server's script language; not waited for.
  void Run(const std::string& line) {
    // The child splits its input on newlines, so every line must end with one; a short write
    // throws as well as a failed one.
    const std::string out = line + "\n";
    if (::write(commands_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
      throw std::runtime_error("the server process is gone");
  }
  // CPU seconds the server process has used.
  double Cpu() const {
    // Reads /proc/<pid>/stat, whose fields 14 and 15 are the user and system time in clock ticks;
    // any failure to read or parse yields 0.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (!f) return 0;
    char line[1024] = {};
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    // after + 2 skips ") " to the state field; the format then skips state, five signed fields and
    // five unsigned ones to reach user and system time.
    const char* after = std::strrchr(line, ')');  // the name may hold spaces
    unsigned long user = 0, system = 0;
    if (n == 0 || !after ||
        std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
      return 0;
    // Ticks to seconds: for example 250 ticks at 100 ticks per second gives 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // Closing the write end makes the child's read return 0, which ends its loop and its process;
  // waitpid then reaps it.
  ~ServerProcess() {
    ::close(commands_);  // end of input: the server stops
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  // Two pipes: `up` carries the port from the child to the parent, `down` carries script lines the
  // other way. The parent blocks until the port arrives; a child that fails before writing it
  // exits, its end closes, and the read returns 0.
  ServerProcess() {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    // Serve never returns, so the child never runs the lines below.
    if (pid_ == 0) Serve(up[1], down[0]);
    ::close(up[1]);
    ::close(down[0]);
    // The only descriptor the parent keeps; Run writes to it and the destructor closes it.
    commands_ = down[1];
    char text[16] = {};
    const ssize_t n = ::read(up[0], text, sizeof text - 1);
    ::close(up[0]);
    if (n <= 0) throw std::runtime_error("the server process did not start");
    // The child sends, for example, "10011\n"; atoi stops at the newline.
    port_ = static_cast<std::uint16_t>(std::atoi(text));
  }

  [[noreturn]] static void Serve(int report, int commands) {
    // The parent's other descriptors (its sockets) must not stay open here.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Closes every descriptor from 3 up to the soft limit (at most 65536) except the two ends in
    // use. This also closes the child's copies of the parent's ends, so the parent closing
    // `commands_` gives this process end of input.
    for (int fd = 3; fd < static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536)); ++fd)
      if (fd != report && fd != commands) ::close(fd);
    int code = 0;
    try {
      velmoran::sim::SimulatedServer::Options options;
      options.password = kPassword;
      velmoran::sim::SimulatedServer server(options);
      const std::string port = std::to_string(server.QueryPort()) + "\n";
      // The newline ends the text the parent reads; failing to report the port exits at once with
      // code 1.
      if (::write(report, port.data(), port.size()) < 0) _exit(1);
      ::close(report);
      std::string pending;
      char buffer[4096];
      // Lines can arrive split over reads or several in one read, so bytes collect in `pending`
      // and only complete lines are run. For example, "say x\nres" runs "say x" and keeps "res"
      // for the next read.
      for (ssize_t n; (n = ::read(commands, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          try {
            // The line is passed without its newline.
            server.RunScriptLine(std::string_view(pending).substr(0, end));
          } catch (const std::exception&) {
            // A bad script line only marks the exit code; the server keeps taking lines.
            code = 2;
          }
        }
      }
    } catch (...) {
      code = 1;
    }
    // _exit skips the atexit handlers and static destructors this forked copy inherited from the
    // parent's process.
    _exit(code);
  }

  // Pid of the child, waited for in the destructor.
  pid_t pid_ = -1;
  int commands_ = -1;
  std::uint16_t port_ = 0;
};

// ---- Measuring ----

// Resident set size now (/proc/self/statm), in bytes.
std::size_t Resident() {
  // statm's second field counts resident pages: for example 2500 pages of 4096 bytes is 10,240,000
  // bytes. Any failure yields 0.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (!f) return 0;
  if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// CPU seconds of this process: every client thread, and nothing of the server's.
double ClientCpu() {
  // RUSAGE_SELF sums every thread of this process; the server is a separate process and never
  // counted.
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Calls per second over a time, with the CPU each side spent per call.
struct Rate {
  // Calls per second; the two fields below are CPU microseconds per call in this process and in
  // the server.
  double per_s = 0;
  double client_us = 0;
  double server_us = 0;
};

// Counts calls from now until Done: the rate and the CPU per call of both processes.
class RateMeter {
 public:
  // Takes the call count, the time and both processes' CPU times at construction; Done compares
  // against them.
  explicit RateMeter(std::uint64_t calls)
      : calls_(calls), start_(Clock::now()), client_(ClientCpu()), server_(ServerProcess::Get().Cpu()) {}
  Rate Done(std::uint64_t calls) const {
    // For example 4000 calls in 0.4 s give 10000 per second, and 0.2 s of client CPU gives 50 µs
    // per call. No calls give an empty Rate rather than a division by zero.
    const double n = static_cast<double>(calls - calls_);
    if (n <= 0) return {};
    return {n / std::chrono::duration<double>(Clock::now() - start_).count(), (ClientCpu() - client_) / n * 1e6,
            (ServerProcess::Get().Cpu() - server_) / n * 1e6};
  }

 private:
  std::uint64_t calls_;
  Clock::time_point start_;
  double client_, server_;
};

// Taken by value so sorting leaves the caller's vector alone; an even count takes the upper
// middle, so {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each field gets its own median, so the result may combine values from different rounds.
Rate Median(const std::vector<Rate>& rates) {
  std::vector<double> per_s, client, server;
  for (const Rate& r : rates) {
    per_s.push_back(r.per_s);
    client.push_back(r.client_us);
    server.push_back(r.server_us);
  }
  return {Median(per_s), Median(client), Median(server)};
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Runs `body` on a fresh io_context in this thread until every coroutine has ended.
template <class Body>
void RunLoop(Body body) {
  // A fresh io_context has no other work, so run returns only when the body and every coroutine it
  // spawned have ended. A failure of the body is kept and rethrown here, where Guarded can catch
  // it.
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> Sleep(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Wraps the whoami call as one function of the object, the form in which it is handed to Call on
// both the connection and the core.
TWhoAmIResponse WhoAmI(TVelmoranTS3& q) {
  TWhoAmIResponse me;
  q.WhoAmI(me);
  return me;
}

asio::awaitable<Connection> OpenAsync() {
  // Connects, logs in as serveradmin with the password the child was started with, and selects
  // virtual server 1.
  auto c = co_await TAsyncConnection::Connect("127.0.0.1", ServerProcess::Get().port());
  const std::string name = "serveradmin", password = kPassword;
  co_await c->Login(name, password);
  co_await c->Use(1);
  co_return c;
}

asio::awaitable<std::vector<Connection>> OpenAsync(int count) {
  std::vector<Connection> connections;
  // Connections open one after another, so kMany means a thousand handshakes in a row.
  for (int i = 0; i < count; ++i) {
    auto c = co_await OpenAsync();
    connections.push_back(std::move(c));
  }
  co_return connections;
}

std::unique_ptr<TVelmoranTS3> OpenBlocking() {
  auto c = std::make_unique<TVelmoranTS3>("127.0.0.1", ServerProcess::Get().port(), false);
  c->Login("serveradmin", kPassword);
  c->Use(1, false);
  return c;
}

void Report(benchmark::State& state, std::initializer_list<std::pair<const char*, double>> counters) {
  // Each pair becomes a counter shown in the benchmark's output.
  for (const auto& [name, value] : counters) state.counters[name] = value;
}

// ---- Memory per idle connection ----

struct Footprint {
  double resident_kib = 0;
  double heap_kib = 0;
};

Footprint AsyncFootprint() {
  ::malloc_trim(0);
  const std::size_t resident = Resident(), heap = HeapNow();
  Footprint f;
  RunLoop([&]() -> asio::awaitable<void> {
    auto connections = co_await OpenAsync(kMany);
    co_await Sleep(100ms);  // every reply taken in, the connections idle
    // The growth is spread over kMany connections: for example 20 MiB more comes to 20.48 KiB
    // each.
    f.resident_kib = (static_cast<double>(Resident()) - resident) / kMany / 1024;
    f.heap_kib = (static_cast<double>(HeapNow()) - heap) / kMany / 1024;
    // The connections are closed before the body ends, so RunLoop can finish.
    for (auto& c : connections) c->Close();
  });
  return f;
}

Footprint BlockingFootprint() {
  ::malloc_trim(0);
  const std::size_t resident = Resident(), heap = HeapNow();
  Footprint f;
  std::vector<std::unique_ptr<TVelmoranTS3>> objects;
  // A blocking object waits for events on a thread of its own, so each one here gets a thread, and
  // its stack counts in the figure.
  for (int i = 0; i < kMany; ++i) objects.push_back(OpenBlocking());
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  for (auto& object : objects) {
    threads.emplace_back([&waiting, c = object.get()] {
      // Counted before the wait starts; the loop below polls this, and the sleep after it lets
      // each thread reach its blocking call.
      ++waiting;
      try {
        // The wait is repeated without end; only an exception ends the thread.
        for (;;) c->WaitForEvent(std::chrono::hours(1));
      } catch (const std::exception&) {
        // the server dropped the session: the measurement is over
      }
    });
  }
  while (waiting < kMany) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);  // every thread blocked in its wait
  f.resident_kib = (static_cast<double>(Resident()) - resident) / kMany / 1024;
  f.heap_kib = (static_cast<double>(HeapNow()) - heap) / kMany / 1024;
  ServerProcess::Get().Run("restart");  // drops every session, which ends the waits
  // The threads hold raw pointers into `objects`, so they are joined while the objects still
  // exist.
  for (auto& t : threads) t.join();
  return f;
}

void BM_AsyncMemory(benchmark::State& state) {
  Footprint async, blocking;
  for (auto _ : state) {
    async = AsyncFootprint();
    // One pass, as registered with Iterations(1); the asynchronous side is measured first, and a
    // ratio below 1 means it uses less memory.
    blocking = BlockingFootprint();
  }
  Report(state, {{"async_KiB", async.resident_kib},
                 {"blocking_KiB", blocking.resident_kib},
                 {"async_heap_KiB", async.heap_kib},
                 {"blocking_heap_KiB", blocking.heap_kib},
                 {"ratio", blocking.resident_kib > 0 ? async.resident_kib / blocking.resident_kib : 0}});
}

// ---- Command rates ----

struct Workers {
  // Shared by every CallLoop on the one thread of the loop, so plain fields need no atomics.
  bool stop = false;
  int running = 0;
  std::uint64_t calls = 0;
  std::exception_ptr failure;
};

// The shared pointer is held by value and keeps the connection alive; `w` is a reference, which
// AsyncRate keeps valid by waiting for `running` to reach 0. Only the last failure is kept.
asio::awaitable<void> CallLoop(Connection c, Workers& w) {
  try {
    while (!w.stop) {
      co_await c->Call(WhoAmI);
      ++w.calls;
    }
  } catch (...) {
    w.failure = std::current_exception();
  }
  --w.running;
}

// whoami calls per second from `per_connection` loops on each connection, all on this thread.
asio::awaitable<Rate> AsyncRate(const std::vector<Connection>& connections, int per_connection) {
  Workers w;
  const auto executor = co_await asio::this_coro::executor;
  for (const auto& c : connections)
    for (int i = 0; i < per_connection; ++i) {
      ++w.running;
      // Detached, so nothing else waits for the loop; that is why the wait on `running` below is
      // needed.
      asio::co_spawn(executor, CallLoop(c, w), asio::detached);
    }
  co_await Sleep(kWarmUp);
  // The meter starts only after the warm-up.
  const RateMeter meter(w.calls);
  co_await Sleep(kMeasure);
  const Rate rate = meter.Done(w.calls);
  // Loops see `stop` only between calls, so each call in flight ends first; the poll every 1 ms
  // waits for all of them.
  w.stop = true;
  while (w.running > 0) co_await Sleep(1ms);
  if (w.failure) std::rethrow_exception(w.failure);
  co_return rate;
}

// whoami calls per second of the blocking objects on min(count, 100) threads, each thread
// taking its objects in turn.
Rate BlockingRate(const std::vector<std::unique_ptr<TVelmoranTS3>>& objects, int& thread_count) {
  const int count = static_cast<int>(objects.size());
  thread_count = std::min(count, kMaxThreads);
  // Each counter gets its own 64-byte block, so threads counting at once do not write into the
  // same cache line.
  struct alignas(64) Counter {
    std::atomic<std::uint64_t> calls{0};
  };
  std::vector<Counter> counters(static_cast<std::size_t>(thread_count));
  std::atomic<bool> stop{false}, failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      try {
        while (!stop.load(std::memory_order_relaxed))
          for (int i = t; i < count; i += thread_count) {
            WhoAmI(*objects[static_cast<std::size_t>(i)]);
            counters[static_cast<std::size_t>(t)].calls.fetch_add(1, std::memory_order_relaxed);
          }
      } catch (const std::exception&) {
        // Any failure is reported once, after every thread is joined.
        failed = true;
      }
    });
  }
  // A sum of relaxed loads, close enough for a rate measured over 400 ms.
  auto total = [&] {
    std::uint64_t sum = 0;
    for (const auto& c : counters) sum += c.calls.load(std::memory_order_relaxed);
    return sum;
  };
  std::this_thread::sleep_for(kWarmUp);
  const RateMeter meter(total());
  std::this_thread::sleep_for(kMeasure);
  const Rate rate = meter.Done(total());
  stop = true;
  for (auto& t : threads) t.join();
  if (failed) throw std::runtime_error("a blocking call failed");
  return rate;
}

void BM_AsyncRate(benchmark::State& state) {
  // The argument is the number of connections: 1, 10, 100 or kMany.
  const int count = static_cast<int>(state.range(0));
  std::vector<Rate> async_rounds, blocking_rounds;
  int threads = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<TVelmoranTS3>> objects;
    // The blocking objects open before the asynchronous ones, and both sets stay open through
    // every round.
    for (int i = 0; i < count; ++i) objects.push_back(OpenBlocking());
    RunLoop([&]() -> asio::awaitable<void> {
      auto connections = co_await OpenAsync(count);
      // Short turns, so that load from elsewhere weighs on both sides alike. The blocking turn
      // holds this loop, whose connections idle meanwhile.
      for (int round = 0; round < kRounds; ++round) {
        // One loop per connection: one call at a time on each.
        const Rate async = co_await AsyncRate(connections, 1);
        async_rounds.push_back(async);
        blocking_rounds.push_back(BlockingRate(objects, threads));
      }
      for (auto& c : connections) c->Close();
    });
  }
  const Rate async = Median(async_rounds), blocking = Median(blocking_rounds);
  Report(state, {{"async_per_s", async.per_s},
                 {"blocking_per_s", blocking.per_s},
                 {"async_client_us", async.client_us},
                 {"blocking_client_us", blocking.client_us},
                 {"async_server_us", async.server_us},
                 {"blocking_server_us", blocking.server_us},
                 {"threads", static_cast<double>(threads)},
                 {"ratio", blocking.per_s > 0 ? async.per_s / blocking.per_s : 0}});
}

void BM_AsyncPipelined(benchmark::State& state) {
  std::vector<Rate> pipelined_rounds, sequential_rounds;
  for (auto _ : state) {
    RunLoop([&]() -> asio::awaitable<void> {
      auto one = co_await OpenAsync(1);
      for (int round = 0; round < kRounds; ++round) {
        const Rate sequential = co_await AsyncRate(one, 1);
        sequential_rounds.push_back(sequential);
        // As many loops as TDrivenOptions' default window, against one loop per connection in the
        // sequential turn.
        const Rate pipelined = co_await AsyncRate(one, static_cast<int>(velmoran::TDrivenOptions{}.window));
        pipelined_rounds.push_back(pipelined);
      }
      one.front()->Close();
    });
  }
  const Rate pipelined = Median(pipelined_rounds), sequential = Median(sequential_rounds);
  Report(state, {{"pipelined_per_s", pipelined.per_s},
                 {"sequential_per_s", sequential.per_s},
                 {"pipelined_client_us", pipelined.client_us},
                 {"sequential_client_us", sequential.client_us},
                 {"ratio", sequential.per_s > 0 ? pipelined.per_s / sequential.per_s : 0}});
}

// The connection's core alone, with no socket and no loop: the CPU a whoami costs there, to read
// the client CPU per call of the rates against.
void BM_AsyncCoreCall(benchmark::State& state) {
  // The core is fed bytes with Received, and its bytes are taken from Output and acknowledged with
  // Written; there is no socket.
  velmoran::TDrivenConnection core;
  // The greeting goes in once, before any call.
  core.Received("TS3\n\rWelcome to the TeamSpeak 3 ServerQuery interface.\n\r");
  const std::string reply =
      "virtualserver_status=online virtualserver_id=1 virtualserver_unique_identifier=bench= virtualserver_port=9987 "
      "client_id=5 client_channel_id=1 client_nickname=serveradmin client_database_id=1 "
      "client_login_name=serveradmin client_unique_identifier=serveradmin client_origin_server_id=0\n\r"
      "error id=0 msg=ok\n\r";
  for (auto _ : state) {
    bool answered = false;
    // The callback sets `answered` only when there is no error.
    core.Call(WhoAmI, [&answered](std::exception_ptr error, TWhoAmIResponse) { answered = !error; });
    // All pending output counts as sent.
    core.Written(core.Output().size());
    // The reply, ended by its error line, completes the call, so each iteration is one call and
    // one reply.
    core.Received(reply);
    // A call left unanswered ends the benchmark with an error.
    if (!answered) {
      state.SkipWithError("the call failed");
      break;
    }
  }
}

// ---- One event to many connections ----

struct Fanout {
  // Listeners count events up to `expected`, stamp the first and the last, and cancel the timer in
  // Fan's frame through `all_in` when every event is in.
  int expected = 0;
  int received = 0;
  Clock::time_point first, last;
  asio::steady_timer* all_in = nullptr;
};

// Shared ownership keeps the Fanout alive after Fan returns, since a detached listener runs until
// its connection closes.
asio::awaitable<void> Listen(Connection c, std::shared_ptr<Fanout> f) {
  try {
    for (;;) {
      co_await c->NextEvent();
      const auto now = Clock::now();
      // Post-increment: only the first event of a round records `first`.
      if (f->received++ == 0) f->first = now;
      // Cancelling the timer wakes Fan with operation_aborted; once `all_in` is null, events are
      // only counted.
      if (f->received == f->expected && f->all_in) {
        f->last = now;
        f->all_in->cancel();
      }
    }
  } catch (const std::exception&) {
    // closed: the measurement is over
  }
}

struct FanoutTimes {
  double first_us = 0;
  double all_us = 0;
};

// Seven rounds: the median is index 3 of the sorted times.
constexpr int kFanRounds = 7;
// The script line that makes the simulated server send one chat line to the connections listening.
constexpr std::string_view kSay = "say Alice server fanout";

// The floor: the same chat line to plain sockets read with epoll, which is what the server and
// the kernel take by themselves.
FanoutTimes RawFan(int count) {
  struct Peer {
    int fd = -1;
    std::string in;
    bool done = false;
  };
  std::vector<Peer> peers(static_cast<std::size_t>(count));
  // Three commands, each answered by a line starting "error id=0 " on success; count_ok counts
  // those.
  const std::string hello = std::string("login client_login_name=serveradmin client_login_password=") + kPassword +
                            "\nuse sid=1\nservernotifyregister event=textserver\n";
  auto count_ok = [](const std::string& in) {
    std::size_t n = 0;
    // Stepping one past each match start finds the next: two answers give 2.
    for (std::size_t at = 0; (at = in.find("error id=0 ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (Peer& p : peers) {
    p.fd = velmoran::sim::ConnectLoopback(ServerProcess::Get().port());
    if (p.fd < 0) throw std::runtime_error("cannot connect to the server");
    if (::send(p.fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
      throw std::runtime_error("cannot send to the server");
    char buffer[4096];
    // Reads until all three commands succeeded, so the peer is registered before a round starts.
    while (count_ok(p.in) < 3) {
      const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("the server closed a plain connection");
      p.in.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    // The peer's index rides with each event, so a ready descriptor leads straight to its Peer.
    e.data.u64 = i;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, peers[i].fd, &e);
  }
  std::vector<double> first, all;
  std::vector<epoll_event> ready(256);
  for (int round = 0; round < kFanRounds; ++round) {
    for (Peer& p : peers) {
      p.in.clear();
      p.done = false;
    }
    int left = count;
    Clock::time_point first_at{};
    const auto start = Clock::now();
    ServerProcess::Get().Run(std::string(kSay));
    while (left > 0) {
      // Waits at most 10 s; a timeout returns 0 and throws.
      const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 10000);
      if (n <= 0) throw std::runtime_error("the event did not reach every plain connection");
      for (int k = 0; k < n; ++k) {
        Peer& p = peers[ready[static_cast<std::size_t>(k)].data.u64];
        char buffer[4096];
        // One recv for each readiness; epoll without EPOLLET reports a descriptor again while
        // bytes remain.
        const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, 0);
        if (got <= 0) throw std::runtime_error("the server closed a plain connection");
        p.in.append(buffer, static_cast<std::size_t>(got));
        // A peer is done once its buffer holds the notification and ends at a line end, that is
        // when the whole line is in.
        if (!p.done && p.in.find("notifytextmessage") != std::string::npos && p.in.ends_with("\n\r")) {
          p.done = true;
          // Only the first peer to finish sees left equal to count: with 1000 peers, the first
          // sees 1000.
          if (left-- == count) first_at = Clock::now();
        }
      }
    }
    first.push_back(Micros(first_at - start));
    all.push_back(Micros(Clock::now() - start));
    // A pause between rounds, as in Fan.
    std::this_thread::sleep_for(20ms);
  }
  ::close(poller);
  for (Peer& p : peers) ::close(p.fd);
  return {Median(first), Median(all)};
}

// Median times from asking the server to send a chat line until the first and the last of
// `connections` has it.
asio::awaitable<FanoutTimes> Fan(const std::vector<Connection>& connections) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer all_in(executor);
  // Shared with every listener; see Listen.
  auto f = std::make_shared<Fanout>();
  f->expected = static_cast<int>(connections.size());
  f->all_in = &all_in;
  for (const auto& c : connections) {
    // Each connection registers for server text events before its listener starts.
    co_await c->Register(velmoran::TServerEvent::kTextServer);
    asio::co_spawn(executor, Listen(c, f), asio::detached);
  }
  std::vector<double> first, all;
  for (int round = 0; round < kFanRounds; ++round) {
    // Counts restart each round; `first` and `last` are overwritten.
    f->received = 0;
    // A 10 s ceiling: a timer that runs out ends without operation_aborted, and the round throws.
    all_in.expires_after(10s);
    const auto start = Clock::now();
    ServerProcess::Get().Run(std::string(kSay));
    asio::error_code ec;
    // redirect_error turns the cancellation into an error code instead of an exception.
    co_await all_in.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec != asio::error::operation_aborted) throw std::runtime_error("the event did not reach every connection");
    first.push_back(Micros(f->first - start));
    all.push_back(Micros(f->last - start));
    co_await Sleep(20ms);
  }
  f->all_in = nullptr;  // the listeners may outlive this frame
  // Closing ends each listener's wait, which lets RunLoop return.
  for (const auto& c : connections) c->Close();
  co_return FanoutTimes{Median(first), Median(all)};
}

void BM_AsyncEventFanout(benchmark::State& state) {
  FanoutTimes alone, many, raw_alone, raw_many;
  for (auto _ : state) {
    RunLoop([&]() -> asio::awaitable<void> {
      // Fan closes this single connection before the thousand open.
      auto one = co_await OpenAsync(1);
      alone = co_await Fan(one);
      auto connections = co_await OpenAsync(kMany);
      many = co_await Fan(connections);
    });
    // The plain-socket floors run after the loop, with no asynchronous connection open.
    raw_alone = RawFan(1);
    raw_many = RawFan(kMany);
  }
  // The ratio compares the time for the last of kMany connections with the time for one connection
  // alone.
  Report(state, {{"raw_alone_us", raw_alone.all_us},
                 {"raw_first_us", raw_many.first_us},
                 {"raw_all_us", raw_many.all_us},
                 {"alone_us", alone.all_us},
                 {"first_us", many.first_us},
                 {"all_us", many.all_us},
                 {"ratio", alone.all_us > 0 ? many.all_us / alone.all_us : 0}});
}

// A lost connection or a server that went away ends the benchmark with its reason.
template <void (*Benchmark)(benchmark::State&)>
void Guarded(benchmark::State& state) {
  try {
    Benchmark(state);
  } catch (const std::exception& e) {
    // The benchmark is marked skipped with the exception's message, and the run goes on to the
    // next one.
    state.SkipWithError(e.what());
  }
}

}  // namespace

void RegisterAsyncBenchmarks() {
  // A thousand connections at once, each with a descriptor here and one in the server process.
  rlimit files{};
  // Raises the soft limit to the hard one if it is lower; the child, forked later at first use,
  // inherits it.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Iterations(1): each body runs once and does its own rounds inside.
  benchmark::RegisterBenchmark("BM_AsyncMemory", Guarded<BM_AsyncMemory>)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AsyncRate", Guarded<BM_AsyncRate>)
      ->Arg(1)
      ->Arg(10)
      ->Arg(100)
      ->Arg(kMany)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_AsyncPipelined", Guarded<BM_AsyncPipelined>)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  // Not wrapped in Guarded: it reports failure itself, and MinTime(0.2) lets the library choose
  // the iteration count.
  benchmark::RegisterBenchmark("BM_AsyncCoreCall", BM_AsyncCoreCall)->MinTime(0.2)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_AsyncEventFanout", Guarded<BM_AsyncEventFanout>)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
