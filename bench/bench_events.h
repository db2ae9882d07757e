// Event benchmarks (bench_events.cpp), registered and read into the table by bench.cpp.
#pragma once

#include <cstddef>

namespace bench {

// Bytes the process holds on the heap now (bench.cpp counts every allocation).
std::size_t HeapNow();

// Registers:
//   BM_EventBurst: 100,000 notifications in one burst, delivered by WaitForEvent, against a raw
//     socket reading the same lines; counters rate_ratio, lib_events_per_s, raw_events_per_s.
//   BM_EventQueueFull: heap held by a full queue; counters events, bytes_per_event, wire_x.
//   BM_EventWaiterLatency: commands from one thread while another waits for events on the
//     same object, against no waiter; counters rate_ratio, with_us, without_us.
void RegisterEventBenchmarks();

}  // namespace bench
