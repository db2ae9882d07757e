// Velmoran benchmarks. Every target is a ratio of two figures measured side by side in the
// same run, so the table holds on any machine:
//   1. round trip of the library against a raw socket client of our own;
//   2. two threads sharing one connection against one thread;
//   3. large replies (1,000 to 100,000 rows): cost per row, and against a reference parse done
//      the way libraries in other languages commonly do it (split, hash map per row);
//   4. the library's own peak heap for a 20,000-row list and for a reply of nothing but "|"
//      (which the row budget refuses);
//   5. the traffic log on against off, and the log holding exactly the exchange;
//   6. file transfers: upload and download rates against a raw socket copy of the same bytes,
//      and the peak heap of moving a 1 GiB file against a 64 MiB one.
//   7. the query over SSH against the plain port: round trips and a large reply (with the
//      environment of scripts/ssh-server, which bench/run sets up when it runs as root).
//   8. server events (bench_events.cpp): a burst delivered against a raw socket, the heap of a
//      full queue, and a waiting thread's cost to another thread's commands.
//   9. the asynchronous connection (bench_async.cpp, where Asio is): memory per idle connection,
//      command rates over 1 to 1,000 connections, pipelining, one event to 1,000 connections,
//      each against the blocking class on the simulated server.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

#include <velmoran/VelmoranTS3A.h>
#include "file_port.h"
#include <velmoran/ssh.h>
#include "bench_events.h"
#ifdef VELMORAN_BENCH_ASYNC
#include "bench_async.h"
#endif
#include "connection/log_file.h"
#include "loopback.h"
#include "scripted_server.h"

// ---- Heap accounting: every allocation of the process, current and peak bytes ----

namespace {
std::atomic<std::size_t> g_heap_now{0};
std::atomic<std::size_t> g_heap_peak{0};

void* CountedAlloc(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t now = g_heap_now += malloc_usable_size(p);
  std::size_t peak = g_heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void CountedFree(void* p) {
  if (!p) return;
  g_heap_now -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

std::size_t bench::HeapNow() { return g_heap_now.load(); }

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

using velmoran::TVelmoranTS3;

// ---- Replies ----

const std::string kOk = "error id=0 msg=ok\n\r";
const std::string kVersionReply = "version=3.13.7 build=1655727713 platform=Linux\n\r" + kOk;
const std::string kWhoAmIReply =
    "virtualserver_status=online virtualserver_unique_identifier=gSYZ4N8k\\/Qm4yBDVqiwX3+c2XW4= "
    "virtualserver_port=9987 virtualserver_id=1 client_id=7 client_channel_id=1 "
    "client_nickname=serveradmin\\sfrom\\s127.0.0.1:52664 client_database_id=1 client_login_name=serveradmin "
    "client_unique_identifier=serveradmin client_origin_server_id=0\n\r" +
    kOk;

std::string Uid(int i) {
  std::string uid = "x" + std::to_string(i * 7919) + "Gd\\/k+QmZ4y";
  uid.resize(27, 'A');
  return uid + "=";
}

std::string ClientRow(int i) {
  const std::string n = std::to_string(i);
  return "clid=" + n + " cid=" + std::to_string(i % 50 + 1) + " client_database_id=" + std::to_string(i + 2) +
         " client_nickname=Spieler\\s" + n + "\\s\xC3\xA4\xC3\xB6\xC3\xBC\\s\xF0\x9F\x8E\xAE client_type=0" +
         " client_away=" + (i % 9 == 0 ? "1" : "0") + " client_away_message=bin\\sgleich\\szur\xC3\xBC" "ck" +
         " client_flag_talking=0 client_input_muted=0 client_output_muted=0 client_input_hardware=1"
         " client_output_hardware=1 client_talk_power=75 client_is_talker=0 client_is_priority_speaker=0"
         " client_is_recording=0 client_is_channel_commander=0 client_unique_identifier=" +
         Uid(i) + " client_servergroups=6,8," + std::to_string(i % 30 + 10) +
         " client_channel_group_id=8 client_channel_group_inherited_channel_id=1"
         " client_version=3.6.2\\s[Build:\\s1695203293] client_platform=Windows client_idle_time=" +
         std::to_string(i * 13) + " client_created=1600000000 client_lastconnected=1700000000 client_icon_id=0" +
         " client_country=DE connection_client_ip=10.0." + std::to_string(i % 250) + "." + std::to_string(i % 200) +
         " client_badges=overwolf=0:badges=c2368518-3728-4260-bcd1-8b85e9f8984c";
}

std::string DbRow(int i) {
  const std::string n = std::to_string(i);
  return "cldbid=" + n + " client_unique_identifier=" + Uid(i) + " client_nickname=Nutzer\\s" + n +
         "\\s\xC3\x9F client_created=1600000000 client_lastconnected=1700000000 client_totalconnections=" +
         std::to_string(i % 400) + " client_description=Stammgast\\s|\\sKommt\\sh\xC3\xA4ufig client_lastip=192.168." +
         std::to_string(i % 250) + "." + std::to_string(i % 199);
}

std::string PermRow(int i) {
  const std::string n = std::to_string(i);
  return "permid=" + n + " permname=i_channel_needed_permission_modify_power_" + n +
         " permdesc=Erlaubt\\sdas\\s\xC3\x84ndern\\sder\\sben\xC3\xB6tigten\\sRechte\\s(" + n + ")";
}

std::string BuildReply(int rows, std::string (*row)(int), std::string prefix = {}) {
  std::string line = std::move(prefix);
  line.reserve(static_cast<std::size_t>(rows) * (row(1).size() + 1) + line.size());
  for (int i = 0; i < rows; ++i) {
    if (i || !line.empty()) line += '|';
    line += row(i);
  }
  return line + "\n\r" + kOk;
}

std::string PermissionListReply(int rows) {
  return BuildReply(rows, PermRow, "group_id_end=0|group_id_end=7|group_id_end=13");
}

std::string DbListReply(int rows) {
  std::string reply = BuildReply(rows, DbRow);
  return reply.insert(reply.find(' '), " count=" + std::to_string(rows * 3));
}

// One responder for everything: the reply a benchmark wants is set before it starts.
std::string g_large_reply;
std::string g_ft_upload_reply;
std::string g_ft_download_reply;
const std::string& Answer(std::string_view line) {
  if (line.starts_with("version")) return kVersionReply;
  if (line.starts_with("whoami")) return kWhoAmIReply;
  if (line.starts_with("ftinitupload")) return g_ft_upload_reply;
  if (line.starts_with("ftinitdownload")) return g_ft_download_reply;
  return g_large_reply;
}

velmoran::testing::FakeQueryServer& Server() {
  static velmoran::testing::FakeQueryServer responder(Answer);
  return responder;
}

// ---- The raw client: the floor for a round trip ----

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = velmoran::sim::ConnectLoopback(port);
    if (fd_ < 0) std::abort();  // nothing to measure
  }
  ~RawClient() { ::close(fd_); }

  // Writes the line and reads until the reply ends with the closing error line.
  const std::string& Exchange(const std::string& line) {
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) std::abort();
    reply_.clear();
    char buf[65536];
    while (reply_.size() < kOk.size() || reply_.compare(reply_.size() - kOk.size(), kOk.size(), kOk) != 0) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) std::abort();
      reply_.append(buf, static_cast<std::size_t>(n));
    }
    return reply_;
  }

 private:
  int fd_;
  std::string reply_;
};

