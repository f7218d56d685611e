// The Erase and Transmit actions over the simulated probe.
#include <gtest/gtest.h>

#include "firmware/flash_map.h"
#include "loader/commands.h"
#include "tests/app/dialog_fixture.h"
#include "tests/support/srec_text.h"

namespace quorv::test {
namespace {

using test::S3;

bool FlashErased(const SimState& state) {
  return state.flash.ProgrammedRuns().empty();
}

// With no answer queued, the question counts as Yes here, as the erase going ahead shows. Both
// images are given first so that the version texts visibly change to "unknown" afterwards.
TEST_F(DialogTest, EraseAnsweredYesErasesEpldAndFlash) {
  GiveSimFirmware(loader.state(), 105);
  GiveSimLogic(loader.state(), 105);
  OpenAndConnect();
  dialog->OnErase();

  ASSERT_GE(window.boxes.size(), 1u);
  EXPECT_PRED2(SameBox, window.boxes[0],
               (MessageBoxRequest{"Erase Flash and EPLD?", "quorvAccess", MsgButtons::kYesNo,
                                  MsgIcon::kQuestion}));
  // The erase itself shows no box after the question: errors and success are reported only through
  // the status line.
  EXPECT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.StatusTexts(),
            (std::vector<std::string>{"Erasing Flash and EPLD ...", "Logic: Erasing ...",
                                      "Erasing all flash sectors ...",
                                      "Erasing Flash and EPLD passed!"}));
  EXPECT_TRUE(FlashErased(loader.state()));
  EXPECT_TRUE(loader.state().epld.UesErased());
  // ISP mode is switched off again once the logic erase is done.
  EXPECT_FALSE(loader.state().epld.isp);
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "unknown");
  EXPECT_EQ(window.Text(kCtlLogicCurrent), "unknown");
  EXPECT_EQ(window.Text(kCtlLoaderVersion), "1.02");  // loader version, serial and MAC stay
  EXPECT_EQ(window.Text(kCtlMac), "02A7C3123456");
  // Update stays enabled so the erased probe can be programmed again straight away.
  EXPECT_TRUE(window.Enabled(kCtlUpdate));
  // OpenAndConnect cleared commands, so only the sector erases sent by this erase are counted.
  EXPECT_EQ(CountCommands(CMD_ERASE_SECTOR), 6);
}

TEST_F(DialogTest, EraseAnsweredNoChangesNothing) {
  GiveSimFirmware(loader.state(), 105);
  OpenAndConnect();
  // A full copy of the simulator state, compared with operator== after No to prove the probe was
  // not touched.
  const SimState before = loader.state();
  window.answers = {MsgAnswer::kNo};
  dialog->OnErase();
  // The event log holds only the question: no wait cursor and no status text, because the dialog
  // returns before any work.
  EXPECT_EQ(window.events, (std::vector<std::string>{"box: Erase Flash and EPLD?"}));
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(loader.state() == before);
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "1.05");
}

TEST_F(DialogTest, EraseWithAnotherEpldTypeStillErasesTheFlashAndFails) {
  GiveSimFirmware(loader.state(), 105);
  GiveSimLogic(loader.state(), 105);
  // With this fault the EPLD reports a device type the logic steps do not know.
  loader.config().faults.deviceType = 7;
  OpenAndConnect();
  // Captured because a failed erase must leave the Update button as it found it.
  const bool updateBefore = window.Enabled(kCtlUpdate);
  dialog->OnErase();

  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"Erase Flash and EPLD?",
                                                         "Logic: Unknown ispLSI device type!"}));
  // The EPLD erase is never sent for the unknown type, yet ISP is still switched off with one
  // CMD_SET_ISP whose argument is 0.
  EXPECT_EQ(CountCommands(CMD_ERASE_EPLD), 0);
  EXPECT_EQ(loader.state().LogicWord(), 7105);  // the EPLD was not touched
  EXPECT_EQ(CountCommands(CMD_SET_ISP, 0), 1);
  EXPECT_FALSE(loader.state().epld.isp);
  // The flash erase runs even though the logic step failed, so the firmware version also falls
  // back to "unknown".
  EXPECT_TRUE(FlashErased(loader.state()));
  EXPECT_EQ(window.Status(), "Erasing Flash and EPLD failed!");
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "unknown");
  EXPECT_EQ(window.Text(kCtlLogicCurrent), "unknown");
  EXPECT_EQ(window.Enabled(kCtlUpdate), updateBefore);
}

