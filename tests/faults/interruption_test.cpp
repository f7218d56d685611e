// quorvctl cut short from outside, against a paced quorvsim over a real
// pseudo-terminal: a signal during the firmware erase, the firmware
// programming or the EPLD programming, and an output pipe closed early. The
// probe must end as it was or with the firmware marker absent, never in ISP
// mode or with the EPLD half programmed; a non-root user's next open of the
// port must succeed, and the next update must bring the probe up to date.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_state.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

enum class Output {
  kPipe,      // stdout and stderr into one pipe that the test reads
  kFullDisk,  // stdout on /dev/full, stderr on /dev/null
};

// quorvctl running as a child process.
class CtlProcess {
 public:
  explicit CtlProcess(const std::vector<std::string>& args, bool asNobody = false,
                      Output output = Output::kPipe) {
    std::vector<std::string> all{(test::SimulatorPath().parent_path() / "quorvctl").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const bool full = output == Output::kFullDisk;
      dup2(full ? open("/dev/full", O_WRONLY) : out[1], STDOUT_FILENO);
      dup2(full ? open("/dev/null", O_WRONLY) : out[1], STDERR_FILENO);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(125);
      }
      execv(argv[0], argv.data());
      _exit(126);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~CtlProcess() {
    if (pid_ > 0 && Wait(0s) == kRunning) {
      kill(pid_, SIGKILL);
      Wait(5s);
    }
    CloseOutput();
  }
  CtlProcess(const CtlProcess&) = delete;
  CtlProcess& operator=(const CtlProcess&) = delete;

  static constexpr int kRunning = -2;

  // Reads output until `needle` appears; false when the program ended or the time ran out first.
  bool ReadUntil(const std::string& needle, std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (text_.find(needle) == std::string::npos) {
      if (Clock::now() >= deadline || !ReadSome(100)) return false;
    }
    return true;
  }
  void CloseOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  void Signal(int signal) const { kill(pid_, signal); }
  // The exit status, 128 + N for a death by signal N, or kRunning.
  int Wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (out_ >= 0) ReadSome(20);
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        const auto drained = Clock::now() + 1s;  // what it wrote before it ended
        while (out_ >= 0 && Clock::now() < drained) ReadSome(20);
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_;
      }
      if (pid_ < 0) return exit_;
      if (Clock::now() >= deadline) return kRunning;
      if (out_ < 0) std::this_thread::sleep_for(20ms);
    }
  }
  const std::string& text() const { return text_; }

 private:
  bool ReadSome(int waitMs) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      CloseOutput();  // the program closed its end: nothing more will come
      return false;
    }
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int exit_ = kRunning;
  std::string text_;
};

constexpr auto kRunLimit = 90s;  // a paced update takes about 25 s; room for a loaded machine

// The state of a probe that the non-paced simulator and quorvctl brought up to date.
SimState UpdatedState(const test::TempDir& dir) {
  const auto file = dir.path() / "updated.json";
  {
    test::SimProcess sim({"--listen-speed", "115200", "--state", file.string()});
    EXPECT_TRUE(sim.ok()) << sim.error();
    CtlProcess ctl({"-p", sim.devicePath(), "update"});
    EXPECT_EQ(ctl.Wait(kRunLimit), 0) << ctl.text();
  }
  SimState state;
  EXPECT_EQ(LoadSimState(file, state), "");
  EXPECT_EQ(state.LogicWord(), 7105);
  EXPECT_NE(state.FirmwareWord(), 0);
  return state;
}

enum class Phase { kFirmwareErase, kFirmwareProgramming, kEpldProgramming };

struct InterruptCase {
  Phase phase;
  int signal;
};

std::string Describe(const InterruptCase& c) {
  const char* phase = c.phase == Phase::kFirmwareErase         ? "FirmwareErase"
                      : c.phase == Phase::kFirmwareProgramming ? "FirmwareProgramming"
                                                               : "EpldProgramming";
  return std::string(phase) + (c.signal == SIGINT ? "_SIGINT" : "_SIGTERM");
}

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << Describe(c); }

std::string CaseName(const testing::TestParamInfo<InterruptCase>& info) {
  return Describe(info.param);
}

class Interruption : public testing::TestWithParam<InterruptCase> {};

