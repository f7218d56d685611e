// quorvctl update of an S-record image against the paced simulator at
// 115200 bit/s, measured against the line's own time for the same exchanges:
// every request and reply frame's time on the wire (ten bits a byte, DLE
// stuffing included) plus the loader's time for each command. The frames are
// taken from quorvctl's own --trace, so retries would be counted as sent.
//
//   cli_update_bench [payload-bytes [record-bytes [faithful|packed]]]
//                    (default 425984 = 416 KiB, 32, faithful)
//
// Prints the figures for the programming phase (from the first program
// command to the marker's reply: measured / line time, "programming ratio"),
// and for the whole quorvctl run (process start, connect and final identify
// included: "ratio") and the span from its first traced frame to the last.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/image_files.h"
#include "link/frame_codec.h"
#include "sim/sim_loader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kSpeed = 115200;
constexpr std::uint8_t kCommandFrameFlag = 0x10;  // header bit of command frames

fs::path ProgramDir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, int stderrFd) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The payload bytes of one trace line ("trace: PORT +12 ms 115200 -> 10 01 72").
bool ParseTrace(const std::string& line, bool& sent, std::vector<std::uint8_t>& payload) {
  if (line.rfind("trace: ", 0) != 0 || line.find(" failed") != std::string::npos) return false;
  const std::size_t ms = line.find(" ms ");
  if (ms == std::string::npos) return false;
  std::size_t at = line.find(" -> ", ms);
  sent = at != std::string::npos;
  if (!sent) at = line.find(" <- ", ms);
  if (at == std::string::npos) return false;
  std::istringstream hex(line.substr(at + 4));
  payload.clear();
  std::string byte;
  while (hex >> byte) payload.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return !payload.empty();
}

// The line's time for a stretch of traced frames.
struct LineTime {
  std::uint64_t frames = 0;
  std::uint64_t wireBytes = 0;
  std::uint64_t commandMs = 0;

  void Add(bool sent, const std::vector<std::uint8_t>& payload) {
    ++frames;
    wireBytes += quorv::EncodeFrame(payload).size();
    if (sent && (payload[0] & kCommandFrameFlag) != 0 && payload.size() > 2) {
      commandMs += quorv::LoaderCommandMs(std::span<const std::uint8_t>(payload).subspan(2));
    }
  }
  double WireMs() const { return static_cast<double>(wireBytes) * 10 * 1000 / kSpeed; }
  double Ms() const { return WireMs() + static_cast<double>(commandMs); }
};

bool IsProgramCommand(const std::vector<std::uint8_t>& payload) {
  return payload.size() > 2 && (payload[0] & kCommandFrameFlag) != 0 &&
         payload[2] == 104;  // program memory
}