// A round trip costs little work and much waking: on virtual machines its time swings by a
// factor of ten with where the scheduler puts the two ends (a wake-up on another processor can
// take 50 us or more). So this runs on one processor, with a responder of its own whose threads
// inherit that, and the library and the raw client take turns in short blocks; the median of
// the blocks' ratios is reported.
class OneProcessor {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_{};
};

void BM_RoundTrip(benchmark::State& state, bool whoami) {
  const OneProcessor pinned;
  velmoran::testing::FakeQueryServer responder(Answer);
  TVelmoranTS3 c("127.0.0.1", responder.port(), false);
  RawClient raw(responder.port());
  const std::string line = whoami ? "whoami\n\r" : "version\n\r";
  velmoran::TVersionResponse version;
  velmoran::TWhoAmIResponse me;
  constexpr int kBlock = 200, kBlocks = 41;
  std::vector<double> ratios, lib_us, raw_us;
  auto time = [](auto&& calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) calls();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kBlock;
  };
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const double lib = time([&] { whoami ? c.WhoAmI(me) : c.Version(version); });
      const double floor = time([&] { benchmark::DoNotOptimize(raw.Exchange(line).size()); });
      ratios.push_back(floor / lib);  // the library's rate over the raw client's
      lib_us.push_back(lib);
      raw_us.push_back(floor);
    }
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["rate_ratio"] = median(ratios);
  state.counters["lib_us"] = median(lib_us);
  state.counters["raw_us"] = median(raw_us);
}

// kCalls calls, all on this thread, or split between two threads sharing the object. With
// `callers_lock` the threads serialise whole calls with a lock of their own (the supported way
// to share an object); without it they send command lines at the same time and only the
// object's exchange lock keeps them apart. The threads start once per run, not per call.
constexpr int kCalls = 4000;

void BM_Shared(benchmark::State& state, bool callers_lock) {
  TVelmoranTS3 c("127.0.0.1", Server().port(), false);
  std::mutex calls;
  auto work = [&](int n) {
    velmoran::TVersionResponse v;
    for (int i = 0; i < n; ++i) {
      if (callers_lock) {
        std::lock_guard lock(calls);
        c.Version(v);
      } else {
        c.SendCommand("version", true, true);
      }
    }
  };
  const bool two = state.range(0) == 2;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (two) {
      std::thread other(work, kCalls / 2);
      work(kCalls - kCalls / 2);
      other.join();
    } else {
      work(kCalls);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// ---- Large replies ----

// The reference: raw bytes, rows split at "|", tokens at blanks, keys at "=", every value
// unescaped into a hash map per row, then the fields read from the map.
std::unordered_map<std::string, std::string> ParseRowReference(std::string_view row) {
  std::unordered_map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= row.size()) {
    std::size_t end = row.find(' ', start);
    if (end == std::string_view::npos) end = row.size();
    const std::string_view token = row.substr(start, end - start);
    const std::size_t eq = token.find('=');
    if (eq != std::string_view::npos)
      fields.emplace(std::string(token.substr(0, eq)), velmoran::Unescape(token.substr(eq + 1)));
    else if (!token.empty())
      fields.emplace(std::string(token), std::string());
    start = end + 1;
  }
  return fields;
}

std::int64_t Int(const std::unordered_map<std::string, std::string>& f, const char* key) {
  const auto it = f.find(key);
  return it == f.end() ? -1 : std::strtoll(it->second.c_str(), nullptr, 10);
}

std::string Text(const std::unordered_map<std::string, std::string>& f, const char* key) {
  const auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

template <class Fill>
void ReferenceParse(const std::string& reply, Fill fill) {
  const std::string_view data(reply.data(), reply.find("\n\r"));
  std::size_t start = 0, i = 0;
  while (start < data.size()) {
    std::size_t end = data.find('|', start);
    if (end == std::string_view::npos) end = data.size();
    fill(i++, ParseRowReference(data.substr(start, end - start)));
    start = end + 1;
  }
}

// Where a list call's record lives: kept by the caller from call to call (the library fills the
// caller's record in place, and a program that lists again and again keeps one), or new each call.
enum class Record { kKept, kNew };

// Runs `fill` on the record of type R, kept or new.
template <class R, class Fill>
void WithRecord(Record record, Fill fill) {
  static R kept;
  if (record == Record::kKept) return fill(kept);
  R fresh;
  fill(fresh);
}

struct ListCase {
  const char* name;
  std::string (*reply)(int rows);
  std::string command;
  void (*lib)(TVelmoranTS3& c, Record record);
  void (*reference)(const std::string& reply, Record record);
};

void LibClientList(TVelmoranTS3& c, Record record) {
  WithRecord<velmoran::TClientListResponse>(record, [&](velmoran::TClientListResponse& r) {
    c.ClientList(true, true, true, true, true, true, true, true, true, true, r);
    benchmark::DoNotOptimize(r.clid.data());
  });
}

void RefClientList(const std::string& reply, Record record) {
  WithRecord<velmoran::TClientListResponse>(record, [&](velmoran::TClientListResponse& r) {
    const std::size_t rows = static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '|')) + 1;
    for (auto* v : {&r.clid, &r.cid, &r.client_database_id, &r.client_talk_power, &r.client_channel_group_id,
                    &r.client_channel_group_inherited_channel_id, &r.client_idle_time, &r.client_created,
                    &r.client_lastconnected, &r.client_icon_id})
      v->resize(rows);
    for (auto* v : {&r.client_nickname, &r.client_away_message, &r.client_unique_identifier, &r.client_version,
                    &r.client_platform, &r.client_country, &r.connection_client_ip})
      v->resize(rows);
    for (auto* v : {&r.client_type, &r.client_away, &r.client_flag_talking, &r.client_input_muted,
                    &r.client_output_muted, &r.client_input_hardware, &r.client_output_hardware, &r.client_is_talker,
                    &r.client_is_priority_speaker, &r.client_is_recording, &r.client_is_channel_commander,
                    &r.client_badges_overwolf})
      v->resize(rows);
    r.client_servergroups.resize(rows);
    ReferenceParse(reply, [&](std::size_t i, const auto& f) {
      r.clid[i] = Int(f, "clid");
      r.cid[i] = Int(f, "cid");
      r.client_database_id[i] = Int(f, "client_database_id");
      r.client_nickname[i] = Text(f, "client_nickname");
      r.client_type[i] = Int(f, "client_type") == 1;
      r.client_away[i] = Int(f, "client_away") == 1;
      r.client_away_message[i] = Text(f, "client_away_message");
      r.client_flag_talking[i] = Int(f, "client_flag_talking") == 1;
      r.client_input_muted[i] = Int(f, "client_input_muted") == 1;
      r.client_output_muted[i] = Int(f, "client_output_muted") == 1;
      r.client_input_hardware[i] = Int(f, "client_input_hardware") == 1;
      r.client_output_hardware[i] = Int(f, "client_output_hardware") == 1;
      r.client_talk_power[i] = Int(f, "client_talk_power");
      r.client_is_talker[i] = Int(f, "client_is_talker") == 1;
      r.client_is_priority_speaker[i] = Int(f, "client_is_priority_speaker") == 1;
      r.client_is_recording[i] = Int(f, "client_is_recording") == 1;
      r.client_is_channel_commander[i] = Int(f, "client_is_channel_commander") == 1;
      r.client_unique_identifier[i] = Text(f, "client_unique_identifier");
      std::vector<std::int64_t> groups;
      std::stringstream list(Text(f, "client_servergroups"));
      for (std::string piece; std::getline(list, piece, ',');) groups.push_back(std::stoll(piece));
      r.client_servergroups[i] = std::move(groups);
      r.client_channel_group_id[i] = Int(f, "client_channel_group_id");
      r.client_channel_group_inherited_channel_id[i] = Int(f, "client_channel_group_inherited_channel_id");
      r.client_version[i] = Text(f, "client_version");
      r.client_platform[i] = Text(f, "client_platform");
      r.client_idle_time[i] = Int(f, "client_idle_time");
      r.client_created[i] = Int(f, "client_created");
      r.client_lastconnected[i] = Int(f, "client_lastconnected");
      r.client_icon_id[i] = Int(f, "client_icon_id");
      r.client_country[i] = Text(f, "client_country").substr(0, 2);
      r.connection_client_ip[i] = Text(f, "connection_client_ip");
      r.client_badges_overwolf[i] = Text(f, "client_badges").starts_with("overwolf=1 ");
    });
    benchmark::DoNotOptimize(r.clid.data());
  });
}

void LibClientDBList(TVelmoranTS3& c, Record record) {
  WithRecord<velmoran::TClientDBListResponse>(record, [&](velmoran::TClientDBListResponse& r) {
    c.ClientDBList(0, 100000, true, r);
    benchmark::DoNotOptimize(r.cldbid.data());
  });
}

void RefClientDBList(const std::string& reply, Record record) {
  WithRecord<velmoran::TClientDBListResponse>(record, [&](velmoran::TClientDBListResponse& r) {
    const std::size_t rows = static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '|')) + 1;
    r.cldbid.resize(rows);
    r.client_unique_identifier.resize(rows);
    r.client_nickname.resize(rows);
    r.client_created.resize(rows);
    r.client_lastconnected.resize(rows);
    r.client_totalconnections.resize(rows);
    r.client_description.resize(rows);
    r.client_lastip.resize(rows);
    ReferenceParse(reply, [&](std::size_t i, const auto& f) {
      if (i == 0) r.count = Int(f, "count");
      r.cldbid[i] = Int(f, "cldbid");
      r.client_unique_identifier[i] = Text(f, "client_unique_identifier");
      r.client_nickname[i] = Text(f, "client_nickname");
      r.client_created[i] = Int(f, "client_created");
      r.client_lastconnected[i] = Int(f, "client_lastconnected");
      r.client_totalconnections[i] = Int(f, "client_totalconnections");
      r.client_description[i] = Text(f, "client_description");
      r.client_lastip[i] = Text(f, "client_lastip");
    });
    benchmark::DoNotOptimize(r.cldbid.data());
  });
}

void LibPermissionList(TVelmoranTS3& c, Record record) {
  WithRecord<velmoran::TPermissionListResponse>(record, [&](velmoran::TPermissionListResponse& r) {
    c.PermissionList(true, r);
    benchmark::DoNotOptimize(r.permid.data());
  });
}

void RefPermissionList(const std::string& reply, Record record) {
  WithRecord<velmoran::TPermissionListResponse>(record, [&](velmoran::TPermissionListResponse& r) {
    r.group_id_end.clear();
    r.permid.clear();
    r.permname.clear();
    r.permdesc.clear();
    ReferenceParse(reply, [&](std::size_t, const auto& f) {
      if (r.permid.empty() && f.count("group_id_end")) {
        r.group_id_end.push_back(Int(f, "group_id_end"));
        return;
      }
      r.permid.push_back(Int(f, "permid"));
      r.permname.push_back(Text(f, "permname"));
      r.permdesc.push_back(Text(f, "permdesc"));
    });
    benchmark::DoNotOptimize(r.permid.data());
  });
}

const ListCase kLists[] = {
    {"ClientList", [](int rows) { return BuildReply(rows, ClientRow); },
     "clientlist -uid -away -voice -times -groups -info -icon -country -ip -badges\n\r", LibClientList,
     RefClientList},
    {"ClientDBList", DbListReply, "clientdblist start=0 duration=100000 -count\n\r", LibClientDBList,
     RefClientDBList},
    {"PermissionList", PermissionListReply, "permissionlist -new\n\r", LibPermissionList, RefPermissionList},
};

