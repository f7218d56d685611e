// A stop asked for before an action's first erase (a signal or the window
// closing while the probe was still being connected or identified) must end
// the action with nothing changed: each procedure that erases looks at the
// stop request before it does, in virtual time against the simulated loader.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "firmware/flash_programming.h"
#include "link/link_startup.h"
#include "logic/epld_steps.h"
#include "netsetup/setup_block.h"
#include "tests/logic/jedec_fixture.h"
#include "tests/support/sim_probe.h"

namespace quorv {
namespace {

// A probe with firmware, a setup block and programmed logic, so that any
// erase would show.
SimState WorkingProbe() {
  SimState state;
  for (std::uint32_t a = 0x1040000; a < 0x1050000; ++a) state.flash.Set(a, 0x5A);
  for (std::uint32_t a = 0x1008000; a < 0x1008068; ++a) state.flash.Set(a, 0x33);
  const FuseMap map = test::TestFuseMap();
  for (std::size_t row = 0; row < map.size(); ++row) state.epld.ProgramRow(row, map[row]);
  return state;
}

class NullReport final : public StepReport {
 public:
  void Begin(StepPhase) override { ++phases; }
  int phases = 0;
};

TEST(StopBeforeTheFirstErase, EachErasingActionEndsWithNothingChanged) {
  const ImageLoad<FirmwareImage> image =
      LoadFirmwareImage(std::filesystem::path(QUORV_SAMPLE_DIR) / "QVXPQ3FW.105");
  ASSERT_TRUE(image) << image.error.Describe();
  const FuseMap map = test::TestFuseMap();
  const struct {
    const char* name;
    std::function<StatusCode(LoaderLink&, StepReport&)> action;
  } cases[] = {
      {"firmware update",
       [&](LoaderLink& link, StepReport& report) {
         return ProgramFirmwareImage(link, report, *image.image).status;
       }},
      {"flash erase", [](LoaderLink& link, StepReport&) { return EraseAllSectors(link); }},
      {"logic update",
       [&](LoaderLink& link, StepReport& report) {
         return ProgramLogic(link, report, map, 105).status;
       }},
      {"EPLD erase",
       [](LoaderLink& link, StepReport& report) { return EraseEpldChain(link, report).status; }},
      {"setup block",
       [](LoaderLink& link, StepReport&) {
         return WriteSetupBlock(link, "10.1.2.3", "255.255.0.0", "10.1.0.1", "255.255.255.255", "");
       }},
      {"speed search", [](LoaderLink& link, StepReport&) { return LinkNegotiate(link, 115200); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimProbe probe({}, WorkingProbe());
    const SimState before = probe.state();
    const std::atomic<bool> stop{true};
    probe.link.stopRequest = &stop;
    const std::size_t sentBefore = probe.CommandCount();
    NullReport report;

    EXPECT_EQ(c.action(probe.link, report), kStopped);
    EXPECT_EQ(probe.state(), before);
    EXPECT_EQ(report.phases, 0) << "a phase began although nothing was done";
    // The setup block's identify reads; nothing else may have been sent.
    for (std::size_t i = sentBefore; i < probe.requests.size(); ++i) {
      EXPECT_NE(probe.requests[i][0], CMD_ERASE_SECTOR);
      EXPECT_NE(probe.requests[i][0], CMD_PROGRAM_MEMORY);
      EXPECT_NE(probe.requests[i][0], CMD_SET_ISP);
    }
  }
}

}  // namespace
}  // namespace quorv
