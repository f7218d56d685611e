// quorvctl update --only firmware of an S-record image against the paced simulator at
// 115200 bit/s, measured against the line's own time for the same exchanges:
// every request and reply frame's time on the wire (ten bits a byte, DLE
// stuffing included) plus the loader's time for each command. The frames are
// taken from quorvctl's own --trace, so retries would be counted as sent.
//
//   cli_update_bench [payload-bytes [record-bytes [faithful|packed]]]
//                    (default 425984 = 416 KiB, 32, faithful)
//
// Prints the figures for the programming phase (from the first program
// command to the marker's reply: measured / line time, "programming ratio",
// and the time above the line split in two from the trace's times: from each
// request to its reply, the simulator's share with the line time taken off;
// from each reply to the next request, quorvctl's turnaround),
// and for the whole quorvctl run (process start, connect and final identify
// included: "ratio") and the span from its first traced frame to the last.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ctl_trace.h"
#include "bench/image_files.h"

namespace {

namespace fs = std::filesystem;
using quorv::bench::LineTime;
constexpr std::uint32_t kSpeed = 115200;
constexpr std::uint8_t kCommandFrameFlag = 0x10;  // header bit of command frames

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

  const quorv::bench::PacedSimulator sim = quorv::bench::StartPacedSimulator(kSpeed);
  if (sim.pid < 0) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  const fs::path tracePath = dir / "trace.txt";
  std::vector<std::string> ctlArgs = {(quorv::bench::ProgramDir() / "quorvctl").string(),
                                      "-q",
                                      "--trace",
                                      "-p",
                                      sim.device,
                                      "-s",
                                      std::to_string(kSpeed),
                                      "--images",
                                      dir.string(),
                                      "update",
                                      "--only",
                                      "firmware"};
  if (packed) ctlArgs.push_back("--packed");
  const quorv::bench::CtlRun ctl = quorv::bench::RunCtl(ctlArgs, tracePath);
  const double wallMs = ctl.wallMs;
  quorv::bench::StopSimulator(sim);
  if (!ctl.Passed()) {
    std::fprintf(stderr, "quorvctl failed; trace in %s\n", tracePath.c_str());
    return 1;
  }

  std::ifstream trace(tracePath);
  std::string line;
  std::vector<std::uint8_t> payload;
  LineTime run, programming;
  long atMs = 0;
  std::uint64_t programCommands = 0;
  long firstMs = -1, lastMs = 0, programFirstMs = -1, programEndMs = -1;
  long previousMs = -1;
  bool previousSent = false;
  std::uint64_t exchanges = 0;
  double requestToReplyMs = 0, replyToRequestMs = 0;
  bool sent = false, markerSent = false;
  while (std::getline(trace, line)) {
    if (!quorv::bench::ParseTrace(line, sent, atMs, payload)) continue;
    if (firstMs < 0) firstMs = atMs;
    lastMs = atMs;
    run.Add(sent, payload);
    // The programming phase: the first program command to the marker's reply.
    if (sent && IsProgramCommand(payload) && programFirstMs < 0) programFirstMs = atMs;
    if (programFirstMs < 0 || programEndMs >= 0) continue;
    programming.Add(sent, payload);
    if (previousMs >= 0 && previousSent && !sent) {
      ++exchanges;
      requestToReplyMs += static_cast<double>(atMs - previousMs);
    } else if (previousMs >= 0 && !previousSent && sent) {
      replyToRequestMs += static_cast<double>(atMs - previousMs);
    }
    previousMs = atMs;
    previousSent = sent;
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
  if (exchanges > 0) {
    const double n = static_cast<double>(exchanges);
    std::printf("simulator share   %.1f us per exchange above its line time\n",
                (requestToReplyMs - programming.Ms()) * 1000 / n);
    std::printf("quorvctl share    %.1f us per exchange\n", replyToRequestMs * 1000 / n);
  }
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
