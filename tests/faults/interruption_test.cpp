// quorvctl cut short from outside, against a paced quorvsim over a real
// pseudo-terminal: a signal during the firmware erase, the firmware
// programming or the EPLD programming (also of a `watch update`), and an
// output pipe closed early. The probe must end as it was or with the
// firmware marker absent, never in ISP mode or with the EPLD half
// programmed; a non-root user's next open of the port must succeed, and the
// next update must bring the probe up to date.
//
// "During a phase" is a state, not a time: the simulator holds the reply
// that would end the host's wait in that phase (--hold), the test signals
// while it is held and then lets it go, so a slow machine changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_state.h"
#include "tests/support/ctl_process.h"
#include "tests/support/reply_hold_file.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using namespace std::chrono_literals;

using test::CtlProcess;
using test::Output;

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
  bool watch = false;  // `watch update` on a port that appears, instead of `update`
};

std::string Describe(const InterruptCase& c) {
  const char* phase = c.phase == Phase::kFirmwareErase         ? "FirmwareErase"
                      : c.phase == Phase::kFirmwareProgramming ? "FirmwareProgramming"
                                                               : "EpldProgramming";
  return std::string(phase) + (c.signal == SIGINT ? "_SIGINT" : "_SIGTERM") +
         (c.watch ? "_Watch" : "");
}