std::map<std::string, std::string> g_replies;  // cached by case and size
const std::string& ReplyFor(const ListCase& list, int rows) {
  std::string& reply = g_replies[std::string(list.name) + std::to_string(rows)];
  if (reply.empty()) reply = list.reply(rows);
  return reply;
}

void SetRowCounters(benchmark::State& state, int rows, std::size_t bytes) {
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(rows) * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Each client makes its first calls before it is timed, as a program that lists again and again
// has: what is measured is the steady state, not the growing of buffers on a new connection (the
// peak-heap benchmark shows that). The library reads a long reply into the buffer of the one
// before the last, whose data line is no longer anyone's, so it needs two calls to get there;
// and the C library's allocator settles on how it serves blocks of a large record's size only
// after it has seen a few of them freed (glibc raises its mmap threshold), which takes some more.
constexpr int kWarmCalls = 8;

void BM_LibList(benchmark::State& state, const ListCase* list, bool log, Record record) {
  const int rows = static_cast<int>(state.range(0));
  g_large_reply = ReplyFor(*list, rows);
  TVelmoranTS3 c("127.0.0.1", Server().port(), log);
  for (int k = 0; k < kWarmCalls; ++k) list->lib(c, record);
  for (auto _ : state) list->lib(c, record);
  SetRowCounters(state, rows, g_large_reply.size());
}

// Only the transfer: the raw client reads the reply and parses nothing.
void BM_RawList(benchmark::State& state, const ListCase* list) {
  const int rows = static_cast<int>(state.range(0));
  g_large_reply = ReplyFor(*list, rows);
  RawClient raw(Server().port());
  for (int k = 0; k < kWarmCalls; ++k) raw.Exchange(list->command);
  for (auto _ : state) benchmark::DoNotOptimize(raw.Exchange(list->command).size());
  SetRowCounters(state, rows, g_large_reply.size());
}

void BM_RefList(benchmark::State& state, const ListCase* list) {
  const int rows = static_cast<int>(state.range(0));
  g_large_reply = ReplyFor(*list, rows);
  RawClient raw(Server().port());
  for (int k = 0; k < kWarmCalls; ++k) list->reference(raw.Exchange(list->command), Record::kKept);
  for (auto _ : state) list->reference(raw.Exchange(list->command), Record::kKept);
  SetRowCounters(state, rows, g_large_reply.size());
}

// ---- A connection's first call against the steady state ----

// Time and fresh pages (minor faults) of one call.
struct Cost {
  double seconds = 0;
  double faults = 0;
};
template <class F>
Cost Measure(F call) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  call();
  const auto end = std::chrono::steady_clock::now();
  ::getrusage(RUSAGE_SELF, &after);
  return {std::chrono::duration<double>(end - start).count(), static_cast<double>(after.ru_minflt - before.ru_minflt)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ClientList with every option, 100,000 rows, a new record every call: the library and the
// hash-map peer side by side, each on a new connection (cold: the connection's first call) and
// after the warm-up calls (warm). Medians of the rounds' ratios.
void BM_Fresh(benchmark::State& state) {
  const ListCase& list = kLists[0];
  g_large_reply = ReplyFor(list, 100000);
  std::vector<double> cold, warm, pages;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      Cost lib_cold, lib_warm, ref_cold, ref_warm;
      {
        TVelmoranTS3 c("127.0.0.1", Server().port(), false);
        lib_cold = Measure([&] { list.lib(c, Record::kNew); });
        for (int k = 0; k < kWarmCalls; ++k) list.lib(c, Record::kNew);
        lib_warm = Measure([&] { list.lib(c, Record::kNew); });
      }
      {
        RawClient raw(Server().port());
        ref_cold = Measure([&] { list.reference(raw.Exchange(list.command), Record::kNew); });
        for (int k = 0; k < kWarmCalls; ++k) list.reference(raw.Exchange(list.command), Record::kNew);
        ref_warm = Measure([&] { list.reference(raw.Exchange(list.command), Record::kNew); });
      }
      cold.push_back(lib_cold.seconds / ref_cold.seconds);
      warm.push_back(lib_warm.seconds / ref_warm.seconds);
      pages.push_back(ref_cold.faults > 0 ? lib_cold.faults / ref_cold.faults : 0);
    }
  }
  state.counters["cold_x"] = Median(cold);
  state.counters["warm_x"] = Median(warm);
  state.counters["pages_x"] = Median(pages);
}

// ---- SSH against the plain port ----

// A connection through the OpenSSH server of scripts/ssh-server to the port `query_port`; none
// without that server's environment.
std::unique_ptr<TVelmoranTS3> SshConnection(std::uint16_t query_port) {
  const char* port = std::getenv("VELMORAN_SSH_PORT");
  const char* port_file = std::getenv("VELMORAN_SSH_QUERY_PORT_FILE");
  if (!VELMORAN_HAS_SSH || !port || !port_file) return nullptr;
  std::ofstream(port_file, std::ios::trunc) << query_port << "\n";
  velmoran::TSshOptions o;
  o.host = "127.0.0.1";
  o.port = static_cast<std::uint16_t>(std::atoi(port));
  o.user = std::getenv("VELMORAN_SSH_USER");
  o.password = std::getenv("VELMORAN_SSH_PASSWORD");
  o.known_hosts_file = std::getenv("VELMORAN_SSH_KNOWN_HOSTS");
  return std::make_unique<TVelmoranTS3>(velmoran::ConnectSsh(o));
}

// Version round trips over SSH and over the plain port, in alternating blocks; the median of
// the blocks' ratios. Not on one processor: sshd and the bridge are processes of their own.
void BM_SshRoundTrip(benchmark::State& state) {
  const auto ssh = SshConnection(Server().port());
  if (!ssh) {
    state.SkipWithError("no SSH test server");
    return;
  }
  TVelmoranTS3 plain("127.0.0.1", Server().port(), false);
  velmoran::TVersionResponse version;
  constexpr int kBlock = 100, kBlocks = 21;
  std::vector<double> ratios, ssh_us, plain_us;
  auto time = [](TVelmoranTS3& c, velmoran::TVersionResponse& v) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) c.Version(v);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kBlock;
  };
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const double over_ssh = time(*ssh, version);
      const double over_plain = time(plain, version);
      ratios.push_back(over_plain / over_ssh);  // the rate over SSH over the plain port's
      ssh_us.push_back(over_ssh);
      plain_us.push_back(over_plain);
    }
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["rate_ratio"] = median(ratios);
  state.counters["ssh_us"] = median(ssh_us);
  state.counters["plain_us"] = median(plain_us);
}

