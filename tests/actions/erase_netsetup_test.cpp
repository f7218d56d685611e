// The erase and network setup actions over the simulated probe: which part
// each left how, and the one failure they report.
#include <gtest/gtest.h>

#include <atomic>

#include "actions/probe_erase.h"
#include "actions/probe_netsetup.h"
#include "firmware/flash_map.h"
#include "tests/support/sim_probe.h"
#include "tests/support/srec_text.h"
#include "tests/support/temp_dir.h"

namespace quorv {
namespace {

using Part = PartOutcome;

TEST(EraseProbeTest, EachPartAndTheOneFailure) {
  const struct Case {
    const char* name;
    SimFaults faults;
    bool stopFirst;  // a stop asked for before the action starts
    Part epld;
    Part flash;
    const char* step;  // of the failure; null when it passed
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"passes", {}, false, Part::kErased, Part::kErased, nullptr, std::nullopt},
      // The flash is erased also when the EPLD steps failed.
      {"another EPLD type",
       {.deviceType = 5},
       false,
       Part::kFailed,
       Part::kErased,
       "erasing the EPLD",
       std::nullopt},
      // The failing sector is named by the action itself.
      {"a sector erase fails",
       {.eraseFailSector = 0x1010000},
       false,
       Part::kErased,
       Part::kFailed,
       "erasing the flash",
       0x1010000},
      {"stopped before it starts",
       {},
       true,
       Part::kNotAttempted,
       Part::kNotAttempted,
       "erasing the EPLD",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimProbe probe({.faults = c.faults});
    std::atomic<bool> stop{c.stopFirst};
    probe.link.stopRequest = &stop;
    int flashBegins = 0;
    const EraseResult result = EraseProbe(probe.link, NoStepReport(), [&] { ++flashBegins; });
    EXPECT_EQ(result.epld, c.epld);
    EXPECT_EQ(result.flash, c.flash);
    EXPECT_TRUE(result.ispLeft);
    EXPECT_EQ(flashBegins, c.flash == Part::kNotAttempted ? 0 : 1);
    ASSERT_EQ(result.Passed(), c.step == nullptr);
    if (c.step == nullptr) continue;
    EXPECT_EQ(result.failure->step, c.step);
    EXPECT_EQ(result.failure->address, c.address);
    EXPECT_NE(result.failure->status, kOk);
    if (c.stopFirst) {
      EXPECT_TRUE(probe.requests.empty());
    }
  }
}

TEST(CheckNetworkAddressesTest, RefusesWhatTheProbeWouldNotGetAsTyped) {
  using Reason = AddressRefusal::Reason;
  const struct Case {
    NetworkAddresses texts;
    std::optional<SetupField> field;  // none: accepted
    Reason reason;
  } cases[] = {
      {{"10.0.0.2", "255.255.255.0", "10.0.0.1"}, std::nullopt, Reason::kTooLong},
      // All ones is the fixed fourth address, and may be a mask or gateway.
      {{"10.0.0.2", "255.255.255.255", "255.255.255.255"}, std::nullopt, Reason::kTooLong},
      {{"1..2.3", "255.255.0.0", "10.0.0.1"}, std::nullopt, Reason::kTooLong},
      {{"255.255.255.255", "255.255.255.0", "10.0.0.1"}, SetupField::kIp, Reason::kNotAddress},
      {{"10.0.0.2", "255.255.0", "10.0.0.1"}, SetupField::kMask, Reason::kNotAddress},
      {{"10.0.0.2", "255.255.255.0", ""}, SetupField::kGateway, Reason::kNotAddress},
      {{"10.0.0.2", "255.255.255.0", "10.0.0.256"}, SetupField::kGateway, Reason::kNotAddress},
      // Every length first, then the texts in the order of the boxes.
      {{"bogus", "255.255.255.0", "0010.0000.0000.1"}, SetupField::kGateway, Reason::kTooLong},
      {{"10.0.0.2", "bogus", "bogus"}, SetupField::kMask, Reason::kNotAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.ip + " / " + c.texts.mask + " / " + c.texts.gateway);
    const auto refusal = CheckNetworkAddresses(c.texts);
    ASSERT_EQ(refusal.has_value(), c.field.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->field, *c.field);
    EXPECT_EQ(refusal->reason, c.reason);
  }
}

// The write as planned for `addresses`, with no firmware image to judge.
NetworkSetupResult Write(LoaderLink& link, const NetworkAddresses& addresses) {
  const test::TempDir noImages;
  return WriteNetworkSetup(link, PlanNetworkSetup({.addresses = addresses,
                                                   .firmwareVersion = 0,
                                                   .imageDirectory = noImages.path(),
                                                   .eraseFirmwareData = false}));
}

TEST(WriteNetworkSetupTest, ARefusedTextSendsNothingAndAMismatchIsPlaced) {
  test::SimProbe refused;
  const NetworkSetupResult none = Write(refused.link, {"10.0.0.2", "255.255.0", "10.0.0.1"});
  EXPECT_TRUE(none.refused);
  EXPECT_FALSE(none.failure);
  EXPECT_TRUE(refused.requests.empty());

  test::SimProbe probe;
  probe.afterWrite = [&probe] {
    // Once the block is in (its first byte 0x02), the IP address's first byte is lost.
    if (probe.state().flash.At(kSetupSector) == 0x02) probe.state().flash.Set(kSetupSector + 8, 0);
  };
  const NetworkSetupResult result =
      Write(probe.link, {"1..2.3", "255.255.255.0", "255.255.255.255"});
  probe.afterWrite = nullptr;
  EXPECT_EQ(result.written.ip, "1.0.2.3");
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->status, kSetupVerifyFailed);
  EXPECT_EQ(result.failure->address, kSetupSector + 8);
  EXPECT_EQ(result.failure->detail, "the block read back differs: expected 01, found 00");
}

// The write erases the last firmware sector too: where the probe's firmware
// image has data there, the action sends nothing until the request agrees
// to lose it (the dialog asks, quorvctl wants --force).
TEST(WriteNetworkSetupTest, FirmwareDataInTheErasedSectorNeedsConsent) {
  test::TempDir images;
  images.Write("QVXPQ3FW.106", test::S3(0x1040004, {0x25, 0x6A}) + test::S3(0x10C0100, {1, 2}));
  images.Write("QVXPQ3FW.105", test::S3(0x1040004, {0x25, 0x69}));
  const struct Case {
    const char* name;
    std::uint16_t firmwareVersion;
    bool consent;
    bool losesData;
    bool written;
  } cases[] = {
      {"data there, no consent", 106, false, true, false},
      {"data there, consent", 106, true, true, true},
      {"no data there", 105, false, false, true},
      {"no version: the newest image is judged", 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimProbe probe;
    const NetworkSetupPlan plan =
        PlanNetworkSetup({.addresses = {"10.0.0.2", "255.255.255.0", "10.0.0.1"},
                          .firmwareVersion = c.firmwareVersion,
                          .imageDirectory = images.path(),
                          .eraseFirmwareData = c.consent});
    EXPECT_EQ(plan.LosesFirmwareData(), c.losesData);
    EXPECT_EQ(plan.needsConsent, !c.written);
    if (c.losesData) {
      EXPECT_EQ(plan.firmware.image.filename(), "QVXPQ3FW.106");
      EXPECT_EQ(plan.firmware.dataAddress, 0x10C0100u);
    }
    const NetworkSetupResult result = WriteNetworkSetup(probe.link, plan);
    EXPECT_EQ(result.Passed(), c.written);
    EXPECT_EQ(result.needsConsent, !c.written);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(probe.requests.empty(), !c.written);
    EXPECT_EQ(probe.state().flash.At(kSetupSector) == 0x02, c.written);
  }
}

}  // namespace
}  // namespace quorv
