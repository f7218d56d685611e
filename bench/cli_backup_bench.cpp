// quorvctl backup of the whole firmware area (768 KiB) against the paced
// simulator at 115200 bit/s, measured against the line's own time for the
// same exchanges (bench/ctl_trace.h) and against the area's bytes alone.
//
//   cli_backup_bench
//
// Prints the reading phase (the first read-memory request to the last
// reply: measured / line time, "reading ratio") and the whole quorvctl run.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "bench/ctl_trace.h"

namespace {

namespace fs = std::filesystem;
using quorv::bench::LineTime;
constexpr std::uint32_t kSpeed = 115200;
constexpr std::uint64_t kAreaBytes = 0x1100000 - 0x1040000;
constexpr std::uint8_t kReadMemory = 101;

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("cli_backup_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  const quorv::bench::PacedSimulator sim = quorv::bench::StartPacedSimulator(kSpeed);
  if (sim.pid < 0) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  const fs::path tracePath = dir / "trace.txt";
  const quorv::bench::CtlRun ctl = quorv::bench::RunCtl(
      {(quorv::bench::ProgramDir() / "quorvctl").string(), "-q", "--trace", "-p", sim.device, "-s",
       std::to_string(kSpeed), "backup", "--firmware", (dir / "backup.srec").string()},
      tracePath);
  const double wallMs = ctl.wallMs;
  quorv::bench::StopSimulator(sim);
  if (!ctl.Passed()) {
    std::fprintf(stderr, "quorvctl failed; trace in %s\n", tracePath.c_str());
    return 1;
  }

  std::ifstream trace(tracePath);
  std::string line;
  std::vector<std::uint8_t> payload;
  LineTime run, reading;
  std::uint64_t reads = 0;
  long atMs = 0, readFirstMs = -1, readLastMs = -1;
  bool sent = false;
  while (std::getline(trace, line)) {
    if (!quorv::bench::ParseTrace(line, sent, atMs, payload)) continue;
    run.Add(sent, payload);
    const bool read = payload.size() > 2 && payload[2] == kReadMemory;
    if (sent && read && readFirstMs < 0) readFirstMs = atMs;
    if (readFirstMs < 0) continue;
    if (sent && !read) break;  // the reading is over
    reading.Add(sent, payload);
    if (sent) ++reads;
    if (!sent) readLastMs = atMs;
  }
  if (readLastMs < 0) {
    std::fprintf(stderr, "no read replies in the trace %s\n", tracePath.c_str());
    return 1;
  }
  const double readMs = static_cast<double>(readLastMs - readFirstMs);
  const double bytesMs = static_cast<double>(kAreaBytes) * 10 * 1000 / kSpeed;
  std::printf("firmware area     %llu bytes\n", static_cast<unsigned long long>(kAreaBytes));
  std::printf("read commands     %llu\n", static_cast<unsigned long long>(reads));
  std::printf("reading           %.0f ms\n", readMs);
  std::printf("reading wire      %.1f ms (%llu bytes in %llu frames)\n", reading.WireMs(),
              static_cast<unsigned long long>(reading.wireBytes),
              static_cast<unsigned long long>(reading.frames));
  std::printf("reading loader    %llu ms\n", static_cast<unsigned long long>(reading.commandMs));
  std::printf("reading line time %.1f ms\n", reading.Ms());
  std::printf("reading ratio     %.4f\n", readMs / reading.Ms());
  std::printf("area bytes alone  %.1f ms\n", bytesMs);
  std::printf("quorvctl backup   %.1f ms (ratio to the line time of all frames %.4f)\n", wallMs,
              wallMs / run.Ms());
  fs::remove_all(dir);
  return 0;
}