// A large ClientList over SSH; its plain twin is BM_LibClientList at the same size.
void BM_SshList(benchmark::State& state, const ListCase* list) {
  const int rows = static_cast<int>(state.range(0));
  g_large_reply = ReplyFor(*list, rows);
  const auto ssh = SshConnection(Server().port());
  if (!ssh) {
    state.SkipWithError("no SSH test server");
    return;
  }
  for (auto _ : state) list->lib(*ssh, Record::kKept);
  SetRowCounters(state, rows, g_large_reply.size());
}

// ---- Memory: peak heap while reading a 10 MB reply ----

// The memory a call takes beyond the record it fills: the peak of the heap during the call,
// less what the record holds afterwards (what a caller asks for is the caller's). The same
// connection makes the call twice; the first call also grows the buffers it keeps.
void BM_PeakHeap(benchmark::State& state) {
  // Every "|" is a row of its own, each filling the record's fixed columns (about 64 bytes of
  // record per byte of reply): 4 MB of bars are plenty, and the list goes without options.
  const bool bars = state.range(0) == 1;
  g_large_reply = bars ? std::string(4 << 20, '|') + "\n\r" + kOk : BuildReply(20000, ClientRow);
  const double reply_size = static_cast<double>(g_large_reply.size());
  TVelmoranTS3 c("127.0.0.1", Server().port(), false);
  bool refused = false;
  auto call = [&](double& record_x) {
    auto* record = new velmoran::TClientListResponse;
    const std::size_t base = g_heap_now.load();
    g_heap_peak = base;
    try {
      c.ClientList(!bars, !bars, !bars, !bars, !bars, !bars, !bars, !bars, !bars, !bars, *record);
    } catch (const velmoran::TReplyTooLargeError&) {
      // Rows that would take more than their budget are refused before the record grows.
      refused = true;
    }
    const std::size_t peak = g_heap_peak.load(), after = g_heap_now.load();
    delete record;
    const std::size_t record_bytes = after - g_heap_now.load();
    record_x = static_cast<double>(record_bytes) / reply_size;
    return static_cast<double>(peak - base - record_bytes) / reply_size;
  };
  double record_x = 0, first = 0, steady = 0;
  for (auto _ : state) {
    first = call(record_x);
    steady = call(record_x);
  }
  state.counters["reply_MB"] = reply_size / 1e6;
  state.counters["library_peak_x"] = steady;
  state.counters["first_call_x"] = first;
  state.counters["record_x"] = record_x;
  state.counters["refused"] = refused ? 1 : 0;
}

// ---- File transfers: the library's data connection against a raw socket copy ----

bench::FilePort& Files() {
  static bench::FilePort port;
  return port;
}

const std::string kUploadKey = "UPLOAD0000000000";
const std::string kDownloadKey = "DOWNLOAD00000000";

// The initiation replies for files of `size` bytes, and the file port set to move that many.
void OfferTransfers(std::uint64_t size) {
  Files().size = size;
  const std::string port = " port=" + std::to_string(Files().port());
  g_ft_upload_reply = "clientftfid=1 serverftfid=1 ftkey=" + kUploadKey + port + " seekpos=0\n\r" + kOk;
  g_ft_download_reply =
      "clientftfid=1 serverftfid=1 ftkey=" + kDownloadKey + port + " size=" + std::to_string(size) + "\n\r" + kOk;
}

// The source of every upload: what a read function copies from.
const char* SourceBytes() {
  static const std::unique_ptr<char[]> bytes = [] {
    auto b = std::make_unique<char[]>(bench::FilePort::kChunk);
    std::fill_n(b.get(), bench::FilePort::kChunk, 'y');
    return b;
  }();
  return bytes.get();
}

void LibTransfer(TVelmoranTS3& c, bool upload, std::uint64_t size) {
  if (upload) {
    c.FtUpload(
        1, "", "/bench",
        [](std::int64_t, char* buffer, std::size_t n) {
          std::memcpy(buffer, SourceBytes(), std::min(n, bench::FilePort::kChunk));
          return std::min(n, bench::FilePort::kChunk);
        },
        static_cast<std::int64_t>(size));
  } else {
    c.FtDownload(1, "", "/bench", [](std::int64_t, std::string_view bytes) { benchmark::DoNotOptimize(bytes.data()); });
  }
}

// The floor: connect, the key, then send or receive the bytes in pieces of the same size and
// wait for the close, nothing else. Going up, each piece is first copied from its source into the
// buffer that is sent, as a program sending a file reads it into one, and as the library's
// reader callback above does.
void RawTransfer(bool upload, std::uint64_t size) {
  const int fd = velmoran::sim::ConnectLoopback(Files().port(), /*no_delay=*/false);
  if (fd < 0) std::abort();
  const std::string& key = upload ? kUploadKey : kDownloadKey;
  if (::send(fd, key.data(), key.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(key.size())) std::abort();
  static char buffer[bench::FilePort::kChunk];
  for (std::uint64_t moved = 0; moved < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - moved));
    if (upload) std::memcpy(buffer, SourceBytes(), want);
    const ssize_t n = upload ? ::send(fd, buffer, want, MSG_NOSIGNAL) : ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) std::abort();
    moved += static_cast<std::uint64_t>(n);
  }
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
}

// Library and raw copy take turns in blocks of 32 MiB, short enough that both sides of a block
// meet the same load on a shared machine; the median of the blocks' rate ratios is reported.
void BM_FtTransfer(benchmark::State& state, bool upload) {
  constexpr std::uint64_t kBlock = std::uint64_t{32} << 20;
  constexpr int kBlocks = 41;
  OfferTransfers(kBlock);
  TVelmoranTS3 c("127.0.0.1", Server().port(), false);
  std::vector<double> ratios, lib_rate, raw_rate;
  auto seconds = [](auto&& transfer) {
    const auto start = std::chrono::steady_clock::now();
    transfer();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      // Every other block the other way round, so that neither side always goes first.
      double lib = 0, raw = 0;
      if (b % 2 == 0) {
        lib = seconds([&] { LibTransfer(c, upload, kBlock); });
        raw = seconds([&] { RawTransfer(upload, kBlock); });
      } else {
        raw = seconds([&] { RawTransfer(upload, kBlock); });
        lib = seconds([&] { LibTransfer(c, upload, kBlock); });
      }
      ratios.push_back(raw / lib);
      lib_rate.push_back(static_cast<double>(kBlock) / lib / 1e6);
      raw_rate.push_back(static_cast<double>(kBlock) / raw / 1e6);
    }
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["rate_ratio"] = median(ratios);
  state.counters["lib_MBps"] = median(lib_rate);
  state.counters["raw_MBps"] = median(raw_rate);
}

