// Runs one image operation in a process of its own, so that the benchmark can
// read the peak memory of exactly that operation:
//   image_memory_probe check FILE     read and check every record
//   image_memory_probe program FILE   program it into the simulated probe
// Exits with 0 when the operation succeeded, having printed its peak memory.
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/flash_programming.h"
#include "link/link_startup.h"
#include "sim/sim_device.h"
#include "ui/step_texts.h"

namespace {

class QuietUi final : public quorv::UiServices {
 public:
  void SetStatusText(const std::string&) override {}
  quorv::MsgAnswer ShowMessage(const std::string&, const std::string&, quorv::MsgButtons,
                               quorv::MsgIcon) override {
    return quorv::MsgAnswer::kOkPressed;
  }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
};

int Program(const char* file) {
  quorv::VirtualClock clock;
  quorv::SimLoader loader;
  quorv::SimDevice device(loader, clock);
  device.countWireTime = false;
  quorv::LoaderLink link;
  link.clock = &clock;
  link.opener = device.Opener();
  if (quorv::LinkOpenDevice(link, "sim", 115200) != quorv::kOk) return 2;
  QuietUi ui;
  quorv::ProgressMemory progress;
  quorv::StepTexts texts(ui, progress);
  quorv::StatusCode code = quorv::ProgramFirmwareFile(link, texts, file);
  quorv::LinkClose(link);
  return code == quorv::kOk ? 0 : 1;
}

// The peak resident set of this program's own image, in KiB. The process's
// rusage figure would not do: a child started with vfork semantics (as
// posix_spawn and popen start it) carries its parent's peak across the exec.
long PeakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

// Prints "peak_kib N" after a successful operation.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: image_memory_probe check|program FILE\n");
    return 2;
  }
  int result = 2;
  if (std::strcmp(argv[1], "check") == 0) {
    result = quorv::CheckFirmwareImage(argv[2]) == quorv::kOk ? 0 : 1;
  } else if (std::strcmp(argv[1], "program") == 0) {
    result = Program(argv[2]);
  }
  if (result == 0) std::printf("peak_kib %ld\n", PeakKiB());
  return result;
}