TEST_F(DialogTest, AFailedFlashEraseShowsNoBoxOfItsOwn) {
  // The fault makes erasing the sector at this address fail. No images are given, so both versions
  // start out unknown.
  loader.config().faults.eraseFailSector = 0x1010000;
  OpenAndConnect();
  dialog->OnErase();
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"Erase Flash and EPLD?"}));
  // Three erase commands instead of the six of a full erase: the erasing stops at the sector whose
  // erase fails.
  EXPECT_EQ(CountCommands(CMD_ERASE_SECTOR), 3);
  EXPECT_EQ(window.Status(), "Erasing Flash and EPLD failed!");
  // The version members are reset to 0, the value shown as "unknown".
  EXPECT_EQ(dialog->m_firmwareVersion, 0);
  EXPECT_EQ(dialog->m_logicVersion, 0);
}

TEST_F(DialogTest, TransmitWritesTheSetupBlock) {
  OpenAndConnect();
  window.SetControlText(kCtlIp, "192.168.1.10");
  window.SetControlText(kCtlSubnet, "255.255.255.0");
  // A gateway of all ones is accepted and written.
  window.SetControlText(kCtlGateway, "255.255.255.255");
  dialog->OnTransmit();

  // The wait cursor wraps only the write, and the final status comes after it is turned off.
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"wait on", "status: Writing setup data ....", "wait off",
                                      "status: Writing setup data passed"}));
  const std::uint8_t expected[] = {0x02, 0xA7, 0xC3, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xC0,
                                   0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // The bytes are compared one at a time so that a failure names its offset in the setup sector.
  for (std::uint32_t i = 0; i < sizeof expected; ++i) {
    EXPECT_EQ(loader.state().flash.At(kSetupSector + i), expected[i]) << "offset " << i;
  }
  // The gateway text taken from the control is kept in the dialog member.
  EXPECT_EQ(dialog->m_gatewayText, "255.255.255.255");
}

// Writing the setup data erases the last firmware sector too: where the
// probe's firmware image has data there, the user is asked first, and No
// leaves the probe as it was.
TEST_F(DialogTest, TransmitAsksFirstWhenItWouldEraseFirmwareData) {
  // The image holds data at 0x10C0100, which lies in the last firmware sector that the setup write
  // erases.
  images.Write("QVXPQ3FW.106", S3(0x1040004, {0x25, 0x6A}) + S3(0x10C0100, {1, 2, 3, 4}));
  const MessageBoxRequest question{
      "Writing the setup data also erases the last firmware sector, where the probe's firmware "
      "(QVXPQ3FW.106) has data. The firmware must be programmed again afterwards.\n\n"
      "Write the setup data anyway?",
      "quorvAccess", MsgButtons::kYesNo, MsgIcon::kExclamation};
  // Both answers run from the same fresh state; the state is reset at the top of every round so
  // the Yes round's write cannot leak into another round.
  for (const MsgAnswer answer : {MsgAnswer::kNo, MsgAnswer::kYes}) {
    SCOPED_TRACE(answer == MsgAnswer::kYes ? "Yes" : "No");
    loader.state() = {};
    // Version 106 on the probe is what makes the dialog look into the image QVXPQ3FW.106.
    GiveSimFirmware(loader.state(), 106);
    // A non-erased byte in the probe's flash at the address where the image has data.
    loader.state().flash.Set(0x10C0100, 0x11);
    const SimState before = loader.state();
    OpenAndConnect();
    window.answers = {answer};
    dialog->OnTransmit();
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_PRED2(SameBox, window.boxes[0], question);
    if (answer == MsgAnswer::kNo) {
      EXPECT_EQ(window.events, (std::vector<std::string>{"box: " + question.text}));
      EXPECT_TRUE(commands.empty());
      EXPECT_EQ(loader.state(), before);
    } else {
      EXPECT_EQ(window.StatusTexts(),
                (std::vector<std::string>{"Writing setup data ....", "Writing setup data passed"}));
      // A written setup byte differs from the erased value, so the write did happen after Yes.
      EXPECT_EQ(loader.state().flash.At(kSetupSector + 8), 192);
      // After Yes, the firmware byte in the last sector reads as erased.
      EXPECT_EQ(loader.state().flash.At(0x10C0100), 0xFF);
    }
    // Closes the dialog so that the next round can open a new one.
    dialog->OnCancel();
  }
}

