// quorvctl backup of the whole firmware area (768 KiB) against the paced
// simulator at 115200 bit/s, then restore from that backup, each measured
// against the line's own time for the same exchanges (bench/ctl_trace.h).
//
//   cli_backup_bench
//
// Backup: the reading phase (the first read-memory request to the last
// reply: measured / line time, "reading ratio") and the whole quorvctl run.
// Restore: from the first erase request to the last reply before the final
// identify, the erase, the programming and the read-back of the whole area
// ("restore ratio").
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "bench/ctl_trace.h"

namespace {

namespace fs = std::filesystem;
using quorv::bench::LineTime;
constexpr std::uint32_t kSpeed = 115200;
constexpr std::uint64_t kAreaBytes = 0x1100000 - 0x1040000;
constexpr std::uint8_t kIdentify = 100;
constexpr std::uint8_t kReadMemory = 101;
constexpr std::uint8_t kEraseSector = 103;

// One phase of a trace: from the first request with `first` as its command
// to the last reply before a request with `after` (or the trace's end).
struct Phase {
  LineTime line;
  std::uint64_t requests = 0;
  long firstMs = -1;
  long lastMs = -1;
  double Ms() const { return static_cast<double>(lastMs - firstMs); }
};

Phase MeasurePhase(const fs::path& tracePath, std::uint8_t first, std::uint8_t after,
                   LineTime* whole = nullptr) {
  std::ifstream trace(tracePath);
  std::string line;
  std::vector<std::uint8_t> payload;
  Phase phase;
  long atMs = 0;
  bool sent = false;
  bool over = false;
  while (std::getline(trace, line)) {
    if (!quorv::bench::ParseTrace(line, sent, atMs, payload)) continue;
    if (whole != nullptr) whole->Add(sent, payload);
    const std::uint8_t command = payload.size() > 2 ? payload[2] : 0;
    if (over) continue;
    if (sent && command == first && phase.firstMs < 0) phase.firstMs = atMs;
    if (phase.firstMs < 0) continue;
    if (sent && command == after) {
      over = true;
      continue;
    }
    phase.line.Add(sent, payload);
    if (sent) ++phase.requests;
    if (!sent) phase.lastMs = atMs;
  }
  return phase;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("cli_backup_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  const quorv::bench::PacedSimulator sim = quorv::bench::StartPacedSimulator(kSpeed);
  if (sim.pid < 0) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  const std::string ctlPath = (quorv::bench::ProgramDir() / "quorvctl").string();
  const std::string backupFile = (dir / "backup.srec").string();
  // A probe with the sample firmware, so that the restore has records to write.
  const quorv::bench::CtlRun update = quorv::bench::RunCtl(
      {ctlPath, "-q", "-p", sim.device, "-s", std::to_string(kSpeed), "--images",
       quorv::bench::ProgramDir().string(), "update", "--only", "firmware"},
      dir / "update-trace.txt");
  const fs::path tracePath = dir / "trace.txt";
  const quorv::bench::CtlRun ctl =
      quorv::bench::RunCtl({ctlPath, "-q", "--trace", "-p", sim.device, "-s",
                            std::to_string(kSpeed), "backup", "--firmware", backupFile},
                           tracePath);
  const fs::path restoreTrace = dir / "restore-trace.txt";
  const quorv::bench::CtlRun restore =
      ctl.Passed()
          ? quorv::bench::RunCtl({ctlPath, "-q", "--trace", "-p", sim.device, "-s",
                                  std::to_string(kSpeed), "restore", "--firmware", backupFile},
                                 restoreTrace)
          : quorv::bench::CtlRun{};
  quorv::bench::StopSimulator(sim);
  if (!update.Passed() || !ctl.Passed() || !restore.Passed()) {
    std::fprintf(stderr, "quorvctl failed; traces in %s\n", dir.c_str());
    return 1;
  }

  LineTime run;
  const Phase reading = MeasurePhase(tracePath, kReadMemory, 0xFF, &run);
  if (reading.lastMs < 0) {
    std::fprintf(stderr, "no read replies in the trace %s\n", tracePath.c_str());
    return 1;
  }
  const double bytesMs = static_cast<double>(kAreaBytes) * 10 * 1000 / kSpeed;
  std::printf("firmware area     %llu bytes\n", static_cast<unsigned long long>(kAreaBytes));
  std::printf("read commands     %llu\n", static_cast<unsigned long long>(reading.requests));
  std::printf("reading           %.0f ms\n", reading.Ms());
  std::printf("reading wire      %.1f ms (%llu bytes in %llu frames)\n", reading.line.WireMs(),
              static_cast<unsigned long long>(reading.line.wireBytes),
              static_cast<unsigned long long>(reading.line.frames));
  std::printf("reading loader    %llu ms\n",
              static_cast<unsigned long long>(reading.line.commandMs));
  std::printf("reading line time %.1f ms\n", reading.line.Ms());
  std::printf("reading ratio     %.4f\n", reading.Ms() / reading.line.Ms());
  std::printf("area bytes alone  %.1f ms\n", bytesMs);
  std::printf("quorvctl backup   %.1f ms (ratio to the line time of all frames %.4f)\n", ctl.wallMs,
              ctl.wallMs / run.Ms());

  const Phase restoring = MeasurePhase(restoreTrace, kEraseSector, kIdentify);
  if (restoring.lastMs < 0) {
    std::fprintf(stderr, "no restore in the trace %s\n", restoreTrace.c_str());
    return 1;
  }
  std::printf("restore requests  %llu\n", static_cast<unsigned long long>(restoring.requests));
  std::printf("restoring         %.0f ms\n", restoring.Ms());
  std::printf("restore line time %.1f ms\n", restoring.line.Ms());
  std::printf("restore loader    %llu ms\n",
              static_cast<unsigned long long>(restoring.line.commandMs));
  std::printf("restore ratio     %.4f\n", restoring.Ms() / restoring.line.Ms());
  std::printf("quorvctl restore  %.1f ms\n", restore.wallMs);
  fs::remove_all(dir);
  return 0;
}
