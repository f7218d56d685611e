// One 16-byte program-memory exchange round trip over a pseudo-terminal: the
// host's real serial backend, link and command layers on one side, the
// unpaced simulated loader in a thread on the other. The figure that matters
// is the host plus simulator time per exchange against the time the same
// exchange takes on the wire at 115200 bit/s (43 bytes, about 3.7 ms), and
// the host's own CPU time per exchange (its thread's time, kernel included).
//
// System calls per exchange are counted from outside: the timed loop is
// bracketed by access() calls on paths that do not exist, which strace shows
// ("quorv-exchange-loop-start", then "quorv-exchange-loop-end/N" with N the
// exchanges in between); bench/perf_report.sh counts the host thread's calls
// between them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "link/link_startup.h"
#include "loader/commands.h"
#include "sim/pty_server.h"

namespace quorv {
namespace {

// The request frame (25 payload bytes + 5) and the reply frame (8 + 5) when
// neither holds a DLE.
constexpr double kExchangeWireBytes = 30 + 13;
constexpr double kWireMs = kExchangeWireBytes * 10 * 1000 / 115200;

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The thread's time in the kernel so far, as the scheduler accounts it
// (sampled, so only its share over many exchanges means anything).
double ThreadKernelMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) * 1000 +
         static_cast<double>(usage.ru_stime.tv_usec) / 1000;
}

void BM_ProgramMemoryExchange(benchmark::State& state) {
  SimLoader loader(SimConfig{.listenSpeed = 115200});
  PtyServer server(loader);
  if (!server.Open()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::thread serving([&] { server.Serve(); });

  LoaderLink link;
  if (LinkOpenDevice(link, server.devicePath(), 115200) != kOk) {
    state.SkipWithError("the link did not open");
  } else {
    // No byte 0x10 anywhere, so the frames have their nominal length.
    std::uint8_t data[16];
    for (int i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(0x20 + i);
    double totalMs = 0;
    access("/nonexistent/quorv-exchange-loop-start", F_OK);
    const double cpuStart = ThreadCpuMs();
    const double kernelStart = ThreadKernelMs();
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const StatusCode status = LoaderProgramMemory(link, 0x10C0100, 16, data);
      totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
      if (status != kOk) {
        state.SkipWithError("the exchange failed");
        break;
      }
    }
    const double cpuMs = ThreadCpuMs() - cpuStart;
    const double kernelMs = ThreadKernelMs() - kernelStart;
    access(("/nonexistent/quorv-exchange-loop-end/" + std::to_string(state.iterations())).c_str(),
           F_OK);
    const double perExchangeMs = totalMs / static_cast<double>(state.iterations());
    state.counters["host_cpu_us"] = cpuMs * 1000 / static_cast<double>(state.iterations());
    state.counters["host_kernel_share"] = cpuMs > 0 ? kernelMs / cpuMs : 0;
    state.counters["exchange_us"] = perExchangeMs * 1000;
    state.counters["wire_us"] = kWireMs * 1000;
    state.counters["ratio_to_wire"] = perExchangeMs / kWireMs;
  }
  LinkClose(link);
  server.Stop();
  serving.join();
}
BENCHMARK(BM_ProgramMemoryExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorv
