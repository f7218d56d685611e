// The erase and network setup actions over the simulated probe: which part
// each left how, and the one failure they report.
#include <gtest/gtest.h>

#include <atomic>

#include "actions/probe_erase.h"
#include "actions/probe_netsetup.h"
#include "firmware/flash_map.h"
#include "tests/support/sim_probe.h"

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

TEST(WriteNetworkSetupTest, ARefusedTextSendsNothingAndAMismatchIsPlaced) {
  test::SimProbe refused;
  const NetworkSetupResult none =
      WriteNetworkSetup(refused.link, {"10.0.0.2", "255.255.0", "10.0.0.1"});
  EXPECT_TRUE(none.refused);
  EXPECT_FALSE(none.failure);
  EXPECT_TRUE(refused.requests.empty());

  test::SimProbe probe;
  probe.afterWrite = [&probe] {
    // Once the block is in (its first byte 0x02), the IP address's first byte is lost.
    if (probe.state().flash.At(kSetupSector) == 0x02) probe.state().flash.Set(kSetupSector + 8, 0);
  };
  const NetworkSetupResult result =
      WriteNetworkSetup(probe.link, {"1..2.3", "255.255.255.0", "255.255.255.255"});
  probe.afterWrite = nullptr;
  EXPECT_EQ(result.written.ip, "1.0.2.3");
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->status, kSetupVerifyFailed);
  EXPECT_EQ(result.failure->address, kSetupSector + 8);
  EXPECT_EQ(result.failure->detail, "the block read back differs: expected 01, found 00");
}

}  // namespace
}  // namespace quorv
