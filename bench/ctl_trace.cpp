/*
 * Starts quorvsim and quorvctl as child processes for the benchmarks and turns quorvctl's trace
 * lines into the serial line's own time. StartPacedSimulator takes the device path from the
 * simulator's first output line. RunCtl writes a run's stderr, where the trace appears, to a file
 * and times the run. ParseTrace gets the direction, time and payload from each line, and LineTime
 * adds up frames, encoded wire bytes and loader command time.
 */
#include "bench/ctl_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <span>
#include <sstream>

#include "link/frame_codec.h"
#include "sim/sim_loader.h"

extern char** environ;

namespace quorv::bench {
namespace {

constexpr std::uint8_t kCommandFrameFlag = 0x10;  // header bit of command frames

}  // namespace

std::filesystem::path ProgramDir() {
  // Reads the /proc link, so this works only on Linux.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, int stderrFd) {
  // posix_spawn needs mutable char pointers, so the strings are copied into storage that outlives
  // the call.
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  pid_t pid = -1;
  // argv[0] is used as a path with no PATH search; a failed spawn returns -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

PacedSimulator StartPacedSimulator(std::uint32_t speed) {
  PacedSimulator sim;
  int out[2];
  if (pipe(out) != 0) return sim;
  sim.pid = Spawn(
      {(ProgramDir() / "quorvsim").string(), "--pace", "--listen-speed", std::to_string(speed)},
      out[1], -1);
  // The parent closes its write end so the read sees end of file if the simulator exits without a
  // newline.
  close(out[1]);
  char c;
  while (sim.pid >= 0 && read(out[0], &c, 1) == 1 && c != '\n') sim.device += c;
  close(out[0]);
  // With no device line, the simulator is stopped and marked as not started.
  if (sim.device.empty()) {
    StopSimulator(sim);
    sim.pid = -1;
  }
  return sim;
}

void StopSimulator(const PacedSimulator& sim) {
  if (sim.pid < 0) return;
  kill(sim.pid, SIGTERM);
  waitpid(sim.pid, nullptr, 0);
}

bool CtlRun::Passed() const {
  // Only a normal exit with status 0 passes; a process killed by a signal fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CtlRun RunCtl(const std::vector<std::string>& args, const std::filesystem::path& tracePath) {
  CtlRun run;
  const int traceFd = open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int nullFd = open("/dev/null", O_WRONLY);
  const auto start = std::chrono::steady_clock::now();
  // stdout goes to /dev/null and stderr goes to the trace file; the wall time includes the spawn
  // and the wait.
  const pid_t ctl = Spawn(args, nullFd, traceFd);
  if (ctl >= 0) waitpid(ctl, &run.status, 0);
  run.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(traceFd);
  close(nullFd);
  return run;
}

bool ParseTrace(const std::string& line, bool& sent, long& atMs,
                std::vector<std::uint8_t>& payload) {
  if (line.rfind("trace: ", 0) != 0 || line.find(" failed") != std::string::npos) return false;
  const std::size_t ms = line.find(" ms ");
  if (ms == std::string::npos) return false;
  // Only arrows after " ms " count: "->" marks a sent frame and "<-" a received one.
  std::size_t at = line.find(" -> ", ms);
  sent = at != std::string::npos;
  if (!sent) at = line.find(" <- ", ms);
  if (at == std::string::npos) return false;
  const std::size_t plus = line.find(" +");
  // The number after the first " +" is the time, so "+12 ms" gives 12; a line without one gives 0.
  atMs = plus == std::string::npos ? 0 : std::strtol(line.c_str() + plus + 2, nullptr, 10);
  std::istringstream hex(line.substr(at + 4));
  payload.clear();
  std::string byte;
  while (hex >> byte) payload.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return !payload.empty();
}

void LineTime::Add(bool sent, const std::vector<std::uint8_t>& payload) {
  ++frames;
  // Bytes are counted after encoding, so stuffing is included.
  wireBytes += EncodeFrame(payload).size();
  // Loader time is added only for sent command frames, whose command starts at offset 2.
  if (sent && (payload[0] & kCommandFrameFlag) != 0 && payload.size() > 2) {
    commandMs += LoaderCommandMs(std::span<const std::uint8_t>(payload).subspan(2));
  }
}

double LineTime::WireMs() const {
  // Ten bits per byte: 11520 wire bytes at 115200 take 1000 ms.
  return static_cast<double>(wireBytes) * 10 * 1000 / speed;
}

}  // namespace quorv::bench
