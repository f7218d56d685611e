// The Update action over the simulated probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "loader/commands.h"
#include "tests/app/dialog_fixture.h"
#include "tests/logic/jedec_fixture.h"
#include "tests/support/srec_text.h"

namespace quorv::test {
namespace {

using test::S3;

// True when any text starts with the prefix; an empty list gives false, so an EXPECT_FALSE on it
// holds when no status was shown at all.
bool HasPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.starts_with(prefix); });
}

// With the fixture's defaults, both the firmware and the logic differ from the newest images, so
// both steps run in one OnUpdate without a message box.
TEST_F(DialogTest, UpdateProgramsFirmwareAndLogicToTheNewestImages) {
  OpenAndConnect();
  dialog->OnUpdate();

  EXPECT_EQ(loader.state().FirmwareWord(), 0x2569);
  EXPECT_EQ(loader.state().LogicWord(), 7105);
  // The logic step ends with the EPLD out of ISP mode.
  EXPECT_FALSE(loader.state().epld.isp);
  EXPECT_TRUE(window.boxes.empty());
  const std::vector<std::string> status = window.StatusTexts();
  ASSERT_FALSE(status.empty());
  // Every image is read before the probe changes: the JEDEC file before the erase.
  ASSERT_GE(status.size(), 2u);
  // The JEDEC file is read first and the flash erase comes second, so a bad logic image can stop
  // the update before the probe is touched.
  EXPECT_EQ(status[0], "Logic: Reading JEDEC File ...");
  EXPECT_EQ(status[1], "Firmware: Erasing Flash ...");
  EXPECT_EQ(status.back(), "Updating firmware and logic passed!");
  // The progress texts are only spot samples: each must appear somewhere in the status log, in any
  // order and among any others.
  for (const char* text :
       {"Firmware: Programming Flash ... ( 50% )", "Firmware: Programming Flash ... passed!",
        "Logic: Erasing ...", "Logic: Programming ... ( 99% )", "Logic: Verifying ... ( 99% )"}) {
    EXPECT_NE(std::find(status.begin(), status.end(), text), status.end()) << text;
  }
  // After the update passes, the current versions are shown again and equal the newest ones, so
  // Update is disabled because nothing differs.
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "1.05");
  EXPECT_EQ(window.Text(kCtlLogicCurrent), "1.05");
  EXPECT_EQ(window.Text(kCtlLoaderVersion), "1.02");
  EXPECT_FALSE(window.Enabled(kCtlUpdate));
  // The whole update runs under one wait cursor, begun first and ended last.
  EXPECT_EQ(window.events.front(), "wait on");
  EXPECT_EQ(window.events.back(), "wait off");
}

// The probe already has firmware 105, so only the logic differs and no status text starts with
// "Firmware:".
TEST_F(DialogTest, UpdateWithOnlyTheLogicDifferingSkipsTheFirmware) {
  GiveSimFirmware(loader.state(), 105);
  // The flash is copied before connecting so it can be compared whole afterwards, not only by
  // counting commands.
  const SimFlash flashBefore = loader.state().flash;
  OpenAndConnect();
  dialog->OnUpdate();

  const std::vector<std::string> status = window.StatusTexts();
  EXPECT_FALSE(HasPrefix(status, "Firmware:"));
  EXPECT_EQ(status.front(), "Logic: Reading JEDEC File ...");
  EXPECT_EQ(status.back(), "Updating firmware and logic passed!");
  EXPECT_EQ(CountCommands(CMD_ERASE_SECTOR) + CountCommands(CMD_PROGRAM_MEMORY), 0);
  EXPECT_TRUE(loader.state().flash == flashBefore);
  EXPECT_EQ(loader.state().LogicWord(), 7105);
  // One identify is sent in the whole run, after the logic step.
  EXPECT_EQ(CountCommands(CMD_IDENTIFY), 1);
}

// A serial number ending in C selects the COPJED21 logic image (see the next test), so removing
// COPJED20 shows that the other image is never opened.
TEST_F(DialogTest, UpdateOfAProbeWithTheOtherLogicUsesItsImage) {
  loader.state().serialNumber = "123456789C";
  OpenAndConnect();
  std::filesystem::remove(images.path() / "COPJED20.105");  // only the other kind is needed
  dialog->OnUpdate();
  EXPECT_EQ(window.Status(), "Updating firmware and logic passed!");
  EXPECT_EQ(loader.state().LogicWord(), 7105);
}

