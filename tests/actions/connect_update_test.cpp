// Connect and update over the simulated probe, as both front ends run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/probe_connect.h"
#include "actions/probe_update.h"
#include "link/link_startup.h"
#include "sim/sim_device.h"
#include "sim/sim_loader.h"
#include "tests/support/scripted_device.h"
#include "tests/support/temp_dir.h"

namespace quorv::test {
namespace {

constexpr const char* kPort = "/dev/ttyQ0";

// Every phase event in the order told, and the firmware's progress.
struct PhaseLog final : StepReport {
  void Begin(StepPhase phase) override { events.push_back("begin " + Name(phase)); }
  void Progress(StepPhase phase, std::uint64_t done, std::uint64_t total) override {
    if (phase == StepPhase::kFirmwareProgram) programmed = {done, total};
  }
  void End(StepPhase phase, StatusCode status, std::string_view) override {
    events.push_back((status == kOk ? "passed " : "failed ") + Name(phase));
  }
  static std::string Name(StepPhase phase) {
    return phase == StepPhase::kFirmwareProgram  ? "program"
           : phase == StepPhase::kFirmwareVerify ? "verify"
                                                 : "other";
  }
  std::vector<std::string> events;
  std::pair<std::uint64_t, std::uint64_t> programmed;
};

class ProbeActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.clock = &clock;
    link.opener = device.Opener();
  }
  void TearDown() override { LinkClose(link); }

  ConnectPolicy Policy(int attempts) {
    ConnectPolicy policy;
    policy.attempts = attempts;
    policy.open = [](LoaderLink& l) { return LinkOpenDevice(l, kPort, 115200); };
    return policy;
  }

  VirtualClock clock{1000};
  SimLoader loader;
  SimDevice device{loader, clock};
  LoaderLink link;
};

// A port with no loader behind it tells the attempts really made, once.
TEST_F(ProbeActionsTest, ConnectCountsTheAttemptsItMade) {
  ScriptedDevice silent(clock);
  link.opener = OpenerFor(silent, {"/dev/missing"});
  const struct {
    const char* port;
    bool giveUp;
    int attempts;
  } cases[] = {{kPort, false, 3}, {"/dev/missing", true, 1}, {"/dev/missing", false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + (c.giveUp ? ", giving up" : ""));
    ConnectPolicy policy = Policy(3);
    policy.giveUpWhenPortFails = c.giveUp;
    policy.open = [&c](LoaderLink& l) { return LinkOpenDevice(l, c.port, 115200); };
    int told = 0;
    policy.onFailedAttempt = [&told](StatusCode, int) { ++told; };
    const ConnectResult result = ConnectProbe(link, policy);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.attempts, c.attempts);
    EXPECT_EQ(result.portFailed, c.giveUp);
    if (!c.giveUp) {
      EXPECT_EQ(told, 3);
      EXPECT_EQ(result.failure->detail, "no loader answered at any line speed in 3 attempts");
      EXPECT_EQ(result.failure->detail.find("three"), std::string::npos);
    }
  }
}

TEST_F(ProbeActionsTest, ConnectIdentifiesTheProbe) {
  const ConnectResult result = ConnectProbe(link, Policy(10));
  ASSERT_TRUE(result.Connected()) << result.failure->detail;
  EXPECT_EQ(result.attempts, 1);
  EXPECT_EQ(result.identity->serialNumber, loader.state().serialNumber);
}

// Current: the versions read again on the open link, or why they could not be.
TEST_F(ProbeActionsTest, CurrentReadsTheVersionsAgain) {
  const ConnectResult connected = ConnectProbe(link, Policy(1));
  ASSERT_TRUE(connected.Connected());
  loader.state().loaderVersion = 103;
  const VersionsResult now = ReadProbeVersions(link, *connected.identity);
  ASSERT_FALSE(now.failure);
  EXPECT_EQ(now.identity.loaderVersion, 103);
  EXPECT_EQ(now.identity.serialNumber, loader.state().serialNumber);

  LinkClose(link);
  const VersionsResult closed = ReadProbeVersions(link, *connected.identity);
  ASSERT_TRUE(closed.failure);
  EXPECT_EQ(closed.failure->status, kLinkNotOpen);
  EXPECT_EQ(closed.failure->step, "reading the current versions");
  EXPECT_EQ(closed.identity.loaderVersion, connected.identity->loaderVersion);
}

class UpdateActionTest : public ProbeActionsTest {
 protected:
  UpdateResult Update(UpdateRequest request, StepReport& report) {
    const ConnectResult connected = ConnectProbe(link, Policy(1));
    EXPECT_TRUE(connected.Connected());
    request.imageDirectory = QUORV_SAMPLES_DIR;
    return UpdateProbe(link, report, *connected.identity, request);
  }
};

// Progress counts the flash data, not the S-record file's characters; the
// read-back begins after programming ended; the logic run reads its rows back.
TEST_F(UpdateActionTest, UpdateReportsWhatRanInTheOrderItRan) {
  UpdateRequest request;
  request.verify = true;
  PhaseLog log;
  const UpdateResult result = Update(request, log);
  ASSERT_TRUE(result.Passed()) << result.failure->step << ": " << result.failure->detail;
  EXPECT_EQ(result.firmware.status, ImageStatus::kVerified);
  EXPECT_EQ(result.logic.status, ImageStatus::kVerified);
  EXPECT_EQ(log.programmed.first, log.programmed.second);
  EXPECT_EQ(log.programmed.second, 16384u);
  const std::vector<std::string> firmware(log.events.begin(), log.events.begin() + 5);
  EXPECT_EQ(firmware, (std::vector<std::string>{"begin other", "passed other", "begin program",
                                                "passed program", "begin verify"}));
  EXPECT_EQ(log.events[5], "passed verify");
  ASSERT_TRUE(result.identity.after);
  EXPECT_EQ(result.identity.after->logicVersion, 105);
}

TEST_F(UpdateActionTest, APartLeftOutIsSkippedAndNotLookedFor) {
  UpdateRequest request;
  request.logic = false;
  const UpdateResult result = Update(request, NoStepReport());
  ASSERT_TRUE(result.Passed());
  EXPECT_EQ(result.firmware.status, ImageStatus::kProgrammed);
  EXPECT_EQ(result.logic.status, ImageStatus::kSkipped);
  EXPECT_TRUE(result.logic.plan.path.empty());
}

// A run cut while the EPLD was in ISP mode, the probe's power kept, leaves
// the signature in place: the next update finds the logic up to date, and
// must still get the EPLD out of ISP mode for the logic to run.
TEST_F(UpdateActionTest, AnUpToDateLogicLeftInIspModeIsToldToLeaveIt) {
  ASSERT_TRUE(Update({}, NoStepReport()).Passed());
  LinkClose(link);
  loader.state().epld.isp = true;
  const UpdateResult again = Update({}, NoStepReport());
  ASSERT_TRUE(again.Passed()) << again.failure->step << ": " << again.failure->detail;
  EXPECT_EQ(again.logic.status, ImageStatus::kUpToDate);
  EXPECT_FALSE(loader.state().epld.isp);
}

// Every image is read before anything on the probe changes: a logic image
// that is missing or no JEDEC file ends the update with nothing sent, not
// even the leave of an ISP mode never entered.
TEST_F(UpdateActionTest, AnUnreadableLogicImageSendsNothing) {
  TempDir dir;
  const struct {
    const char* name;
    std::filesystem::path file;
  } cases[] = {{"missing", dir.path() / "COPJED20.108"},
               {"no JEDEC file", dir.Write("COPJED20.109", "not a fuse map\n")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectResult connected = ConnectProbe(link, Policy(1));
    ASSERT_TRUE(connected.Connected());
    int sent = 0;
    link.onFrame = [&sent](const FrameTrace& t) {
      if (t.direction == FrameDirection::kSent) ++sent;
    };
    UpdateRequest request;
    request.imageDirectory = QUORV_SAMPLES_DIR;
    request.logicFile = c.file;
    const UpdateResult result = UpdateProbe(link, NoStepReport(), *connected.identity, request);
    link.onFrame = nullptr;
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->status, kImageBad);
    EXPECT_EQ(result.failedIn, UpdatePart::kLogic);
    EXPECT_EQ(result.firmware.status, ImageStatus::kNotAttempted);
    EXPECT_EQ(sent, 0);
    LinkClose(link);
  }
}

}  // namespace
}  // namespace quorv::test
