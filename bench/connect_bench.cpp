// Opening the link over a pseudo-terminal to the unpaced simulated loader,
// against the fixed waits that the start-up protocol prescribes:
//  - quick check: the loader already listens at the wanted speed; one sync
//    pair, one 300 ms wait, one ping. Fixed waits: 300 ms.
//  - search: the loader listens at 9600 and 115200 is wanted; the quick check
//    waits 300 ms, then the ping that cannot be answered takes one 100 ms
//    read attempt and the 200 ms reply limit counted from its end, the search
//    waits 300 ms at 9600, and the speed switch waits 300 ms. Fixed waits:
//    1,200 ms.
// The counter "ratio_to_fixed" is the connect time over those waits; the rest
// is the host's and the simulator's own time. "spread_ms" is the slowest
// connect of the run less the fastest: a read attempt that overran the
// reply limit would show as a whole attempt's time here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "link/link_startup.h"
#include "sim/pty_server.h"

namespace quorv {
namespace {

void Connect(benchmark::State& state, std::uint32_t listenSpeed, double fixedMs) {
  double totalMs = 0;
  double fastestMs = 0;
  double slowestMs = 0;
  for (auto _ : state) {
    // A fresh loader each time: a successful negotiation leaves it at 115200.
    SimLoader loader(SimConfig{.listenSpeed = listenSpeed});
    PtyServer server(loader);
    if (!server.Open()) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    std::thread serving([&] { server.Serve(); });
    LoaderLink link;
    const auto start = std::chrono::steady_clock::now();
    const StatusCode status = LinkOpenDevice(link, server.devicePath(), 115200);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    LinkClose(link);
    server.Stop();
    serving.join();
    if (status != kOk || link.speed != 115200) {
      state.SkipWithError("the link did not open at 115200");
      return;
    }
    state.SetIterationTime(ms / 1000);
    totalMs += ms;
    fastestMs = fastestMs == 0 ? ms : std::min(fastestMs, ms);
    slowestMs = std::max(slowestMs, ms);
  }
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  state.counters["connect_ms"] = meanMs;
  state.counters["fixed_wait_ms"] = fixedMs;
  state.counters["ratio_to_fixed"] = meanMs / fixedMs;
  state.counters["spread_ms"] = slowestMs - fastestMs;
}

void BM_ConnectQuickCheck(benchmark::State& state) {
  Connect(state, 115200, 300);
}
void BM_ConnectSearchFrom9600(benchmark::State& state) {
  Connect(state, 9600, 300 + (100 + 200) + 300 + 300);
}

BENCHMARK(BM_ConnectQuickCheck)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectSearchFrom9600)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorv
