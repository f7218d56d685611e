// One table of line and probe faults against the host's operations, run over
// a real pseudo-terminal served by the quorvsim program. Each row either
// recovers through the link's retries with exactly the result of a clean run,
// or fails with a stated status and stated texts. Every row also checks what
// must hold whatever the fault: the call ends within the bound its time
// limits give, the firmware marker never stands after a failed update, the
// setup block is never reported written unless it reads back right, and the
// port is free again afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/flash_map.h"
#include "firmware/flash_programming.h"
#include "link/frame.h"
#include "link/link_startup.h"
#include "link/port.h"
#include "loader/commands.h"
#include "logic/epld_steps.h"
#include "logic/jedec.h"
#include "logic/update_rules.h"
#include "netsetup/setup_block.h"
#include "sim/sim_state.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "ui/step_texts.h"

namespace quorv {
namespace {

enum class Op { kConnect, kIdentify, kFirmware, kLogic, kErase, kNetconfig };

const char* OpName(Op op) {
  switch (op) {
    case Op::kConnect:
      return "Connect";
    case Op::kIdentify:
      return "Identify";
    case Op::kFirmware:
      return "Firmware";
    case Op::kLogic:
      return "Logic";
    case Op::kErase:
      return "Erase";
    case Op::kNetconfig:
      return "Netconfig";
  }
  return "?";
}

// What an operation gave: its result (a StatusCode, or 1/0 for the EPLD step
// chain), the status line it left, and the message boxes it showed.
struct Outcome {
  int result = 0;
  std::string status;
  std::vector<std::string> boxes;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{result " << o.result << ", status \"" << o.status << "\", boxes";
  for (const auto& b : o.boxes) *os << " \"" << b << "\"";
  *os << "}";
}

constexpr const char* kCommFailed = "Communication with Quorv failed!";
constexpr const char* kFwFailed = "Firmware: Programming Flash ... failed!";
constexpr const char* kFwEraseFailed = "Firmware: Erasing Flash ... failed!";
constexpr const char* kJedecRead = "Logic: Reading JEDEC File ...";
const char* const kNetTexts[] = {"192.168.1.10", "255.255.255.0", "192.168.1.1", "255.255.255.255",
                                 ""};

// The worst time one exchange can take when no valid reply ever comes: three
// attempts, each waiting out the per-byte limit once (the request is small
// against a full 1500-byte reply, so its length hardly matters). The limit
// starts after a first read attempt of up to 100 ms, and the last attempt
// may run over it by as much again.
std::uint32_t ThreeAttemptsMs(std::uint32_t allowanceMs) {
  return 3 * (ExchangeByteLimitMs(300, 115200, allowanceMs) + 200);
}

// Time an operation takes against a quick simulator, with room for a slow
// sanitizer build; the rows add the time limits of the exchanges they fail.
std::uint32_t BaseBoundMs(Op op) {
  switch (op) {
    case Op::kConnect:
      return 4000;  // quick check, search at 9600, three 300 ms waits
    case Op::kFirmware:
    case Op::kLogic:
      return 10000;  // several hundred exchanges
    default:
      return 3000;
  }
}

struct FaultCase {
  const char* name;
  Op op;
  std::vector<std::string> faultArgs;
  bool recovers;  // result identical to a clean run
  // For failing rows: the stated result, final status line and boxes.
  int result = 0;
  const char* status = "";
  std::vector<std::string> boxes{};
  std::uint32_t slowMs = 0;      // time limits the fault may run out, beyond the base
  std::uint32_t keptSector = 0;  // a sector the failure must leave as it was
  bool lineCloses = false;       // the simulator unplugs itself mid-operation
  bool epldUntouched = false;    // the EPLD must end as it started
};

std::string ToString(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

// Every sector holds a recognisable byte at its start, and the EPLD is
// erased; no marker stands, so a marker afterwards was written by the run.
constexpr std::uint8_t kSeed = 0x5A;
SimState SeedState() {
  SimState state;
  for (std::uint32_t sector : FLASH_SECTORS) {
    for (std::uint32_t a = sector + 0x100; a < sector + 0x110; ++a) state.flash.Set(a, kSeed);
  }
  return state;
}

bool MarkerStands(const SimState& state) {
  return state.flash.At(0x1040000) == 0xAA && state.flash.At(0x1040001) == 0x55 &&
         state.flash.At(0x1040002) == 0x55 && state.flash.At(0x1040003) == 0xAA;
}

std::filesystem::path Sample(const char* name) {
  return std::filesystem::path(QUORV_SAMPLE_DIR) / name;
}

Outcome RunOperation(Op op, LoaderLink& link, const std::string& device) {
  test::RecordingUi ui;
  Outcome out;
  if (op == Op::kConnect) {
    out.result = LinkOpenDevice(link, device, 115200);
    out.status = std::to_string(link.speed);
    return out;
  }
  switch (op) {
    case Op::kIdentify: {
      ProbeIdentity id;
      out.result = LoaderIdentify(link, id);
      out.status = id.serialNumber + " " + std::to_string(id.loaderVersion) + " " +
                   std::to_string(id.firmwareVersion) + " " + std::to_string(id.logicVersion);
      return out;
    }
    case Op::kFirmware: {
      ProgressMemory progress;
      StepTexts texts(ui, progress);
      out.result = ProgramFirmwareFile(link, texts, Sample("QVXPQ3FW.105"));
      break;
    }
    case Op::kLogic: {
      // The update's chain: each step only after the one before succeeded,
      // and ISP mode left in every case.
      // The status line the update shows while it reads the logic image.
      ui.SetStatusText(kReadingJedecText);
      const ImageLoad<FuseMap> load = LoadFuseMap(Sample("COPJED20.105"));
      EXPECT_TRUE(load);
      const FuseMap map = load ? *load.image : FuseMap();
      const std::string ues = MakeUesText(105);
      StepTexts texts(ui);
      out.result = load && EnterIspMode(link, texts) && CheckEpldType(link, texts) &&
                   EraseEpld(link, texts) && ProgramFuseMap(link, texts, map, ues) &&
                   VerifyFuseMap(link, texts, map, ues);
      LeaveIspMode(link, texts);
      break;
    }
    case Op::kErase: {
      // The erase action: the EPLD steps, ISP mode left, then the flash
      // whatever the EPLD gave.
      StepTexts texts(ui);
      if (EnterIspMode(link, texts) && CheckEpldType(link, texts)) EraseEpld(link, texts);
      LeaveIspMode(link, texts);
      out.result = EraseAllSectors(link);
      break;
    }
    case Op::kNetconfig:
      out.result = WriteSetupBlock(link, kNetTexts[0], kNetTexts[1], kNetTexts[2], kNetTexts[3],
                                   kNetTexts[4]);
      break;
    case Op::kConnect:
      break;
  }
  out.status = ui.Status();
  out.boxes = ui.MessageTexts();
  EXPECT_EQ(ui.waitDepth, 0) << "wait cursor left on";
  return out;
}

struct RunResult {
  Outcome outcome;
  SimState state;
  std::uint32_t elapsedMs = 0;
  int framesSent = 0;  // by the operation, retries included
};

// Starts a simulator with the seeded state and `faultArgs`, runs the
// operation, checks the port is released, and stops the simulator.
RunResult RunAgainstSimulator(const FaultCase& c) {
  RunResult run;
  test::TempDir dir;
  const auto statePath = dir.path() / "probe.json";
  EXPECT_EQ(SaveSimState(SeedState(), statePath), "");
  // The state is saved when the simulator ends, by signal or by unplugging.
  std::vector<std::string> args = {"--state", statePath.string(), "--listen-speed",
                                   c.op == Op::kConnect ? "9600" : "115200"};
  args.insert(args.end(), c.faultArgs.begin(), c.faultArgs.end());
  test::SimProcess sim(args);
  EXPECT_TRUE(sim.ok()) << sim.error();
  if (!sim.ok()) return run;

  LoaderLink link;
  if (c.op != Op::kConnect) {
    EXPECT_EQ(LinkOpenDevice(link, sim.devicePath(), 115200), kOk);
  }
  link.onFrame = [&run](const FrameTrace& t) {
    if (t.direction == FrameDirection::kSent) ++run.framesSent;
  };
  const auto start = std::chrono::steady_clock::now();
  run.outcome = RunOperation(c.op, link, sim.devicePath());
  run.elapsedMs = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
  LinkClose(link);
  EXPECT_EQ(link.handle, nullptr);

  if (c.lineCloses) {
    // The cable is out: the simulator has gone away by itself, cleanly.
    EXPECT_EQ(sim.WaitExit(3000), 0);
  } else {
    // Another program can open the port now.
    LoaderLink other;
    EXPECT_EQ(PortOpen(other, sim.devicePath()), kOk) << "port still held";
    PortClose(other);
    EXPECT_EQ(sim.Stop(), 0);
  }
  EXPECT_EQ(LoadSimState(statePath, run.state), "");
  return run;
}

// The clean run of each operation, made once and shared by its rows.
const RunResult& CleanRun(Op op) {
  static std::map<Op, RunResult> runs;
  auto found = runs.find(op);
  if (found == runs.end()) {
    FaultCase clean{.name = "clean", .op = op, .faultArgs = {}, .recovers = true};
    found = runs.emplace(op, RunAgainstSimulator(clean)).first;
  }
  return found->second;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << OpName(c.op) << " with " << ToString(c.faultArgs);
}

class FaultTableTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTableTest, EndsAsStated) {
  const FaultCase& c = GetParam();
  SCOPED_TRACE(ToString(c.faultArgs));
  const RunResult run = RunAgainstSimulator(c);

  if (c.recovers) {
    const RunResult& clean = CleanRun(c.op);
    EXPECT_EQ(run.outcome, clean.outcome);
    EXPECT_TRUE(run.state == clean.state) << "the probe differs from a clean run's";
    // The fault did act: a request went out again (noise alone costs none).
    if (c.faultArgs.front() != "--noise") {
      EXPECT_GT(run.framesSent, clean.framesSent);
    }
  } else {
    EXPECT_EQ(run.outcome.result, c.result);
    EXPECT_EQ(run.outcome.status, c.status);
    EXPECT_EQ(run.outcome.boxes, c.boxes);
  }

  // No hang: the operation ends within what its time limits allow.
  RecordProperty("elapsed_ms", static_cast<int>(run.elapsedMs));
  EXPECT_LE(run.elapsedMs, BaseBoundMs(c.op) + c.slowMs);

  // The marker stands only after a whole, successful firmware update.
  EXPECT_EQ(MarkerStands(run.state), c.op == Op::kFirmware && run.outcome.result == kOk);

  // A setup block reported written reads back as built.
  if (c.op == Op::kNetconfig && run.outcome.result == kOk) {
    auto block = BuildSetupBlock("12345678", kNetTexts[0], kNetTexts[1], kNetTexts[2], kNetTexts[3],
                                 kNetTexts[4]);
    ASSERT_TRUE(block.has_value());
    for (std::size_t i = 0; i < kSetupBlockSize; ++i) {
      ASSERT_EQ(run.state.flash.At(FLASH_SECTORS[0] + static_cast<std::uint32_t>(i)),
                block->bytes[i])
          << "setup block byte " << i;
    }
  }

