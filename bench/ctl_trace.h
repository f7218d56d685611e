// Running quorvctl and quorvsim from the benchmarks, and the line's own time
// of the frames a --trace shows: every frame's time on the wire (ten bits a
// byte, DLE stuffing included) plus the loader's time for each command.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorv::bench {

// The folder of the running program, where quorvctl and quorvsim lie.
std::filesystem::path ProgramDir();

// Starts `args` with stdout and stderr on the given descriptors (-1: inherited).
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, int stderrFd);

// The direction, time and payload bytes of one trace line
// ("trace: PORT +12 ms 115200 -> 10 01 72"); false for other lines.
// quorvsim --pace at `speed`, and the device it serves (its first output
// line). pid < 0 when it did not start.
struct PacedSimulator {
  pid_t pid = -1;
  std::string device;
};
PacedSimulator StartPacedSimulator(std::uint32_t speed);
void StopSimulator(const PacedSimulator& sim);

// One quorvctl run with its --trace written to `tracePath` and its standard
// output discarded: its wait status and its wall time.
struct CtlRun {
  int status = -1;
  double wallMs = 0;
  bool Passed() const;
};
CtlRun RunCtl(const std::vector<std::string>& args, const std::filesystem::path& tracePath);

bool ParseTrace(const std::string& line, bool& sent, long& atMs,
                std::vector<std::uint8_t>& payload);

struct LineTime {
  std::uint32_t speed = 115200;
  std::uint64_t frames = 0;
  std::uint64_t wireBytes = 0;
  std::uint64_t commandMs = 0;

  void Add(bool sent, const std::vector<std::uint8_t>& payload);
  double WireMs() const;
  double Ms() const { return WireMs() + static_cast<double>(commandMs); }
};

}  // namespace quorv::bench
