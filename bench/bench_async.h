// Benchmarks of the asynchronous connection (bench_async.cpp), registered and read into the
// table by bench.cpp. Built where velmoran::async and velmoran::sim are (VELMORAN_BENCH_ASYNC).
#pragma once

namespace bench {

// Registers, each against the simulated server and the blocking class in the same run:
//   BM_AsyncMemory: resident memory per idle logged-in connection at 1,000 connections, one
//     io_context thread against blocking objects each with a thread waiting for events;
//     counters async_KiB, blocking_KiB, async_heap_KiB, blocking_heap_KiB, ratio.
//   BM_AsyncRate/N (1, 10, 100, 1000): whoami calls per second of one async thread over N
//     connections against N blocking objects on min(N, 100) threads; counters async_per_s,
//     blocking_per_s, threads, ratio.
//   BM_AsyncPipelined: whoami on one connection, 16 in flight against one at a time;
//     counters pipelined_per_s, sequential_per_s, ratio.
//   BM_AsyncEventFanout: a server chat line reaching 1,000 registered connections against one;
//     counters alone_us, first_us, all_us, ratio.
void RegisterAsyncBenchmarks();

}  // namespace bench