void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << Describe(c);
}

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
  // The signal comes while the reply to the phase's first command is held.
  const char* held = "erase:1";
  if (c.phase == Phase::kFirmwareProgramming) held = "program:1";
  if (c.phase == Phase::kEpldProgramming) {
    before.flash = updated.flash;
    held = "program-row:1";
  }
  const auto stateFile = WriteState(dir, before);

  {
    // A watch sees the probe's port appear in its folder.
    test::ReplyHoldFile hold(dir.path() / "held");
    std::vector<std::string> simArgs = PacedSimulator(stateFile);
    const auto holdOptions = hold.Options({held});
    simArgs.insert(simArgs.end(), holdOptions.begin(), holdOptions.end());
    std::vector<std::string> ctlArgs{"-p", "", "update"};
    if (c.watch) {
      simArgs.insert(simArgs.end(), {"--link", (dir.path() / "ttyQ0").string()});
      ctlArgs = {"-p", (dir.path() / "ttyQ*").string(), "watch", "update"};
    }
    test::SimProcess sim(simArgs);
    ASSERT_TRUE(sim.ok()) << sim.error();
    if (!c.watch) ctlArgs[1] = sim.devicePath();
    CtlProcess update(ctlArgs);
    ASSERT_TRUE(hold.WaitHeld(held)) << update.text();
    update.Signal(c.signal);
    hold.Release();
    EXPECT_EQ(update.Wait(kRunLimit), 128 + c.signal) << update.text();
    if (c.watch) {
      EXPECT_NE(update.text().find("watch ended: 1 probe, "), std::string::npos) << update.text();
    }
    if (c.phase == Phase::kEpldProgramming) {
      EXPECT_NE(update.text().find(": stopping: waiting for the EPLD steps in progress to end"),
                std::string::npos)
          << update.text();
    } else {
      EXPECT_NE(update.text().find("firmware update failed: stopped on request before the step "
                                   "could finish (-4009 stopped)"),
                std::string::npos)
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

INSTANTIATE_TEST_SUITE_P(SignalsDuringAnUpdate, Interruption,
                         testing::Values(InterruptCase{Phase::kFirmwareErase, SIGINT},
                                         InterruptCase{Phase::kFirmwareErase, SIGTERM},
                                         InterruptCase{Phase::kFirmwareProgramming, SIGINT},
                                         InterruptCase{Phase::kFirmwareProgramming, SIGTERM},
                                         InterruptCase{Phase::kEpldProgramming, SIGINT},
                                         InterruptCase{Phase::kEpldProgramming, SIGTERM},
                                         InterruptCase{Phase::kFirmwareProgramming, SIGINT, true},
                                         InterruptCase{Phase::kEpldProgramming, SIGINT, true}),
                         CaseName);

// `quorvctl erase` stopped during its EPLD erase: the EPLD steps end with
// ISP mode left, and the flash is not erased after them.
TEST(EraseCommand, StoppedDuringTheEpldEraseLeavesTheFlashAsBefore) {
  test::TempDir dir;
  const SimState before = UpdatedState(dir);
  const auto stateFile = WriteState(dir, before);
  {
    test::ReplyHoldFile hold(dir.path() / "held");
    std::vector<std::string> simArgs = PacedSimulator(stateFile);
    const auto holdOptions = hold.Options({"erase-epld"});
    simArgs.insert(simArgs.end(), holdOptions.begin(), holdOptions.end());
    test::SimProcess sim(simArgs);
    ASSERT_TRUE(sim.ok()) << sim.error();
    CtlProcess erase({"-p", sim.devicePath(), "erase", "--yes"});
    ASSERT_TRUE(hold.WaitHeld("erase-epld")) << erase.text();
    erase.Signal(SIGHUP);
    hold.Release();
    EXPECT_EQ(erase.Wait(kRunLimit), 128 + SIGHUP) << erase.text();
    EXPECT_NE(erase.text().find("erasing the flash failed: stopped on request before the step "
                                "could finish (-4009 stopped)"),
              std::string::npos)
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

// A signal while the probe is still being connected, in each of its waits:
// the quick check at the wanted speed, one that finds nothing, the search
// from 9600, the speed request, the identification. No action gets as far
// as its first erase, so the probe's whole state is as before.
TEST(SignalDuringConnect, LeavesTheWholeProbeAsItWas) {
  test::TempDir dir;
  SimState before = UpdatedState(dir);
  before.flash.Set(kSimFirmwareWordAddress + 1, 104);  // firmware 1.04: an update is due
  const struct {
    const char* name;
    std::vector<std::string> command;
    const char* listenSpeed;  // 115200: the quick check answers; 9600: the search does
    const char* held;         // the simulator's event whose reply waits for the signal
    int signal;
  } cases[] = {
      {"update, settling before the quick check's ping", {"update"}, "115200", "input", SIGINT},
      {"update, awaiting the quick check's ping", {"update"}, "115200", "ping", SIGTERM},
      {"update, in the quick check that finds nothing", {"update"}, "9600", "garbled", SIGINT},
      {"update, in the search at 9600", {"update"}, "9600", "ping", SIGINT},
      {"update, after the speed request", {"update"}, "9600", "speed", SIGTERM},
      {"update, identifying the probe", {"update"}, "115200", "identify", SIGINT},
      {"erase", {"erase", "--yes"}, "115200", "identify", SIGINT},
      {"erase, in the search", {"erase", "--yes"}, "9600", "ping", SIGHUP},
      {"netconfig", {"netconfig", "--ip", "10.1.2.3"}, "115200", "ping", SIGINT},
      {"watch update", {"watch", "update"}, "9600", "ping", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stateFile = WriteState(dir, before);
    {
      const auto link = dir.path() / "ttyQ0";
      test::ReplyHoldFile hold(dir.path() / "held");
      std::vector<std::string> simArgs{"--pace",     "--listen-speed",   c.listenSpeed,
                                       "--state",    stateFile.string(), "--link",
                                       link.string()};
      const auto holdOptions = hold.Options({c.held});
      simArgs.insert(simArgs.end(), holdOptions.begin(), holdOptions.end());
      test::SimProcess sim(simArgs);
      ASSERT_TRUE(sim.ok()) << sim.error();
      const bool watch = c.command[0] == "watch";
      std::vector<std::string> args{"-p", watch ? (dir.path() / "ttyQ*").string() : link.string()};
      args.insert(args.end(), c.command.begin(), c.command.end());
      CtlProcess run(args);
      // The first signal ends the process at once until the connect begins.
      ASSERT_TRUE(run.ReadUntil("Connecting to Quorv Loader ...")) << run.text();
      ASSERT_TRUE(hold.WaitHeld(c.held)) << run.text();
      run.Signal(c.signal);
      hold.Release();
      EXPECT_EQ(run.Wait(kRunLimit), 128 + c.signal) << run.text();
      EXPECT_EQ(run.text().find("erase: passed"), std::string::npos) << run.text();
    }
    SimState after;
    ASSERT_EQ(LoadSimState(stateFile, after), "");
    EXPECT_TRUE(after == before) << "the probe changed after a stop during the connect";
  }
}

// A second signal while the first waits for the EPLD: the program ends at
// once, and still leaves the port open to everyone.
TEST(SecondSignal, EndsAtOnceAndGivesUpThePort) {
  test::TempDir dir;
  SimState before;
  before.flash = UpdatedState(dir).flash;  // only the logic is due
  const auto stateFile = WriteState(dir, before);
  test::ReplyHoldFile hold(dir.path() / "held");
  std::vector<std::string> simArgs = PacedSimulator(stateFile);
  const auto holdOptions = hold.Options({"program-row:1", "program-row:3"});
  simArgs.insert(simArgs.end(), holdOptions.begin(), holdOptions.end());
  test::SimProcess sim(simArgs);
  ASSERT_TRUE(sim.ok()) << sim.error();
  CtlProcess update({"-p", sim.devicePath(), "update"});
  ASSERT_TRUE(hold.WaitHeld("program-row:1")) << update.text();
  update.Signal(SIGINT);
  hold.Release();
  ASSERT_TRUE(update.ReadUntil(": stopping: ")) << update.text();
  // The third row's reply stays held: the EPLD steps cannot end, only the
  // second signal can end the program.
  ASSERT_TRUE(hold.WaitHeld("program-row:3")) << update.text();
  update.Signal(SIGTERM);
  EXPECT_EQ(update.Wait(kRunLimit), 128 + SIGTERM) << update.text();
  EXPECT_NE(update.text().find("second signal: ending at once"), std::string::npos);
  hold.Release();  // the probe answers again
  ExpectNonRootOpenWorks(sim.devicePath());
}

// The --json document of a stopped run states the status the process ends
// with, not the ports' own: a script that reads one reads the other.
TEST(StoppedRunDocument, ItsExitIsTheProcesssExitStatus) {
  test::TempDir dir;
  const auto stateFile = WriteState(dir, SimState());
  test::ReplyHoldFile hold(dir.path() / "held");
  std::vector<std::string> simArgs = PacedSimulator(stateFile);
  const auto holdOptions = hold.Options({"erase"});
  simArgs.insert(simArgs.end(), holdOptions.begin(), holdOptions.end());
  test::SimProcess sim(simArgs);
  ASSERT_TRUE(sim.ok()) << sim.error();
  CtlProcess update({"-p", sim.devicePath(), "--json", "update"});
  ASSERT_TRUE(hold.WaitHeld("erase")) << update.text();
  update.Signal(SIGTERM);
  hold.Release();
  EXPECT_EQ(update.Wait(kRunLimit), 128 + SIGTERM) << update.text();
  // stderr's lines come first in the one pipe; the document is the rest.
  const std::string& text = update.text();
  const std::size_t start = text.find("\n{\n");
  ASSERT_NE(start, std::string::npos) << text;
  const auto doc = nlohmann::json::parse(text.substr(start), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << text;
  EXPECT_EQ(doc["exit"], 128 + SIGTERM) << doc;
  EXPECT_EQ(doc["ports"][0]["outcome"], "failed") << doc;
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