// Checks that a non-root user can open the port now: run as nobody when the
// test runs as root (the device made readable for it), else as ourselves.
void ExpectNonRootOpenWorks(const std::string& device) {
  const bool root = geteuid() == 0;
  if (root) chmod(device.c_str(), 0666);
  CtlProcess info({"-p", device, "info"}, root);
  const int exit = info.Wait(30s);
  if (exit == 125 || exit == 126) {
    std::cout << "note: quorvctl cannot run as user nobody here; non-root open not checked\n";
    return;
  }
  EXPECT_EQ(exit, 0) << "a non-root open after the interrupted run failed:\n" << info.text();
}

// The file a simulator's state is loaded from and saved to.
std::filesystem::path WriteState(const test::TempDir& dir, const SimState& state) {
  const auto file = dir.path() / "probe.json";
  EXPECT_EQ(SaveSimState(state, file), "");
  return file;
}

// A real-time simulator that keeps its state in `stateFile`.
std::vector<std::string> PacedSimulator(const std::filesystem::path& stateFile) {
  return {"--pace", "--listen-speed", "115200", "--state", stateFile.string()};
}

// An update on the probe of `stateFile` brings it up to date.
void ExpectTheNextUpdateRecovers(const std::filesystem::path& stateFile) {
  test::SimProcess sim({"--listen-speed", "115200", "--state", stateFile.string()});
  ASSERT_TRUE(sim.ok()) << sim.error();
  CtlProcess recovery({"-p", sim.devicePath(), "update"});
  EXPECT_EQ(recovery.Wait(kRunLimit), 0) << recovery.text();
  EXPECT_NE(recovery.text().find("the probe now reports firmware 1.05, logic 1.05"),
            std::string::npos)
      << recovery.text();
}

TEST_P(Interruption, LeavesTheProbeNoWorseAndTheNextUpdateRecovers) {
  const InterruptCase c = GetParam();
  test::TempDir dir;
  const SimState updated = UpdatedState(dir);
  // Firmware phases start from an empty probe; the EPLD phase from one
  // whose firmware is up to date and whose EPLD is erased.
  SimState before;
  // Off a terminal no percentages are printed: the signal comes a moment
  // after the phase's first line (the paced phases last seconds).
  const char* cue = "Firmware: Erasing Flash ...";
  auto settle = 0ms;
  if (c.phase == Phase::kFirmwareProgramming) {
    cue = "Firmware: Programming Flash ...";
    settle = 300ms;
  }
  if (c.phase == Phase::kEpldProgramming) {
    before.flash = updated.flash;
    cue = "Logic: Programming ...";
    settle = 800ms;
  }
  const auto stateFile = WriteState(dir, before);

  {
    test::SimProcess sim(PacedSimulator(stateFile));
    ASSERT_TRUE(sim.ok()) << sim.error();
    CtlProcess update({"-p", sim.devicePath(), "update"});
    ASSERT_TRUE(update.ReadUntil(cue)) << update.text();
    std::this_thread::sleep_for(settle);
    update.Signal(c.signal);
    EXPECT_EQ(update.Wait(kRunLimit), 128 + c.signal) << update.text();
    if (c.phase == Phase::kEpldProgramming) {
      EXPECT_NE(update.text().find(": stopping: waiting for the EPLD steps in progress to end"),
                std::string::npos)
          << update.text();
    } else {
      EXPECT_NE(update.text().find("firmware update failed: -4009 stopped"), std::string::npos)
          << update.text();
    }
    ExpectNonRootOpenWorks(sim.devicePath());
  }

  SimState after;
  ASSERT_EQ(LoadSimState(stateFile, after), "");
  EXPECT_FALSE(after.epld.isp) << "ISP mode left on";
  if (c.phase == Phase::kEpldProgramming) {
    // The EPLD step ran to its end: programmed and verified, UES included.
    EXPECT_EQ(after.epld, updated.epld);
    EXPECT_EQ(after.flash, before.flash);
  } else {
    EXPECT_EQ(after.FirmwareWord(), 0) << "the marker stands after a stopped firmware run";
    EXPECT_EQ(after.epld, before.epld) << "the EPLD was started after the stop";
  }

  ExpectTheNextUpdateRecovers(stateFile);
}

INSTANTIATE_TEST_SUITE_P(
    SignalsDuringAnUpdate, Interruption,
    testing::Values(InterruptCase{Phase::kFirmwareErase, SIGINT},
                    InterruptCase{Phase::kFirmwareErase, SIGTERM},
                    InterruptCase{Phase::kFirmwareProgramming, SIGINT},
                    InterruptCase{Phase::kFirmwareProgramming, SIGTERM},
                    InterruptCase{Phase::kEpldProgramming, SIGINT},
                    InterruptCase{Phase::kEpldProgramming, SIGTERM}),
    CaseName);