TEST_F(DialogTest, TransmitRefusedByTheTakeSendsNothing) {
  OpenAndConnect();
  // 300 is outside 0..255, so the IP address is refused with a box before anything is sent.
  window.SetControlText(kCtlIp, "192.168.1.300");
  dialog->OnTransmit();
  EXPECT_EQ(window.events, (std::vector<std::string>{"box: Invalid IP address!"}));
  EXPECT_TRUE(commands.empty());
}

// The probe would get all ones for a mask or gateway that is no address:
// refused with a box naming the field, before anything is sent. All ones
// itself stays a mask or gateway that may be written.
TEST_F(DialogTest, TransmitRefusesAMaskOrGatewayThatIsNoAddress) {
  // The suffix shared by every box text, appended to the name of the field that is refused.
  const std::string rule = ": not a dotted quad a.b.c.d of numbers 0..255";
  const struct {
    const char* mask;
    const char* gateway;
    std::string box;
    int focused;
  } cases[] = {
      {"255.255.0", "10.0.0.1", "Subnet Mask" + rule, kCtlSubnet},
      {"255.255.255.0", "bogus", "Default Gateway" + rule, kCtlGateway},
      {"255.255.255.0", "", "Default Gateway" + rule, kCtlGateway},
      {"255.255.256.0", "10.0.0.300", "Subnet Mask" + rule, kCtlSubnet},
  };
  // The last case has both fields bad and expects the Subnet Mask box, so the mask is checked
  // first. An empty gateway is refused like any other text that is no address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box + " for " + c.mask + " / " + c.gateway);
    OpenAndConnect();
    window.SetControlText(kCtlIp, "10.0.0.2");
    window.SetControlText(kCtlSubnet, c.mask);
    window.SetControlText(kCtlGateway, c.gateway);
    // Focus is cleared so that the check below shows that the dialog moved focus to the refused
    // field.
    window.focused = 0;
    dialog->OnTransmit();
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_PRED2(
        SameBox, window.boxes[0],
        (MessageBoxRequest{c.box, "quorvAccess", MsgButtons::kOkOnly, MsgIcon::kExclamation}));
    EXPECT_EQ(window.events, (std::vector<std::string>{"box: " + c.box}));
    EXPECT_EQ(window.focused, c.focused);
    EXPECT_TRUE(commands.empty());
    dialog->OnCancel();
  }
}

TEST_F(DialogTest, TransmitFailures) {
  struct Case {
    const char* what;
    std::function<void(SimFaults&)> fault;
  } cases[] = {
      {"erase fails", [](SimFaults& f) { f.eraseFailSector = kSetupSector; }},
      {"program fails",
       [](SimFaults& f) { f.programFailRange = std::make_pair(kSetupSector, kSetupSector); }},
      // The identify reply carries no serial number to build the MAC from.
      {"probe without identity", [](SimFaults& f) { f.identify16 = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults are cleared at the start of each round so that no earlier case's fault carries over.
    loader.config().faults = {};
    OpenAndConnect();
    // Applied only after OpenAndConnect, so connecting succeeds and only the transmit meets the
    // fault.
    c.fault(loader.config().faults);
    dialog->OnTransmit();
    EXPECT_EQ(window.StatusTexts(),
              (std::vector<std::string>{"Writing setup data ....", "Writing setup data failed!"}));
    ASSERT_EQ(window.boxes.size(), 1u);
    // Every failure gives the same box, captioned "Error", after the failed status.
    EXPECT_PRED2(SameBox, window.boxes[0],
                 (MessageBoxRequest{"Transfer failed!", "Error", MsgButtons::kOkOnly,
                                    MsgIcon::kExclamation}));
    // Transmit changes no version text and no button.
    EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "unknown");
    // Connect is still disabled after a failed transmit, as connecting left it.
    EXPECT_FALSE(window.Enabled(kCtlConnect));
    dialog->OnCancel();
  }
}

}  // namespace
}  // namespace quorv::test