// The marker: four bytes at the start of the firmware area.
bool IsMarkerWrite(const std::vector<std::uint8_t>& payload) {
  static const std::uint8_t kMarker[] = {104, 0x01, 0x04, 0x00, 0x00, 0x00, 0x04};
  return IsProgramCommand(payload) && payload.size() == 2 + 7 + 4 &&
         std::equal(std::begin(kMarker), std::end(kMarker), payload.begin() + 2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t payloadBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 416u << 10;
  const std::size_t recordBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 32;
  const bool packed = argc > 3 && std::string(argv[3]) == "packed";
  const fs::path dir = fs::temp_directory_path() / ("cli_update_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  // S3 records from just after the marker word.
  quorv::bench::WriteSRecordPayload(dir / "QVXPQ3FW.105", payloadBytes, recordBytes);

  // The simulator: its first output line is the device.
  int simOut[2];
  if (pipe(simOut) != 0) return 1;
  const pid_t sim = Spawn(
      {(ProgramDir() / "quorvsim").string(), "--pace", "--listen-speed", std::to_string(kSpeed)},
      simOut[1], -1);
  close(simOut[1]);
  std::string device;
  char c;
  while (read(simOut[0], &c, 1) == 1 && c != '\n') device += c;
  if (sim < 0 || device.empty()) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }

  const fs::path tracePath = dir / "trace.txt";
  const int traceFd = open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int nullFd = open("/dev/null", O_WRONLY);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> ctlArgs = {(ProgramDir() / "quorvctl").string(),
                                      "-q",
                                      "--trace",
                                      "-p",
                                      device,
                                      "-s",
                                      std::to_string(kSpeed),
                                      "--images",
                                      dir.string(),
                                      "update"};
  if (packed) ctlArgs.push_back("--packed");
  const pid_t ctl = Spawn(ctlArgs, nullFd, traceFd);
  int status = 0;
  waitpid(ctl, &status, 0);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(traceFd);
  close(nullFd);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "quorvctl failed; trace in %s\n", tracePath.c_str());
    return 1;
  }

  std::ifstream trace(tracePath);
  std::string line;
  std::vector<std::uint8_t> payload;
  LineTime run, programming;
  std::uint64_t programCommands = 0;
  long firstMs = -1, lastMs = 0, programFirstMs = -1, programEndMs = -1;
  bool sent = false, markerSent = false;
  while (std::getline(trace, line)) {
    if (!ParseTrace(line, sent, payload)) continue;
    const std::size_t plus = line.find(" +");
    const long atMs =
        plus == std::string::npos ? 0 : std::strtol(line.c_str() + plus + 2, nullptr, 10);
    if (firstMs < 0) firstMs = atMs;
    lastMs = atMs;
    run.Add(sent, payload);
    // The programming phase: the first program command to the marker's reply.
    if (sent && IsProgramCommand(payload) && programFirstMs < 0) programFirstMs = atMs;
    if (programFirstMs < 0 || programEndMs >= 0) continue;
    programming.Add(sent, payload);
    if (sent && IsProgramCommand(payload) && !IsMarkerWrite(payload)) ++programCommands;
    if (sent && IsMarkerWrite(payload)) markerSent = true;
    if (!sent && markerSent) programEndMs = atMs;
  }
  if (programEndMs < 0) {
    std::fprintf(stderr, "no marker reply in the trace %s\n", tracePath.c_str());
    return 1;
  }
  const double programMs = static_cast<double>(programEndMs - programFirstMs);
  std::printf("mode              %s\n", packed ? "packed" : "faithful");
  std::printf("record bytes      %zu\n", recordBytes);
  std::printf("payload           %zu bytes\n", payloadBytes);
  std::printf("image file        %zu bytes\n",
              static_cast<std::size_t>(fs::file_size(dir / "QVXPQ3FW.105")));
  std::printf("program commands  %llu\n", static_cast<unsigned long long>(programCommands));
  std::printf("programming       %.0f ms\n", programMs);
  std::printf("programming wire  %.1f ms\n", programming.WireMs());
  std::printf("programming loader %llu ms\n",
              static_cast<unsigned long long>(programming.commandMs));
  std::printf("programming line time %.1f ms\n", programming.Ms());
  std::printf("programming ratio %.4f\n", programMs / programming.Ms());
  std::printf("frames            %llu (%llu bytes on the wire, %.1f ms)\n",
              static_cast<unsigned long long>(run.frames),
              static_cast<unsigned long long>(run.wireBytes), run.WireMs());
  std::printf("command time      %llu ms\n", static_cast<unsigned long long>(run.commandMs));
  std::printf("line time         %.1f ms\n", run.Ms());
  std::printf("quorvctl update   %.1f ms\n", wallMs);
  std::printf("ratio             %.4f\n", wallMs / run.Ms());
  // Without process start and the link start-up before the first frame.
  const double spanMs = static_cast<double>(lastMs - firstMs);
  std::printf("first to last frame %.0f ms, ratio %.4f\n", spanMs, spanMs / run.Ms());
  fs::remove_all(dir);
  return 0;
}