  if (c.keptSector != 0) {
    EXPECT_EQ(run.state.flash.At(c.keptSector + 0x100), kSeed)
        << std::hex << "sector 0x" << c.keptSector << " was touched";
  }
  if (c.epldUntouched) {
    EXPECT_TRUE(run.state.epld == SeedState().epld) << "the EPLD was touched";
  }
}

// The clean runs themselves, against the texts of a successful run.
TEST(FaultTableCleanRun, EveryOperationSucceeds) {
  EXPECT_EQ(CleanRun(Op::kConnect).outcome, (Outcome{0, "115200", {}}));
  EXPECT_EQ(CleanRun(Op::kIdentify).outcome, (Outcome{0, "12345678 102 0 0", {}}));
  EXPECT_EQ(CleanRun(Op::kFirmware).outcome,
            (Outcome{0, "Firmware: Programming Flash ... passed!", {}}));
  EXPECT_EQ(CleanRun(Op::kLogic).outcome, (Outcome{1, "Logic: Verifying ... ( 99% )", {}}));
  EXPECT_EQ(CleanRun(Op::kErase).outcome, (Outcome{0, "Logic: Erasing ...", {}}));
  EXPECT_EQ(CleanRun(Op::kNetconfig).outcome, (Outcome{0, "", {}}));
  const SimState& logic = CleanRun(Op::kLogic).state;
  EXPECT_EQ(logic.LogicWord(), 7105);
  EXPECT_FALSE(logic.epld.isp);
}

// Command numbers ("Nth") count loader commands from 1, retries included:
//  identify: 1 query state, 2 identify;
//  firmware: 1-3 erase the firmware sectors, 4-516 program the 513 records, 517 the marker;
//  logic:    1 ISP on, 2 type, 3 erase, 4-137 rows, 138 UES, 139-272 read rows, 273 UES, 274 ISP
//  off; erase:    1 ISP on, 2 type, 3 erase EPLD, 4 ISP off, 5-10 the six sectors; netconfig: 1-2
//  identify, 3-4 erase, 5 program, 6 read back.
const FaultCase kCases[] = {
    // Connect negotiates from 9600 up to 115200.
    {.name = "NoiseBeforeEveryReply",
     .op = Op::kConnect,
     .faultArgs = {"--noise", "16"},
     .recovers = true},

    {.name = "CorruptedChecksum",
     .op = Op::kIdentify,
     .faultArgs = {"--corrupt-reply", "2"},
     .recovers = true},
    {.name = "DroppedReply",
     .op = Op::kIdentify,
     .faultArgs = {"--drop-reply", "2"},
     .recovers = true,
     .slowMs = ThreeAttemptsMs(1000) / 3},
    {.name = "WrongLength",
     .op = Op::kIdentify,
     .faultArgs = {"--wrong-length", "2"},
     .recovers = true},
    {.name = "Noise", .op = Op::kIdentify, .faultArgs = {"--noise", "16"}, .recovers = true},
    {.name = "EveryChecksumWrong",
     .op = Op::kIdentify,
     .faultArgs = {"--corrupt-rate", "1"},
     .recovers = false,
     .result = kLinkNoReply,
     .status = " 0 0 0"},
    {.name = "EveryLengthWrong",
     .op = Op::kIdentify,
     .faultArgs = {"--wrong-length-rate", "1"},
     .recovers = false,
     .result = kLinkNoReply,
     .status = " 0 0 0"},

    {.name = "CorruptedEraseReply",
     .op = Op::kFirmware,
     .faultArgs = {"--corrupt-reply", "2"},
     .recovers = true},
    {.name = "WrongLengthProgramReply",
     .op = Op::kFirmware,
     .faultArgs = {"--wrong-length", "5"},
     .recovers = true},
    {.name = "DroppedProgramReply",
     .op = Op::kFirmware,
     .faultArgs = {"--drop-reply", "7"},
     .recovers = true,
     .slowMs = ThreeAttemptsMs(1000) / 3},
    {.name = "Noise", .op = Op::kFirmware, .faultArgs = {"--noise", "5"}, .recovers = true},
    {.name = "EraseFails",
     .op = Op::kFirmware,
     .faultArgs = {"--erase-fail", "0x1080000"},
     .recovers = false,
     .result = kEraseFailed,
     .status = kFwEraseFailed,
     .keptSector = 0x10C0000},
    {.name = "ProgramFailsMidImage",
     .op = Op::kFirmware,
     .faultArgs = {"--program-fail", "0x1042000-0x1042003"},
     .recovers = false,
     .result = kProgramFailed,
     .status = kFwFailed},
    {.name = "MarkerProgramFails",
     .op = Op::kFirmware,
     .faultArgs = {"--program-fail", "0x1040000-0x1040003"},
     .recovers = false,
     .result = kProgramFailed,
     .status = kFwFailed},
    {.name = "LineClosedWhileProgramming",
     .op = Op::kFirmware,
     .faultArgs = {"--close-after", "20"},
     .recovers = false,
     .result = kLinkNoReply,
     .status = kFwFailed,
     .slowMs = ThreeAttemptsMs(1000),
     .lineCloses = true},

    {.name = "CorruptedRowReply",
     .op = Op::kLogic,
     .faultArgs = {"--corrupt-reply", "100"},
     .recovers = true},
    {.name = "DroppedReadRowReply",
     .op = Op::kLogic,
     .faultArgs = {"--drop-reply", "200"},
     .recovers = true,
     .slowMs = ThreeAttemptsMs(100) / 3},
    {.name = "WrongLengthEraseReply",
     .op = Op::kLogic,
     .faultArgs = {"--wrong-length", "3"},
     .recovers = true},
    {.name = "UnknownDeviceType",
     .op = Op::kLogic,
     .faultArgs = {"--device-type", "20"},
     .recovers = false,
     .result = 0,
     .status = kJedecRead,
     .boxes = {"Logic: Unknown ispLSI device type!"},
     .epldUntouched = true},
    {.name = "ProgrammedReadingMismatch",
     .op = Op::kLogic,
     .faultArgs = {"--programmed-mismatch", "5"},
     .recovers = false,
     .result = 0,
     .status = "Logic: Verifying ... ( 3% )",
     .boxes = {"Logic: Fuse map programmed verification failed!"}},
    {.name = "ErasedReadingMismatch",
     .op = Op::kLogic,
     .faultArgs = {"--erased-mismatch", "9"},
     .recovers = false,
     .result = 0,
     .status = "Logic: Verifying ... ( 6% )",
     .boxes = {"Logic: Fuse map erased verification failed!"}},
    // Row 57 gets no reply.
    {.name = "LineClosedWhileProgramming",
     .op = Op::kLogic,
     .faultArgs = {"--close-after", "60"},
     .recovers = false,
     .result = 0,
     .status = "Logic: Programming ... ( 42% )",
     .boxes = {kCommFailed, kCommFailed},
     .slowMs = 2 * ThreeAttemptsMs(300),
     .lineCloses = true},
    // Set-ISP is allowed 100 ms; each reply comes 5 s late, after both the
    // step and the closing ISP-off have given up.
    {.name = "DelayLongerThanAllowance",
     .op = Op::kLogic,
     .faultArgs = {"--delay", "5000"},
     .recovers = false,
     .result = 0,
     .status = kJedecRead,
     .boxes = {kCommFailed, kCommFailed},
     .slowMs = 2 * ThreeAttemptsMs(100)},

    {.name = "DroppedIspOffReply",
     .op = Op::kErase,
     .faultArgs = {"--drop-reply", "4"},
     .recovers = true,
     .slowMs = ThreeAttemptsMs(100) / 3},
    {.name = "SectorEraseFails",
     .op = Op::kErase,
     .faultArgs = {"--erase-fail", "0x1010000"},
     .recovers = false,
     .result = kEraseFailed,
     .status = "Logic: Erasing ...",
     .keptSector = 0x1040000},
    {.name = "EveryChecksumWrong",
     .op = Op::kErase,
     .faultArgs = {"--corrupt-rate", "1"},
     .recovers = false,
     .result = kLinkNoReply,
     .status = "",
     .boxes = {kCommFailed, kCommFailed},
     .epldUntouched = true},

    {.name = "CorruptedProgramReply",
     .op = Op::kNetconfig,
     .faultArgs = {"--corrupt-reply", "5"},
     .recovers = true},
    {.name = "DroppedReadBackReply",
     .op = Op::kNetconfig,
     .faultArgs = {"--drop-reply", "6"},
     .recovers = true,
     .slowMs = ThreeAttemptsMs(10) / 3},
    {.name = "WrongLengthIdentify",
     .op = Op::kNetconfig,
     .faultArgs = {"--wrong-length", "2"},
     .recovers = true},
    {.name = "Noise", .op = Op::kNetconfig, .faultArgs = {"--noise", "9"}, .recovers = true},
    {.name = "SecondEraseFails",
     .op = Op::kNetconfig,
     .faultArgs = {"--erase-fail", "0x10C0000"},
     .recovers = false,
     .result = kEraseFailed},
    {.name = "ProgramFails",
     .op = Op::kNetconfig,
     .faultArgs = {"--program-fail", "0x1008000-0x1008067"},
     .recovers = false,
     .result = kProgramFailed},
    {.name = "LineClosedBeforeProgramming",
     .op = Op::kNetconfig,
     .faultArgs = {"--close-after", "4"},
     .recovers = false,
     .result = kLinkNoReply,
     .slowMs = ThreeAttemptsMs(1000),
     .lineCloses = true},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& test) {
                           return std::string(OpName(test.param.op)) + "_" + test.param.name;
                         });

}  // namespace
}  // namespace quorv
