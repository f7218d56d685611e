// A loader that answers later than the host waits: every reply still comes,
// but after the attempt that asked for it has given up. The late replies then
// meet the host while it waits for the reply to a later request. In virtual
// time against the in-process simulated loader.
#include <gtest/gtest.h>

#include <string>

#include "firmware/flash_programming.h"
#include "tests/support/recording_ui.h"
#include "tests/support/sim_probe.h"
#include "tests/support/temp_dir.h"
#include "ui/step_texts.h"

namespace quorv {
namespace {

// One S3 record of 16 bytes at `address`.
std::string Record(std::uint32_t address, std::uint8_t fill) {
  unsigned sum = 0x15;
  char text[80];
  auto at = static_cast<std::size_t>(std::snprintf(text, sizeof text, "S315%08X", address));
  for (int shift = 24; shift >= 0; shift -= 8) sum += (address >> shift) & 0xFF;
  for (int i = 0; i < 16; ++i) {
    at += static_cast<std::size_t>(std::snprintf(text + at, sizeof text - at, "%02X", fill));
    sum += fill;
  }
  std::snprintf(text + at, sizeof text - at, "%02X\n", ~sum & 0xFF);
  return text;
}

bool MarkerStands(const SimState& state) {
  return state.flash.At(0x1040000) == 0xAA && state.flash.At(0x1040001) == 0x55 &&
         state.flash.At(0x1040002) == 0x55 && state.flash.At(0x1040003) == 0xAA;
}

// The link takes any well-formed reply as the reply to the request in flight
// (the reply's sequence bits are not read), so after one attempt has timed
// out every later program command may take the late reply of the one before
// it, and the last record's failure is never seen. Programming therefore
// reads the image back before the marker whenever an attempt went
// unanswered.
//
// Program replies come 1.6 s late, past the host's limit for them (about
// 1.3 s at 115200 bit/s) but well inside its limit for a sector erase. The
// last record fails in the probe. Whatever the run reports, the marker must
// not end up in flash: the image behind it is incomplete.
TEST(LateReplyTest, FailedRecordNeverGetsTheMarker) {
  test::TempDir dir;
  const auto image = dir.Write(
      "QVXPQ3FW.105", Record(0x1040004, 0x11) + Record(0x1040014, 0x22) + Record(0x1040024, 0x33));
  SimConfig config;
  config.faults.delayMs = 1600;
  config.faults.programFailRange = std::make_pair(0x1040024u, 0x1040033u);
  test::SimProbe probe(config);

  test::RecordingUi ui;
  ProgressMemory progress;
  StepTexts texts(ui, progress);
  const StatusCode code = ProgramFirmwareFile(probe.link, texts, image);
  // Let every reply still on its way arrive.
  probe.clock.Advance(60000);
  EXPECT_NE(code, kOk);
  EXPECT_EQ(ui.Status(), "Firmware: Programming Flash ... failed!");
  EXPECT_FALSE(MarkerStands(probe.state())) << "marker written over an incomplete image";
}

}  // namespace
}  // namespace quorv
