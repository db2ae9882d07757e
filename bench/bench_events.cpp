// Event benchmarks: delivering a burst of notifications against a raw socket reading the same
// lines, the heap a full queue holds, and what a thread waiting for events costs the commands
// of another thread on the same object.
#include "bench_events.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "loopback.h"
#include "scripted_server.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using velmoran::TVelmoranTS3;
using velmoran::sim::ConnectLoopback;
using Responder = velmoran::testing::FakeQueryServer;

// Each BM_EventBurst round reads exactly this many lines on the raw socket and takes exactly this
// many events from the library.
constexpr int kBurst = 100000;
// BM_EventQueueFull aborts unless the queue holds exactly this many events after the fill.
constexpr int kFill = 10000;  // the default MaxQueuedEvents
// Every line the responder sends ends in "\n\r", the pair RawBurst splits on; any command Answer
// does not know gets this reply.
const std::string kOk = "error id=0 msg=ok\n\r";
const std::string kVersion = "version=3.13.7 build=1655727713 platform=Linux\n\r" + kOk;

// The notifications a busy server sends, in turn: a client enters, moves, writes, leaves.
std::string Notification(int i) {
  // Ids cycle through 100 to 5099, so i and i+5000 share one; for example i=5003 gives clid 103,
  // and 5003 % 4 = 3 picks the leave line.
  const std::string clid = std::to_string(100 + i % 5000);
  // i % 4 picks the kind, so a burst of 100,000 holds 25,000 of each.
  switch (i % 4) {
    case 0:
      return "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=" + clid +
             " client_unique_identifier=Xk3PjPjvSJsQbzUQdeLS94nDqhE= client_nickname=Guest\\s" + clid +
             " client_database_id=" + clid +
             " client_type=0 client_servergroups=8 client_channel_group_id=8 client_country=DE client_away=0 "
             "client_away_message client_input_muted=0 client_output_muted=0 client_is_recording=0 "
             "client_talk_power=0 client_description client_is_talker=0 client_outputonly_muted=0 "
             "client_input_hardware=1 client_output_hardware=1 client_meta_data client_talk_request=0 "
             "client_talk_request_msg client_is_priority_speaker=0 client_unread_messages=0 "
             "client_nickname_phonetic client_needed_serverquery_view_power=75 client_icon_id=0 "
             "client_is_channel_commander=0 client_channel_group_inherited_channel_id=1 client_badges "
             "client_flag_avatar";
    case 1: return "notifyclientmoved ctid=2 reasonid=0 clid=" + clid;
    case 2:
      return "notifytextmessage targetmode=2 msg=hello\\severyone,\\sfrom\\s" + clid + " invokerid=" + clid +
             " invokername=Guest\\s" + clid + " invokeruid=Xk3PjPjvSJsQbzUQdeLS94nDqhE=";
    default: return "notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=leaving clid=" + clid;
  }
}

// Only notifications, each closed by "\n\r", with no reply line after them.
std::string Lines(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += Notification(i) + "\n\r";
  return bytes;
}

const std::string& BurstBytes() {
  // Built once, on the first call; the benchmarks call these before measuring so the build is
  // never timed.
  static const std::string bytes = Lines(kBurst);
  return bytes;
}

const std::string& FillBytes() {
  // The closing kOk is the reply to "fill", so all kFill notifications arrive ahead of it.
  static const std::string bytes = Lines(kFill) + kOk;
  return bytes;
}

// Each returned reference is to a static object, so it outlives the call; any other line, such as
// a register command, gets kOk.
const std::string& Answer(std::string_view line) {
  if (line == "burst") return BurstBytes();
  if (line == "fill") return FillBytes();
  if (line.starts_with("version")) return kVersion;
  return kOk;
}

// The floor: asks for the burst and cuts what arrives into lines, one string each.
void RawBurst(int fd) {
  // Seven bytes: "burst" and its "\n\r"; a short send leaves nothing to measure.
  if (::send(fd, "burst\n\r", 7, MSG_NOSIGNAL) != 7) std::abort();
  std::string pending;
  char buffer[65536];
  // Lines are counted across reads, and a line cut between two reads waits in pending until its
  // terminator arrives.
  for (int lines = 0; lines < kBurst;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) std::abort();
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Each line is copied into a string of its own, like each event the library hands out;
    // DoNotOptimize keeps the copy from being dropped.
    for (std::size_t end; (end = pending.find("\n\r", start)) != std::string::npos; start = end + 2) {
      std::string line = pending.substr(start, end - start);
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
    // What remains is at most one partial line.
    pending.erase(0, start);
  }
}

void LibraryBurst(TVelmoranTS3& c) {
  // The burst has no reply line, so each of its kBurst lines is taken through WaitForEvent; ten
  // seconds without one aborts the run.
  c.SendCommand("burst", false, true);
  for (int i = 0; i < kBurst; ++i) {
    const std::optional<velmoran::TNotification> n = c.WaitForEvent(std::chrono::seconds(10));
    if (!n) std::abort();
    benchmark::DoNotOptimize(n->line.data());
  }
}

