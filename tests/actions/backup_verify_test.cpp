// The backup and verify actions over the simulated probe: the order of the
// backup's parts, and the images a verify compares with.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/probe_backup.h"
#include "actions/probe_verify.h"
#include "tests/support/sim_probe.h"
#include "tests/support/srec_text.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

// The phases begun, in order; asks for a stop once the firmware read is under
// way, and takes the request back when that read ends.
struct StopDuringFirmwareRead final : StepReport {
  explicit StopDuringFirmwareRead(std::atomic<bool>& stop) : stop_(stop) {}
  void Begin(StepPhase phase) override { begun.push_back(phase); }
  void Progress(StepPhase phase, std::uint64_t done, std::uint64_t) override {
    if (phase == StepPhase::kMemoryDump && done >= 4096) stop_ = true;
  }
  void End(StepPhase phase, StatusCode, std::string_view) override {
    if (phase == StepPhase::kMemoryDump) stop_ = false;
  }
  std::vector<StepPhase> begun;

 private:
  std::atomic<bool>& stop_;
};

// The firmware comes first, and the logic is read and written also when the
// firmware could not be read: each file stands alone.
TEST(BackupProbeTest, FirmwareFirstAndTheLogicAlsoAfterAFailedFirmwareRead) {
  test::TempDir dir;
  test::SimProbe probe;
  std::atomic<bool> stop{false};
  probe.link.stopRequest = &stop;
  StopDuringFirmwareRead report(stop);
  BackupRequest request;
  request.firmwareFile = dir.path() / "probe.srec";
  request.logicFile = dir.path() / "probe.jed";
  request.serialNumber = "12345678";
  request.time = "2026-01-02 03:04:05";
  const ProbeBackupResult result = BackupProbe(probe.link, report, request);

  ASSERT_TRUE(result.firmware);
  EXPECT_EQ(result.firmware->status, kStopped);
  EXPECT_FALSE(result.firmware->Written());
  EXPECT_FALSE(std::filesystem::exists(request.firmwareFile));
  ASSERT_TRUE(result.logic);
  EXPECT_TRUE(result.logic->Written());
  EXPECT_TRUE(std::filesystem::exists(request.logicFile));
  ASSERT_FALSE(report.begun.empty());
  EXPECT_EQ(report.begun.front(), StepPhase::kMemoryDump);
  EXPECT_EQ(std::count(report.begun.begin(), report.begun.end(), StepPhase::kMemoryDump), 1);
  EXPECT_GT(report.begun.size(), 1u);  // the EPLD's phases after it
}

// The images a verify compares with are the ones an update would choose for
// the probe, read and checked before the probe is read; the parts left out
// are neither looked for nor read.
TEST(ChooseVerifyImagesTest, TheUpdatesChoiceReadBeforeTheProbe) {
  test::TempDir dir;
  dir.Write("QVXPQ3FW.105", test::S3(0x1040004, {0x25, 0x69}));
  const auto newest = dir.Write("QVXPQ3FW.106", test::S3(0x1040004, {0x25, 0x6A}));
  ProbeIdentity probe;
  probe.firmwareVersion = 105;
  probe.logicVersion = 105;
  probe.serialNumber = "12345678";
  VerifyImageRequest request;
  request.imageDirectory = dir.path();

  request.logic = false;
  const VerifyImageChoice firmwareOnly = ChooseVerifyImages(probe, request);
  ASSERT_FALSE(firmwareOnly.failure) << firmwareOnly.failure->detail;
  EXPECT_EQ(firmwareOnly.firmwarePath, newest);
  ASSERT_NE(firmwareOnly.images.firmware, nullptr);
  EXPECT_EQ(firmwareOnly.images.firmware->version, 106);
  EXPECT_EQ(firmwareOnly.images.logic, nullptr);
  EXPECT_TRUE(firmwareOnly.logicPath.empty());

  request.logic = true;
  const VerifyImageChoice noLogic = ChooseVerifyImages(probe, request);
  ASSERT_TRUE(noLogic.failure);
  EXPECT_EQ(noLogic.failure->status, kImageBad);
  EXPECT_EQ(noLogic.failure->step, "finding the logic image");
  EXPECT_EQ(noLogic.failure->detail.rfind("no image COPJED", 0), 0u) << noLogic.failure->detail;

  request.firmwareFile = dir.Write("QVXPQ3FW.107", "S3 not a record\n");
  const VerifyImageChoice refused = ChooseVerifyImages(probe, request);
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->status, kImageBad);
  EXPECT_EQ(refused.failure->step, "checking the firmware image");
  EXPECT_FALSE(refused.failure->detail.empty());
}

}  // namespace
}  // namespace quorv