// `quorvctl erase` stopped during its EPLD erase: the EPLD steps end with
// ISP mode left, and the flash is not erased after them.
TEST(EraseCommand, StoppedDuringTheEpldEraseLeavesTheFlashAsBefore) {
  test::TempDir dir;
  const SimState before = UpdatedState(dir);
  const auto stateFile = WriteState(dir, before);
  {
    test::SimProcess sim(PacedSimulator(stateFile));
    ASSERT_TRUE(sim.ok()) << sim.error();
    CtlProcess erase({"-p", sim.devicePath(), "erase", "--yes"});
    ASSERT_TRUE(erase.ReadUntil("Logic: Erasing ...")) << erase.text();
    erase.Signal(SIGHUP);
    EXPECT_EQ(erase.Wait(kRunLimit), 128 + SIGHUP) << erase.text();
    EXPECT_NE(erase.text().find("erasing the flash failed: -4009 stopped"), std::string::npos)
        << erase.text();
    ExpectNonRootOpenWorks(sim.devicePath());
  }
  SimState after;
  ASSERT_EQ(LoadSimState(stateFile, after), "");
  EXPECT_FALSE(after.epld.isp) << "ISP mode left on";
  EXPECT_EQ(after.epld, SimState().epld) << "the EPLD erase was cut";
  EXPECT_EQ(after.flash, before.flash);
  ExpectTheNextUpdateRecovers(stateFile);
}

// A second signal while the first waits for the EPLD: the program ends at
// once, and still leaves the port open to everyone.
TEST(SecondSignal, EndsAtOnceAndGivesUpThePort) {
  test::TempDir dir;
  SimState before;
  before.flash = UpdatedState(dir).flash;  // only the logic is due
  const auto stateFile = WriteState(dir, before);
  test::SimProcess sim(PacedSimulator(stateFile));
  ASSERT_TRUE(sim.ok()) << sim.error();
  CtlProcess update({"-p", sim.devicePath(), "update"});
  ASSERT_TRUE(update.ReadUntil("Logic: Programming ...")) << update.text();
  std::this_thread::sleep_for(800ms);
  update.Signal(SIGINT);
  ASSERT_TRUE(update.ReadUntil(": stopping: ")) << update.text();
  update.Signal(SIGTERM);
  // The EPLD programming alone would take seconds more.
  EXPECT_EQ(update.Wait(3s), 128 + SIGTERM) << update.text();
  EXPECT_NE(update.text().find("second signal: ending at once"), std::string::npos);
  ExpectNonRootOpenWorks(sim.devicePath());
}

// `quorvctl update 2>&1 | head -3`: the reader goes away after the first
// lines, and the update still ends with the image and its marker in flash.
TEST(ClosedOutput, TheUpdateRunsToItsEndAndTheExitStatusSaysOutputWasLost) {
  test::TempDir dir;
  const SimState updated = UpdatedState(dir);
  SimState before;
  before.epld = updated.epld;  // only the firmware is due
  const auto stateFile = WriteState(dir, before);
  {
    test::SimProcess sim(PacedSimulator(stateFile));
    ASSERT_TRUE(sim.ok()) << sim.error();
    CtlProcess update({"-p", sim.devicePath(), "update"});
    ASSERT_TRUE(update.ReadUntil("Firmware: Programming Flash ...")) << update.text();
    update.CloseOutput();
    EXPECT_EQ(update.Wait(kRunLimit), 7) << "7: all went well, but output was lost";
  }
  SimState after;
  ASSERT_EQ(LoadSimState(stateFile, after), "");
  EXPECT_EQ(after.flash, updated.flash);
  EXPECT_EQ(after.FirmwareWord(), updated.FirmwareWord());
}

// A full disk behind stdout: the same, and the result the probe gave still counts.
TEST(ClosedOutput, AFullDiskCountsAsLostOutputOnlyWhenAllElsePassed) {
  const test::SimProcess sim({"--listen-speed", "115200"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const auto run = [](const std::vector<std::string>& args) {
    return CtlProcess(args, false, Output::kFullDisk).Wait(30s);
  };
  EXPECT_EQ(run({"-p", sim.devicePath(), "info"}), 7);
  // A failure of the run's own wins: here a port that does not exist.
  EXPECT_EQ(run({"-p", "/dev/quorv-no-such-port", "info"}), 6);
}

}  // namespace
}  // namespace quorv