// Takes its vector by value because nth_element reorders it; for 5 values it returns index 2, for
// 21 values index 10.
double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

template <class F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_EventBurst(benchmark::State& state) {
  BurstBytes();  // made before anything is measured
  Responder responder(Answer);
  TVelmoranTS3 c("127.0.0.1", responder.port(), false);
  c.ServerNotifyRegister(velmoran::TServerEvent::kServer);
  const int raw = ConnectLoopback(responder.port());
  if (raw < 0) std::abort();
  std::vector<double> ratios, lib_rates, raw_rates;
  for (auto _ : state) {
    // Five rounds, library then raw in each, so changes in machine load fall on both sides; raw at
    // 0.5 s and library at 1.0 s gives a ratio of 0.5.
    for (int round = 0; round < 5; ++round) {
      const double lib = Seconds([&] { LibraryBurst(c); });
      const double floor = Seconds([&] { RawBurst(raw); });
      ratios.push_back(floor / lib);
      lib_rates.push_back(kBurst / lib);
      raw_rates.push_back(kBurst / floor);
    }
  }
  ::close(raw);
  state.counters["rate_ratio"] = Median(ratios);
  state.counters["lib_events_per_s"] = Median(lib_rates);
  state.counters["raw_events_per_s"] = Median(raw_rates);
  // Bytes of one burst over 1e6.
  state.counters["burst_MB"] = static_cast<double>(BurstBytes().size()) / 1e6;
}

void BM_EventQueueFull(benchmark::State& state) {
  FillBytes();  // made before anything is measured
  Responder responder(Answer);
  double held_bytes = 0;
  for (auto _ : state) {
    // A new connection each iteration, so the queue starts empty.
    TVelmoranTS3 c("127.0.0.1", responder.port(), false);
    c.ServerNotifyRegister(velmoran::TServerEvent::kServer);
    c.SendCommand("version", true, true);  // the reader's buffer exists already
    // Taken after the version reply, so the difference counts what the fill leaves on the heap.
    const std::size_t before = HeapNow();
    c.SendCommand("fill", true, true);  // every notification ahead of the reply is queued
    held_bytes = static_cast<double>(HeapNow() - before);
    if (c.QueuedEvents() != static_cast<std::size_t>(kFill)) std::abort();
  }
  // Only the notification bytes, without the closing kOk; a wire_x of 2.0 means the queue holds
  // twice what arrived on the socket.
  const double wire = static_cast<double>(FillBytes().size() - kOk.size());
  state.counters["events"] = kFill;
  state.counters["bytes_per_event"] = held_bytes / kFill;
  state.counters["wire_x"] = held_bytes / wire;
}

void BM_EventWaiterLatency(benchmark::State& state) {
  Responder responder(Answer);
  TVelmoranTS3 waited_on("127.0.0.1", responder.port(), false);
  TVelmoranTS3 alone("127.0.0.1", responder.port(), false);
  waited_on.ServerNotifyRegister(velmoran::TServerEvent::kServer);
  alone.ServerNotifyRegister(velmoran::TServerEvent::kServer);
  std::atomic<bool> stop{false};
  // The 200 ms timeout lets the waiter see stop within about one timeout, since nothing sends it
  // events.
  std::thread waiter([&] {
    while (!stop) waited_on.WaitForEvent(std::chrono::milliseconds(200));
  });
  // An odd count of blocks gives Median a single middle value.
  constexpr int kBlock = 200, kBlocks = 21;
  velmoran::TVersionResponse v;
  // Time for kBlock calls in microseconds over kBlock: 0.01 s gives 10,000 µs over 200, which is
  // 50 µs per call.
  const auto per_call_us = [&](TVelmoranTS3& c) {
    return Seconds([&] {
             for (int i = 0; i < kBlock; ++i) c.Version(v);
           }) * 1e6 / kBlock;
  };
  std::vector<double> ratios, with, without;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const double w = per_call_us(waited_on);
      const double a = per_call_us(alone);
      // Below 1 when the waiter slows the calls: 40 µs alone against 50 µs with the waiter gives
      // 0.8.
      ratios.push_back(a / w);
      with.push_back(w);
      without.push_back(a);
    }
  }
  stop = true;
  // Can wait up to one 200 ms timeout for the waiter to return.
  waiter.join();
  state.counters["rate_ratio"] = Median(ratios);
  state.counters["with_us"] = Median(with);
  state.counters["without_us"] = Median(without);
}

}  // namespace

void RegisterEventBenchmarks() {
  // Each takes its medians itself, over rounds that alternate the two sides.
  benchmark::RegisterBenchmark("BM_EventBurst", BM_EventBurst)->Iterations(1)->Repetitions(1);
  benchmark::RegisterBenchmark("BM_EventQueueFull", BM_EventQueueFull)->Iterations(1)->Repetitions(1);
  benchmark::RegisterBenchmark("BM_EventWaiterLatency", BM_EventWaiterLatency)->Iterations(1)->Repetitions(1);
}

}  // namespace bench