// Peak heap above the start while a file of `size` bytes goes up and comes down again.
double TransferPeakHeap(TVelmoranTS3& c, std::uint64_t size) {
  OfferTransfers(size);
  const std::size_t base = g_heap_now.load();
  g_heap_peak = base;
  LibTransfer(c, true, size);
  LibTransfer(c, false, size);
  return static_cast<double>(g_heap_peak.load() - base);
}

void BM_FtPeakHeap(benchmark::State& state) {
  TVelmoranTS3 c("127.0.0.1", Server().port(), false);
  TransferPeakHeap(c, 1 << 20);  // the first transfer's one-time allocations stay out of the figures
  double small = 0, large = 0;
  for (auto _ : state) {
    small = TransferPeakHeap(c, std::uint64_t{64} << 20);
    large = TransferPeakHeap(c, std::uint64_t{1} << 30);
  }
  state.counters["peak_64MiB_KB"] = small / 1024;
  state.counters["peak_1GiB_KB"] = large / 1024;
}

// ---- The log holds exactly the exchange, masked ----

bool g_log_exact = false;
void CheckLogContent() {
  g_large_reply = BuildReply(2000, ClientRow);
  g_large_reply.insert(g_large_reply.find(' '), " client_login_password=secret pw_clear=hunter2");
  const std::string path = velmoran::detail::ExecutableDirectory() + "VelmoranTS3.log";
  {
    TVelmoranTS3 c("127.0.0.1", Server().port(), true);
    c.SendCommand("clientlist -uid", true, true);
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::string expected = "clientlist -uid\n\r";
  velmoran::detail::AppendMasked(expected, g_large_reply);
  g_log_exact = got.str() == expected && got.str().find("hunter2") == std::string::npos &&
                got.str().find("secret") == std::string::npos;
  std::filesystem::remove(path);
}

// ---- Collecting results for the table ----

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the median stands for the benchmark; without, its one run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
      if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
      Result& r = results[median ? run.run_name.str() : run.benchmark_name()];
      r.seconds_per_iteration = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) r.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Result {
    double seconds_per_iteration = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Result> results;
};