// The erase fault on this sector makes the firmware step fail; the logic step is never entered, so
// neither SET_ISP nor IDENTIFY is sent.
TEST_F(DialogTest, AFailedFirmwareStepSkipsTheLogic) {
  loader.config().faults.eraseFailSector = 0x1040000;
  OpenAndConnect();
  dialog->OnUpdate();

  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"Firmware update failed!"}));
  EXPECT_PRED2(SameBox, window.boxes[0], (MessageBoxRequest{"Firmware update failed!"}));
  EXPECT_EQ(CountCommands(CMD_SET_ISP), 0);
  EXPECT_EQ(CountCommands(CMD_IDENTIFY), 0);
  // The JEDEC file was read before the erase; no EPLD step followed.
  for (const char* step : {"Logic: Erasing", "Logic: Programming", "Logic: Verifying"}) {
    EXPECT_FALSE(HasPrefix(window.StatusTexts(), step)) << step;
  }
  EXPECT_EQ(window.Status(), "Updating firmware and logic failed!");
  // After a failure both current versions show "unknown", Update stays enabled and the dialog's
  // firmware version is reset to 0.
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "unknown");
  EXPECT_EQ(window.Text(kCtlLogicCurrent), "unknown");
  EXPECT_TRUE(window.Enabled(kCtlUpdate));
  EXPECT_EQ(dialog->m_firmwareVersion, 0);
}

// A verification mismatch at row 7 fails the logic step after the firmware step has already
// written its image, which stays on the probe.
TEST_F(DialogTest, AFailedLogicStepAfterThePassedFirmwareStillFails) {
  loader.config().faults.programmedMismatchRow = 7;
  OpenAndConnect();
  dialog->OnUpdate();

  EXPECT_EQ(loader.state().FirmwareWord(), 0x2569);
  EXPECT_EQ(window.BoxTexts(),
            (std::vector<std::string>{"Logic: Fuse map programmed verification failed!"}));
  EXPECT_EQ(CountCommands(CMD_SET_ISP, 0), 1);
  EXPECT_EQ(CountCommands(CMD_IDENTIFY), 0);
  EXPECT_EQ(window.Status(), "Updating firmware and logic failed!");
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "unknown");
  EXPECT_EQ(window.Text(kCtlLogicCurrent), "unknown");
}

// A JEDEC file that cannot be used shows its box before the firmware is
// erased: the probe keeps its firmware and its logic, nothing is sent.
TEST_F(DialogTest, AJedecFileThatCannotBeUsedIsRefusedBeforeTheFirmwareIsErased) {
  // Two malformed layouts: one with its fuse-list line replaced, one with an extra fuse in a row.
  JedecLayout noFuseList;
  noFuseList.fuseListLine = "*N no fuse list here";
  JedecLayout longRow;
  longRow.extraFuseInRow = 7;
  const struct {
    const char* name;
    std::optional<std::string> jedec;  // none: the file is missing
    const char* box;
  } cases[] = {
      {"missing", std::nullopt, "Logic: Cannot open JEDEC file!"},
      {"no fuse list", MakeJedec(noFuseList), "Logic: Illegal JEDEC file format!"},
      {"a row of the wrong size", MakeJedec(longRow), "Illegal JEDEC file format!"},
  };
  loader.state().serialNumber = "123456789C";  // wants COPJED21
  GiveSimFirmware(loader.state(), 104);        // the firmware is due too
  OpenAndConnect();
  // The snapshot is taken after connecting, so any later change to the probe comes from OnUpdate
  // alone.
  const SimState before = loader.state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file; only cases that have content write one, so the "missing" case
    // really has no file.
    std::filesystem::remove(images.path() / "COPJED21.105");
    if (c.jedec) images.Write("COPJED21.105", *c.jedec);
    // The log and the command list are cleared so that each case checks only its own update.
    window.ClearLog();
    commands.clear();
    dialog->OnUpdate();

    EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{c.box}));
    // Only the reading text and the final failure appear: the firmware erase is never started.
    EXPECT_EQ(window.StatusTexts(),
              (std::vector<std::string>{"Logic: Reading JEDEC File ...",
                                        "Updating firmware and logic failed!"}));
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(loader.state() == before) << "the probe changed";
  }
}

