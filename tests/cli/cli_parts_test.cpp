// Parts of quorvctl that the end-to-end tests cannot pin down: the read-back
// after programming must name the first byte that differs.
#include <gtest/gtest.h>

#include "firmware/firmware_verify.h"
#include "firmware/flash_programming.h"
#include "ui/step_texts.h"
#include "link/link_startup.h"
#include "sim/sim_device.h"
#include "tests/support/sim_process.h"
#include "tests/support/recording_ui.h"

namespace quorv {
namespace {

// The sample firmware programmed into a simulated probe in virtual time.
struct ProgrammedProbe {
  ProgrammedProbe() {
    link.clock = &clock;
    link.opener = device.Opener();
  }
  VirtualClock clock;
  SimLoader loader;
  SimDevice device{loader, clock};
  LoaderLink link;
  test::RecordingUi ui;
};

TEST(FirmwareVerifyTest, NamesTheFirstDifferingAddress) {
  const std::filesystem::path image = test::SimulatorPath().parent_path() / "QVXPQ3FW.105";
  struct Case {
    const char* name;
    std::vector<std::uint32_t> spoiled;  // flash bytes changed after programming
    bool includeMarker;
    std::optional<std::uint32_t> mismatch;
  };
  const Case cases[] = {
      {"intact", {}, true, std::nullopt},
      {"first data byte", {0x1040004}, true, 0x1040004},
      {"two bytes, the lower one reported", {0x1040200, 0x1040100}, true, 0x1040100},
      {"marker word", {0x1040002}, true, 0x1040002},
      // While programming the marker is not written yet: it must not count.
      {"marker word, marker left out", {0x1040002}, false, std::nullopt},
      {"first data byte, marker left out", {0x1040004}, false, 0x1040004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgrammedProbe probe;
    ASSERT_EQ(LinkOpenDevice(probe.link, "sim", 115200), kOk);
    ProgressMemory progress;
    ASSERT_EQ(ProgramFirmwareFile(probe.link, probe.ui, image, progress), kOk);
    for (std::uint32_t at : c.spoiled) {
      SimFlash& flash = probe.loader.state().flash;
      flash.Set(at, static_cast<std::uint8_t>(flash.At(at) ^ 0x10));
    }
    const auto load = LoadFirmwareImage(image);
    ASSERT_TRUE(load) << load.error.Describe();
    VerifyOptions options;
    options.includeMarker = c.includeMarker;
    const VerifyResult result = VerifyFirmware(probe.link, *load.image, options);
    EXPECT_EQ(result.status, kOk);
    ASSERT_EQ(result.mismatch.has_value(), c.mismatch.has_value());
    if (c.mismatch) {
      // The address, and the bytes from there on as the image has them and as found.
      EXPECT_EQ(result.mismatch->address, *c.mismatch);
      ASSERT_FALSE(result.mismatch->expected.empty());
      EXPECT_EQ(result.mismatch->found.size(), result.mismatch->expected.size());
      EXPECT_EQ(result.mismatch->found[0], result.mismatch->expected[0] ^ 0x10);
    }
    if (!c.mismatch) {
      // The sample's data, and the marker when asked for.
      EXPECT_EQ(result.bytesCompared, 16384u + (c.includeMarker ? 4u : 0u));
    }
  }
}

}  // namespace
}  // namespace quorv