void PrintTable(Collector& c) {
  auto time = [&](const std::string& name) {
    return c.results.count(name) ? c.results[name].seconds_per_iteration : 0.0;
  };
  auto counter = [&](const std::string& name, const std::string& key) {
    return c.results.count(name) ? c.results[name].counters[key] : 0.0;
  };
  struct Line {
    std::string measure;
    double value;
    std::string target;
    bool met;
  };
  std::vector<Line> lines;
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  auto rate = [&](const std::string& name) { return counter(name, "items_per_second"); };
  for (const char* command : {"Version", "WhoAmI"}) {
    const std::string name = std::string("BM_RoundTrip") + command + "/iterations:1/repeats:1";
    const double value = counter(name, "rate_ratio");
    char measure[200];
    std::snprintf(measure, sizeof measure, "Round trip, %s: library rate / raw socket rate (median block: %.1f / %.1f us)",
                  command, counter(name, "lib_us"), counter(name, "raw_us"));
    const bool version = std::string_view(command) == "Version";
    lines.push_back({measure, value, version ? ">= 0.95" : "", !version || value >= 0.95});
  }
  const double threads = ratio(rate("BM_SharedCalls/2/manual_time"), rate("BM_SharedCalls/1/manual_time"));
  lines.push_back({"Two threads, one object, whole calls under the callers' lock: rate / one thread's rate",
                   threads, ">= 0.80", threads >= 0.8});
  const double exchanges =
      ratio(rate("BM_SharedExchanges/2/manual_time"), rate("BM_SharedExchanges/1/manual_time"));
  lines.push_back({"Two threads, one object, exchanges kept apart by the object alone (for information)", exchanges,
                   "", true});
  for (const ListCase& list : kLists) {
    const std::string lib = std::string("BM_Lib") + list.name;
    const double small = counter(lib + "/1000/real_time", "ns_per_row");
    const double large = counter(lib + "/100000/real_time", "ns_per_row");
    const double growth = ratio(large, small);
    lines.push_back({std::string(list.name) + ": ns/row at 100,000 rows / at 1,000", growth, "<= 1.20",
                     growth <= 1.2});
    const double vs = ratio(counter(std::string("BM_Ref") + list.name + "/100000/real_time", "ns_per_row"), large);
    const bool clients = std::string_view(list.name) == "ClientList";
    lines.push_back({std::string(list.name) + ": receive and split-into-hash-map time / library time (100,000 rows)",
                     vs, clients ? ">= 2.00" : ">= 1.00", vs >= (clients ? 2.0 : 1.0)});
    const std::string ref = std::string("BM_Ref") + list.name, raw = std::string("BM_Raw") + list.name;
    if (clients) {
      const double fresh = ratio(counter("BM_LibClientListNewRecord/100000/real_time", "ns_per_row"),
                                 counter("BM_LibClientListNewRecord/1000/real_time", "ns_per_row"));
      lines.push_back({"ClientList into a new record every call (for information): ns/row at 100,000 rows / at 1,000",
                       fresh, "", true});
      const double over_raw = ratio(large, counter(raw + "/100000/real_time", "ns_per_row"));
      lines.push_back({"ClientList: library time / time a raw client takes to receive the bytes (100,000 rows)",
                       over_raw, "<= 4.00", over_raw > 0 && over_raw <= 4.0});
    }
    char detail[300];
    std::snprintf(detail, sizeof detail,
                  "%s ns/row: library 1k %.0f, 10k %.0f, 100k %.0f (%.0f MB/s); reference 1k %.0f, 100k %.0f; "
                  "transfer alone 1k %.0f, 100k %.0f",
                  list.name, small, counter(lib + "/10000/real_time", "ns_per_row"), large,
                  counter(lib + "/100000/real_time", "bytes_per_second") / 1e6,
                  counter(ref + "/1000/real_time", "ns_per_row"), counter(ref + "/100000/real_time", "ns_per_row"),
                  counter(raw + "/1000/real_time", "ns_per_row"), counter(raw + "/100000/real_time", "ns_per_row"));
    lines.push_back({detail, 0, "", true});
  }
  {
    const std::string fresh = "BM_Fresh/iterations:1";
    const double cold = counter(fresh, "cold_x"), warm = counter(fresh, "warm_x"), pages = counter(fresh, "pages_x");
    lines.push_back({"ClientList, 100,000 rows, new record, a connection's first call: library time / hash-map peer time",
                     cold, "<= 0.50", cold > 0 && cold <= 0.5});
    lines.push_back({"The same in the steady state (warm): library time / hash-map peer time", warm, "<= 0.50",
                     warm > 0 && warm <= 0.5});
    lines.push_back({"The same, first call: fresh pages (minor faults) of the library / of the peer", pages, "<= 1.20",
                     pages > 0 && pages <= 1.2});
  }
  for (const auto& [name, what, target] :
       {std::tuple{"BM_PeakHeap/0/iterations:1", "a 20,000-row ClientList", 1.5},
        std::tuple{"BM_PeakHeap/1/iterations:1", "a ClientList reply of nothing but \"|\"", 3.0}}) {
    const double library = counter(name, "library_peak_x");
    char measure[300], limit[16];
    std::snprintf(measure, sizeof measure,
                  "Peak heap of the library (the call's peak less the record it fills) / reply size, %s (%.1f MB; "
                  "record %.1fx, first call %.2fx%s)",
                  what, counter(name, "reply_MB"), counter(name, "record_x"), counter(name, "first_call_x"),
                  counter(name, "refused") > 0 ? "; refused: its rows would outgrow the row budget" : "");
    std::snprintf(limit, sizeof limit, "<= %.2f", target);
    lines.push_back({measure, library, limit, library > 0 && library <= target});
  }
  const double log =
      ratio(time("BM_LibClientListLogOff/10000/real_time"), time("BM_LibClientListLogOn/10000/real_time"));
  lines.push_back({"Traffic log on: rate / rate with the log off (10,000 rows)", log, ">= 0.70", log >= 0.7});
  lines.push_back({"Traffic log holds exactly the exchange, credentials masked", g_log_exact ? 1.0 : 0.0, "yes",
                   g_log_exact});
  {
  const std::string ssh_trip = "BM_SshRoundTripVersion/iterations:1/repeats:1";
  if (c.results.count(ssh_trip) && counter(ssh_trip, "ssh_us") > 0) {
    char measure[200];
    std::snprintf(measure, sizeof measure,
                  "Round trip over SSH, Version: rate / plain port rate (median block: %.1f / %.1f us)",
                  counter(ssh_trip, "ssh_us"), counter(ssh_trip, "plain_us"));
    lines.push_back({measure, counter(ssh_trip, "rate_ratio"), "", true});
    const double list = ratio(time("BM_LibClientList/10000/real_time"), time("BM_SshClientList/10000/real_time"));
    char detail[200];
    std::snprintf(detail, sizeof detail, "ClientList over SSH, 10,000 rows: rate / plain port rate (%.0f / %.0f MB/s)",
                  counter("BM_SshClientList/10000/real_time", "bytes_per_second") / 1e6,
                  counter("BM_LibClientList/10000/real_time", "bytes_per_second") / 1e6);
    lines.push_back({detail, list, "", true});
  } else {
    lines.push_back({"SSH rows skipped: no SSH test server (bench/run starts one when run as root)", 0, "", true});
  }

  for (const char* direction : {"Upload", "Download"}) {
    const std::string name = std::string("BM_Ft") + direction + "/iterations:1/repeats:1";
    const double value = counter(name, "rate_ratio");
    char measure[200];
    std::snprintf(measure, sizeof measure,
                  "File %s (32 MiB blocks): library rate / raw socket copy rate (median block: %.0f / %.0f MB/s)",
                  direction, counter(name, "lib_MBps"), counter(name, "raw_MBps"));
    lines.push_back({measure, value, ">= 0.90", value >= 0.9});
  }
  const double ft_small = counter("BM_FtPeakHeap/iterations:1/repeats:1", "peak_64MiB_KB");
  const double ft_large = counter("BM_FtPeakHeap/iterations:1/repeats:1", "peak_1GiB_KB");
  char measure[200];
  std::snprintf(measure, sizeof measure, "Peak heap moving a 1 GiB file up and down, KB (64 MiB file: %.0f KB)",
                ft_small);
  lines.push_back({measure, ft_large, "<= 1024", ft_large > 0 && ft_large <= 1024});
  const double flat = ratio(ft_large, ft_small);
  lines.push_back({"Peak heap of the 1 GiB file / of the 64 MiB file (flat: independent of the size)", flat,
                   "<= 1.05", flat > 0 && flat <= 1.05});
  }
  {
  const std::string burst = "BM_EventBurst/iterations:1/repeats:1";
  const double events = counter(burst, "rate_ratio");
  char measure[300];
  std::snprintf(measure, sizeof measure,
                "Events: burst of 100,000 notifications (%.0f MB), WaitForEvent rate / raw socket line rate "
                "(%.0f / %.0f per s)",
                counter(burst, "burst_MB"), counter(burst, "lib_events_per_s"), counter(burst, "raw_events_per_s"));
  lines.push_back({measure, events, ">= 0.60", events >= 0.6});
  const std::string full = "BM_EventQueueFull/iterations:1/repeats:1";
  const double held = counter(full, "wire_x");
  std::snprintf(measure, sizeof measure, "Events: heap held by a full queue (10,000) / their wire size (%.0f bytes each)",
                counter(full, "bytes_per_event"));
  lines.push_back({measure, held, "<= 2.00", held <= 2.0});
  const std::string waiter = "BM_EventWaiterLatency/iterations:1/repeats:1";
  const double latency = counter(waiter, "rate_ratio");
  std::snprintf(measure, sizeof measure,
                "Events: command rate while another thread waits for events / without (%.1f / %.1f us per command)",
                counter(waiter, "with_us"), counter(waiter, "without_us"));
  lines.push_back({measure, latency, ">= 0.80", latency >= 0.8});
  }

#ifdef VELMORAN_BENCH_ASYNC
  {
  char measure[300];
  const std::string memory = "BM_AsyncMemory/iterations:1";
  std::snprintf(measure, sizeof measure,
                "Async: memory per idle logged-in connection at 1,000, async / blocking object with its waiting "
                "thread (resident growth in /proc/self/statm %.1f / %.1f KiB, the server in another process; heap %.1f / "
                "%.1f KiB)",
                counter(memory, "async_KiB"), counter(memory, "blocking_KiB"), counter(memory, "async_heap_KiB"),
                counter(memory, "blocking_heap_KiB"));
  const double footprint = counter(memory, "ratio");
  lines.push_back({measure, footprint, "<= 0.25", footprint > 0 && footprint <= 0.25});
  for (const int count : {1, 10, 100, 1000}) {
    const std::string name = "BM_AsyncRate/" + std::to_string(count) + "/iterations:1";
    std::snprintf(measure, sizeof measure,
                  "Async: whoami rate of one async thread over %d connections / %d blocking objects on %.0f threads "
                  "(%.0f / %.0f per s; CPU per call: client %.1f / %.1f us, server %.1f / %.1f us)",
                  count, count, counter(name, "threads"), counter(name, "async_per_s"),
                  counter(name, "blocking_per_s"), counter(name, "async_client_us"),
                  counter(name, "blocking_client_us"), counter(name, "async_server_us"),
                  counter(name, "blocking_server_us"));
    const double value = counter(name, "ratio");
    lines.push_back({measure, value, count == 100 ? ">= 1.00" : "", count != 100 || value >= 1.0});
  }
  const std::string pipelined = "BM_AsyncPipelined/iterations:1";
  std::snprintf(measure, sizeof measure,
                "Async: whoami on one connection, 16 in flight / one at a time (%.0f / %.0f per s; client CPU "
                "per call %.1f / %.1f us)",
                counter(pipelined, "pipelined_per_s"), counter(pipelined, "sequential_per_s"),
                counter(pipelined, "pipelined_client_us"), counter(pipelined, "sequential_client_us"));
  const double pipelining = counter(pipelined, "ratio");
  lines.push_back({measure, pipelining, ">= 3.00", pipelining >= 3.0});
  lines.push_back({"Async: CPU per whoami in the connection's core alone, no socket, no loop, in us (for information)",
                   time("BM_AsyncCoreCall/min_time:0.200") * 1e6, "", true});
  const std::string fanout = "BM_AsyncEventFanout/iterations:1";
  std::snprintf(measure, sizeof measure,
                "Async: a chat line to 1,000 registered connections, time until all have it / until one alone has "
                "it (%.0f / %.0f us; first of the 1,000 at %.0f us)",
                counter(fanout, "all_us"), counter(fanout, "alone_us"), counter(fanout, "first_us"));
  const double spread = counter(fanout, "ratio");
  lines.push_back({measure, spread, "<= 2.00", spread > 0 && spread <= 2.0});
  std::snprintf(measure, sizeof measure,
                "Async: the same line to 1,000 plain sockets read with epoll, all / one alone (%.0f / %.0f us; first "
                "at %.0f us): the server's and the kernel's share (for information)",
                counter(fanout, "raw_all_us"), counter(fanout, "raw_alone_us"), counter(fanout, "raw_first_us"));
  lines.push_back({measure, ratio(counter(fanout, "raw_all_us"), counter(fanout, "raw_alone_us")), "", true});
  }
#endif

  std::printf("\n| Measure | Value | Target | Met |\n|---|---|---|---|\n");
  for (const Line& l : lines) {
    if (l.target.empty() && l.value == 0)
      std::printf("| %s | | | |\n", l.measure.c_str());
    else
      std::printf("| %s | %.2f | %s | %s |\n", l.measure.c_str(), l.value, l.target.c_str(),
                  l.target.empty() ? "" : (l.met ? "yes" : "NO"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Server();
  benchmark::RegisterBenchmark("BM_RoundTripVersion", BM_RoundTrip, false)->Iterations(1)->Repetitions(1);
  benchmark::RegisterBenchmark("BM_RoundTripWhoAmI", BM_RoundTrip, true)->Iterations(1)->Repetitions(1);

  benchmark::RegisterBenchmark("BM_SharedCalls", BM_Shared, true)->Arg(1)->Arg(2)->UseManualTime();
  benchmark::RegisterBenchmark("BM_SharedExchanges", BM_Shared, false)->Arg(1)->Arg(2)->UseManualTime();

  for (const ListCase& list : kLists) {
    benchmark::RegisterBenchmark((std::string("BM_Lib") + list.name).c_str(), BM_LibList, &list, false, Record::kKept)
        ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Ref") + list.name).c_str(), BM_RefList, &list)
        ->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Raw") + list.name).c_str(), BM_RawList, &list)
        ->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_LibClientListNewRecord", BM_LibList, &kLists[0], false, Record::kNew)
      ->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Fresh", BM_Fresh)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_PeakHeap", BM_PeakHeap)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LibClientListLogOff", BM_LibList, &kLists[0], false, Record::kKept)
      ->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_LibClientListLogOn", BM_LibList, &kLists[0], true, Record::kKept)
      ->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SshRoundTripVersion", BM_SshRoundTrip)->Iterations(1)->Repetitions(1);
  benchmark::RegisterBenchmark("BM_SshClientList", BM_SshList, &kLists[0])
      ->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

  benchmark::RegisterBenchmark("BM_FtUpload", BM_FtTransfer, true)->Iterations(1)->Repetitions(1);
  benchmark::RegisterBenchmark("BM_FtDownload", BM_FtTransfer, false)->Iterations(1)->Repetitions(1);
  benchmark::RegisterBenchmark("BM_FtPeakHeap", BM_FtPeakHeap)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
  bench::RegisterEventBenchmarks();
#ifdef VELMORAN_BENCH_ASYNC
  bench::RegisterAsyncBenchmarks();
#endif

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  CheckLogContent();
  std::filesystem::remove(velmoran::detail::ExecutableDirectory() + "VelmoranTS3.log");
  PrintTable(collector);
  benchmark::Shutdown();
  return 0;
}