// The directory is removed and made again empty, so no image of either kind exists.
TEST_F(DialogTest, UpdateWithNoImagesOnABlankProbeFailsWithoutTouchingIt) {
  // Possible after an Erase when no image exists: both pairs are 0. No image
  // is not "up to date": the update fails in the firmware step, nothing sent.
  std::filesystem::remove_all(images.path());
  std::filesystem::create_directory(images.path());
  OpenAndConnect();
  dialog->OnUpdate();
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"Firmware update failed!"}));
  EXPECT_EQ(window.Status(), "Updating firmware and logic failed!");
  EXPECT_TRUE(commands.empty());
}

TEST_F(DialogTest, UpdateWithoutAnyFirmwareImageFailsInTheFirmwareStep) {
  GiveSimFirmware(loader.state(), 104);
  std::filesystem::remove(images.path() / "QVXPQ3FW.105");
  OpenAndConnect();
  // With no firmware image the newest firmware is 0, which differs from the probe's 1.04, so
  // Update is offered and must then fail.
  ASSERT_TRUE(window.Enabled(kCtlUpdate));  // newest firmware 0 differs from 1.04
  dialog->OnUpdate();
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"Firmware update failed!"}));
  EXPECT_TRUE(commands.empty());
}

// An image that would write outside the firmware or over its marker is
// refused before anything is erased, with the usual failure texts.
TEST_F(DialogTest, AnImageThatWouldHarmTheProbeIsRefusedBeforeTheErase) {
  // The probe has firmware 104, so a .106 image is the newer one; each bad image combines a
  // version record with one harmful record.
  GiveSimFirmware(loader.state(), 104);
  const SimState before = loader.state();
  const std::string version = S3(0x1040004, {0x25, 0x6A});
  const std::string images106[] = {
      version + S3(0x1000000, {1, 2, 3, 4}),                       // the loader's area
      version + S3(0x1008000, {1, 2, 3, 4}),                       // the setup block
      S3(0x1040000, {0xAA, 0x55, 0x55, 0xAA}) + version,           // the marker word
      version + S3(0x1040010, {1, 2, 3, 4}) + S3(0x1040012, {9}),  // overlapping records
  };
  // A .106 file exists before OpenAndConnect; each case in the loop then rewrites it under the
  // same name.
  images.Write("QVXPQ3FW.106", images106[0]);
  OpenAndConnect();
  for (const std::string& image : images106) {
    SCOPED_TRACE(image);
    images.Write("QVXPQ3FW.106", image);
    window.ClearLog();
    commands.clear();
    dialog->OnUpdate();
    EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"Firmware update failed!"}));
    EXPECT_EQ(window.StatusTexts(),
              (std::vector<std::string>{"Firmware: Programming Flash ... failed!",
                                        "Updating firmware and logic failed!"}));
    // The image is refused while it is being checked: no erase or program command goes out, though
    // the status names the programming step.
    EXPECT_EQ(CountCommands(CMD_ERASE_SECTOR) + CountCommands(CMD_PROGRAM_MEMORY), 0);
    EXPECT_TRUE(loader.state() == before) << "the probe changed";
  }
}

// The first update shows no 0% text; after the firmware is set back to 104 and OnCurrent re-reads
// it, the second firmware step shows 0% first.
TEST_F(DialogTest, ASecondUpdateInTheSameRunShowsZeroPercentFirst) {
  OpenAndConnect();
  dialog->OnUpdate();
  const std::vector<std::string> first = window.StatusTexts();
  EXPECT_FALSE(HasPrefix(first, "Firmware: Programming Flash ... ( 0% )"));

  GiveSimFirmware(loader.state(), 104);
  dialog->OnCurrent();
  window.ClearLog();
  dialog->OnUpdate();
  EXPECT_TRUE(HasPrefix(window.StatusTexts(), "Firmware: Programming Flash ... ( 0% )"));
}

}  // namespace
}  // namespace quorv::test
