// Opening, Connect, Current, Ok and Cancel, the take and the button enabling.
#include <gtest/gtest.h>

#include "app/dialog_resources.h"
#include "loader/commands.h"
#include "tests/app/dialog_fixture.h"

namespace quorv::test {
namespace {

using Buttons = DialogTest::Buttons;

// After opening, the stored port index 0 and speed index 4 (115200) are selected, and each address
// box is limited to 15 characters. No port is opened yet, and only the first of the five button
// flags is set.
TEST_F(DialogTest, OpeningShowsStoredSettingsAndNewestImages) {
  Open();
  EXPECT_EQ(window.lists[kCtlPort],
            (std::vector<std::string>{"/dev/ttyUSB0 (FT232R USB UART)", "/dev/ttyS0"}));
  EXPECT_EQ(window.lists[kCtlSpeed],
            (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
  EXPECT_EQ(window.SelectedListEntry(kCtlPort), 0);
  EXPECT_EQ(window.SelectedListEntry(kCtlSpeed), 4);
  EXPECT_EQ(window.Text(kCtlIp), "192.168.1.10");
  for (int box : {kCtlIp, kCtlSubnet, kCtlGateway}) EXPECT_EQ(window.limits[box], 15);
  EXPECT_EQ(window.Text(kCtlFirmwareNewest), "1.05");
  EXPECT_EQ(window.Text(kCtlLogicNewest), "1.05");
  EXPECT_EQ(window.Status(), "");
  EXPECT_EQ(ButtonStates(), (Buttons{true, false, false, false, false}));
  EXPECT_EQ(opens, 0);
}

TEST_F(DialogTest, ConnectShowsTheProbeAndKeepsTheLinkOpen) {
  loader.state().serialNumber = "87654321";
  GiveSimFirmware(loader.state(), 104);
  Open();
  dialog->OnConnect();

  // The wait cursor surrounds the connect attempt, with one status line before it and another
  // after it.
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"wait on", "status: Connecting to Quorv Loader ...",
                                      "wait off", "status: Connecting to Quorv Loader passed!"}));
  EXPECT_EQ(window.Text(kCtlLoaderVersion), "1.02");
  EXPECT_EQ(window.Text(kCtlSerial), "87654321");
  // The MAC ends in the serial number's first six characters, 876543.
  EXPECT_EQ(window.Text(kCtlMac), "02A7C3876543");
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "1.04");
  // Only firmware was given to the simulated state, so the logic version reads as unknown.
  EXPECT_EQ(window.Text(kCtlLogicCurrent), "unknown");
  EXPECT_EQ(ButtonStates(), (Buttons{false, true, true, true, true}));
  EXPECT_EQ(openedPaths, (std::vector<std::string>{kSimPort}));
  EXPECT_TRUE(device.held());
  EXPECT_EQ(device.speed(), 115200u);
}

TEST_F(DialogTest, ConnectToAnUpToDateProbeLeavesUpdateDisabled) {
  GiveSimFirmware(loader.state(), 105);
  GiveSimLogic(loader.state(), 105);
  Open();
  dialog->OnConnect();
  EXPECT_EQ(ButtonStates(), (Buttons{false, true, true, true, false}));
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "1.05");
  EXPECT_EQ(window.Text(kCtlLogicCurrent), "1.05");
}

TEST_F(DialogTest, ConnectSucceedsAtTheTenthAttempt) {
  // answerAtOpen is the open at which the loader first answers. At 10 it answers on the dialog's
  // last allowed attempt, and at 11 (in the next test) it never answers within the ten attempts.
  answerAtOpen = 10;
  Open();
  dialog->OnConnect();
  EXPECT_EQ(opens, 10);
  EXPECT_EQ(window.Status(), "Connecting to Quorv Loader passed!");
  EXPECT_TRUE(window.boxes.empty());
}

TEST_F(DialogTest, ConnectGivesUpAfterTenAttempts) {
  answerAtOpen = 11;
  Open();
  dialog->OnConnect();
  EXPECT_EQ(opens, 10);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_PRED2(SameBox, window.boxes[0], (MessageBoxRequest{"Cannot connect to Quorv loader!"}));
  EXPECT_EQ(window.Status(), "Connecting to Quorv loader failed!");
  EXPECT_EQ(ButtonStates(), (Buttons{true, false, false, false, false}));
  EXPECT_FALSE(dialog->Link().open);
  EXPECT_EQ(window.Text(kCtlSerial), "");
}

// Each kind of port-open failure becomes the box's detail, prefixed with the port path. The opens
// counter still reaches 10, so a failing port is retried on every attempt.
TEST_F(DialogTest, ConnectThatCannotOpenThePortSaysWhy) {
  struct Case {
    PortOpenFailure failure;
    std::string detail;
  } cases[] = {
      {{PortOpenError::kInUse, "busy"}, "/dev/ttyUSB0: in use by another program"},
      {{PortOpenError::kNotFound, ""}, "/dev/ttyUSB0: no such device"},
      {{PortOpenError::kPermissionDenied, "Permission denied"},
       "/dev/ttyUSB0: permission denied; add your user to the dialout group and log in again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    openFailures = {{kSimPort, c.failure}};
    // The opens counter and the window log are reset for each case, so the counts and boxes
    // checked belong to that case alone.
    opens = 0;
    window.ClearLog();
    Open();
    dialog->OnConnect();
    EXPECT_EQ(opens, 10);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_PRED2(SameBox, window.boxes[0],
                 (MessageBoxRequest{"Cannot connect to Quorv loader!", "quorvAccess",
                                    MsgButtons::kOkOnly, MsgIcon::kNone, c.detail}));
  }
}

TEST_F(DialogTest, ConnectWithoutAPortSelected) {
  Open();
  window.SelectListEntry(kCtlPort, -1);
  dialog->OnConnect();
  EXPECT_EQ(opens, 0);  // an empty path never reaches a device
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].detail, "No serial port is selected.");
  EXPECT_EQ(dialog->m_portIndex, -1);
}

TEST_F(DialogTest, ConnectToALoaderOfVersionZero) {
  // A loader version of 0 is refused after the identity has been shown. The device is then
  // released after a single open.
  loader.state().loaderVersion = 0;
  Open();
  dialog->OnConnect();
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"There is no Quorvex connected!"}));
  EXPECT_EQ(window.Status(), "Connecting to Quorv loader failed!");
  EXPECT_EQ(window.Text(kCtlLoaderVersion), "unknown");
  EXPECT_EQ(window.Text(kCtlSerial), "12345678");  // the state was shown before the refusal
  EXPECT_EQ(ButtonStates(), (Buttons{true, false, false, false, false}));
  EXPECT_FALSE(device.held());
  EXPECT_EQ(opens, 1);
}

TEST_F(DialogTest, ConnectStopsWhenTheTakeIsRefused) {
  Open();
  // "1.2.3" is refused by the take before any port is opened, so the box is the only event.
  window.SetControlText(kCtlIp, "1.2.3");
  dialog->OnConnect();
  EXPECT_EQ(window.events, (std::vector<std::string>{"box: Invalid IP address!"}));
  EXPECT_EQ(opens, 0);
}

TEST_F(DialogTest, ConnectTakesTheChosenPortAndSpeed) {
  Open();
  window.SelectListEntry(kCtlPort, 1);
  // Speed index 0 is 9600 in the list shown on opening, and the device runs at that speed.
  window.SelectListEntry(kCtlSpeed, 0);
  dialog->OnConnect();
  EXPECT_EQ(openedPaths.front(), "/dev/ttyS0");
  EXPECT_EQ(dialog->m_portIndex, 1);
  EXPECT_EQ(dialog->m_speedIndex, 0);
  EXPECT_EQ(device.speed(), 9600u);
}

TEST_F(DialogTest, ConnectOpensATypedDevicePath) {
  Open();
  // A typed path is trimmed of its surrounding spaces and kept as m_portName, with the port index
  // set to -1.
  window.SetListEditText(kCtlPort, " /dev/pts/7 ");
  dialog->OnConnect();
  EXPECT_EQ(openedPaths.front(), "/dev/pts/7");
  EXPECT_EQ(dialog->m_portIndex, -1);
  EXPECT_EQ(dialog->m_portName, "/dev/pts/7");
  EXPECT_EQ(window.Status(), "Connecting to Quorv Loader passed!");
}

TEST_F(DialogTest, CurrentReadsTheVersionsAgainAndRestoresTakenFields) {
  OpenAndConnect();
  GiveSimFirmware(loader.state(), 105);
  // This edit was never taken, so the redisplay after Current puts back the stored 192.168.1.10.
  window.SetControlText(kCtlIp, "10.0.0.1");  // an edit since the last take
  dialog->OnCurrent();
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"wait on", "status: Reading current versions, please wait.",
                                      "wait off", "status: Reading current versions passed!"}));
  EXPECT_EQ(window.Text(kCtlFirmwareCurrent), "1.05");
  EXPECT_EQ(window.Text(kCtlIp), "192.168.1.10");
  // Only the firmware was raised to 105, and the logic still reads unknown. So the update stays
  // enabled, unlike the case where both parts are at 105.
  EXPECT_TRUE(window.Enabled(kCtlUpdate));  // the logic still differs
}

TEST_F(DialogTest, OkWithAnInvalidIpThenCurrentThenOk) {
  OpenAndConnect();
  window.SetControlText(kCtlIp, "255.255.255.255");
  // OK starts the firmware and releases the device before the take refuses the IP. The dialog does
  // not end, and the refused text stays in m_ipText.
  dialog->OnOK();
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"wait on", "status: Starting firmware please wait....",
                                      "wait off", "box: Invalid IP address!"}));
  EXPECT_PRED2(SameBox, window.boxes[0],
               (MessageBoxRequest{"Invalid IP address!", "quorvAccess", MsgButtons::kOkOnly,
                                  MsgIcon::kExclamation}));
  EXPECT_EQ(loader.counters().firmwareStarts, 1u);
  EXPECT_FALSE(device.held());
  EXPECT_EQ(window.endResult, 0);
  EXPECT_EQ(dialog->m_ipText, "255.255.255.255");  // a refused text stays in its field

  window.ClearLog();
  // The device was released when the firmware started, so Current now fails. A valid IP then lets
  // OK end the dialog with kIdOk.
  dialog->OnCurrent();
  EXPECT_EQ(window.BoxTexts(), (std::vector<std::string>{"Communication with Quorv failed!"}));
  EXPECT_EQ(window.Status(), "Reading current versions failed!");

  window.SetControlText(kCtlIp, "192.168.1.20");
  dialog->OnOK();
  EXPECT_EQ(window.endResult, kIdOk);
  EXPECT_EQ(dialog->m_ipText, "192.168.1.20");
}

TEST_F(DialogTest, CancelEndsWithoutATake) {
  OpenAndConnect();
  window.SetControlText(kCtlIp, "not an address");
  // Cancel also starts the firmware and ends the dialog, but it never takes the fields, so
  // m_ipText keeps its stored value.
  dialog->OnCancel();
  EXPECT_EQ(window.events,
            (std::vector<std::string>{"wait on", "status: Starting firmware please wait....",
                                      "wait off", "end 2"}));
  EXPECT_EQ(loader.counters().firmwareStarts, 1u);
  EXPECT_FALSE(device.held());
  EXPECT_EQ(dialog->m_ipText, "192.168.1.10");
}

TEST_F(DialogTest, OkAndCancelWithoutAConnectionEndTheDialog) {
  for (int result : {kIdOk, kIdCancel}) {
    SCOPED_TRACE(result);
    Open();
    if (result == kIdOk)
      dialog->OnOK();
    else
      dialog->OnCancel();
    EXPECT_EQ(window.endResult, result);
    // With no link open, neither OK nor Cancel sends any command to the loader.
    EXPECT_TRUE(commands.empty());
  }
}

TEST_F(DialogTest, TakeRefusesLongAddressTextsAtTheirField) {
  const std::string kLong = "192.168.100.2000";  // 16 characters
  struct Case {
    int box;
    std::string expectIp, expectSubnet, expectGateway;
  } cases[] = {
      {kCtlIp, kLong, "255.255.255.0", "192.168.1.1"},
      {kCtlSubnet, "10.1.1.1", kLong, "192.168.1.1"},
      {kCtlGateway, "10.1.1.1", "255.0.0.0", kLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    window.ClearLog();
    Open();
    window.SetControlText(kCtlIp, "10.1.1.1");
    window.SetControlText(kCtlSubnet, "255.0.0.0");
    window.SetControlText(kCtlGateway, "10.1.1.254");
    window.SetControlText(c.box, kLong);
    window.SelectListEntry(kCtlSpeed, 2);
    EXPECT_FALSE(dialog->UpdateData(true));
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_PRED2(SameBox, window.boxes[0],
                 (MessageBoxRequest{"Please enter no more than 15 characters.", "quorvAccess",
                                    MsgButtons::kOkOnly, MsgIcon::kExclamation}));
    EXPECT_EQ(window.focused, c.box);
    // The speed list is read before the address boxes, so the speed index is taken even though the
    // take is refused.
    EXPECT_EQ(dialog->m_speedIndex, 2);  // read before the refusal
    EXPECT_EQ(dialog->m_ipText, c.expectIp);
    EXPECT_EQ(dialog->m_subnetText, c.expectSubnet);
    EXPECT_EQ(dialog->m_gatewayText, c.expectGateway);
  }
}

// The subnet and gateway accept any text of up to 15 characters, even empty or all ones. Length is
// counted in characters, so 15 two-byte characters (30 bytes) pass.
TEST_F(DialogTest, TakeValidatesOnlyTheIpAddress) {
  struct Case {
    std::string ip, subnet, gateway;
    bool accepted;
  } cases[] = {
      {"10.0.0.1", "", "nonsense", true},
      {"10.0.0.1", "123456789012345", "255.255.255.255", true},
      // 15 characters that take two bytes each are still 15 characters.
      {"10.0.0.1",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "", true},
      {"255.255.255.255", "255.255.255.0", "10.0.0.254", false},
      {"", "255.255.255.0", "10.0.0.254", false},
      {"10.0.0", "255.255.255.0", "10.0.0.254", false},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.subnet + " " + c.gateway);
    window.ClearLog();
    window.SetControlText(kCtlIp, c.ip);
    window.SetControlText(kCtlSubnet, c.subnet);
    window.SetControlText(kCtlGateway, c.gateway);
    EXPECT_EQ(dialog->UpdateData(true), c.accepted);
    EXPECT_EQ(window.BoxTexts(), c.accepted ? std::vector<std::string>{}
                                            : std::vector<std::string>{"Invalid IP address!"});
    // The gateway is stored even when the IP is refused, so the IP check runs after all three
    // texts have been taken.
    EXPECT_EQ(dialog->m_gatewayText, c.gateway);
  }
}

TEST_F(DialogTest, AStoredTextTooLongIsShownWholeAndRefusedByTheTake) {
  Open();
  dialog->m_subnetText = "255.255.255.0 /24";
  // Showing the fields puts the stored text in whole, even though it is longer than the box limit.
  // Only the take then refuses it, by its length.
  dialog->UpdateData(false);
  EXPECT_EQ(window.Text(kCtlSubnet), "255.255.255.0 /24");
  EXPECT_FALSE(dialog->UpdateData(true));
  EXPECT_EQ(window.BoxTexts(),
            (std::vector<std::string>{"Please enter no more than 15 characters."}));
}

TEST_F(DialogTest, IndexesOutsideTheListsShowNoSelectionAndAreTakenAsMinusOne) {
  DialogTest::Open();
  // Both indexes lie past their lists; the speed list has entries 0 to 4.
  dialog->m_portIndex = 40;
  dialog->m_speedIndex = 5;
  dialog->UpdateData(false);
  EXPECT_EQ(window.SelectedListEntry(kCtlPort), -1);
  EXPECT_EQ(window.SelectedListEntry(kCtlSpeed), -1);
  ASSERT_TRUE(dialog->UpdateData(true));
  EXPECT_EQ(dialog->m_portIndex, -1);
  EXPECT_EQ(dialog->m_speedIndex, -1);
}

TEST_F(DialogTest, SystemCommandsOpenTheAboutBoxForItsItemOnly) {
  Open();
  // Each of the 64 command values is sent once, and the about box is counted for only 16 of them.
  for (unsigned command = 0; command < 64; ++command) dialog->OnSysCommand(command, 0);
  EXPECT_EQ(window.aboutShown, 16);  // 16 to 31
}

TEST_F(DialogTest, AnActionIgnoresRequestsWhileItRuns) {
  Open();
  int cancelsTried = 0;
  window.onKeepAlive = [&] {
    // A Cancel tried from inside the keep-alive while Connect runs is ignored. The dialog does not
    // end, Connect finishes normally, and the busy flag is cleared afterwards.
    if (cancelsTried++ == 0) dialog->OnCancel();
  };
  dialog->OnConnect();
  EXPECT_GT(cancelsTried, 0);
  EXPECT_EQ(window.endResult, 0);
  EXPECT_EQ(window.Status(), "Connecting to Quorv Loader passed!");
  EXPECT_FALSE(dialog->Busy());
}

TEST_F(DialogTest, AWaitOnASilentPortKeepsTheWindowAlive) {
  answerAtOpen = 11;
  Open();
  std::uint32_t last = clock.TickMs();
  std::uint32_t longestGap = 0;
  window.onKeepAlive = [&] {
    longestGap = std::max(longestGap, clock.TickMs() - last);
    last = clock.TickMs();
  };
  dialog->OnConnect();
  // The virtual clock starts at 1000, so ten silent attempts move it on by more than 10 seconds.
  // Even so, the window's keep-alive is called at most 120 ms apart throughout.
  EXPECT_GT(clock.TickMs() - 1000, 10'000u);  // ten attempts take a while
  EXPECT_LE(longestGap, 120u);
}

TEST_F(DialogTest, AnExceptionInAnActionIsReportedAndEndsTheWaitCursor) {
  Open();
  openFailures.clear();
  answerAtOpen = 1;
  // The opener throws instead of returning. The dialog catches the exception, shows its message in
  // a box, brings the wait depth back to 0 and is no longer busy.
  dialog->Link().opener = [](const std::string&,
                             PortOpenFailure&) -> std::unique_ptr<SerialDevice> {
    throw std::runtime_error("out of handles");
  };
  dialog->OnConnect();
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "The action stopped unexpectedly: out of handles");
  EXPECT_EQ(window.waitDepth, 0);
  EXPECT_FALSE(dialog->Busy());
}

// moment names the case, act brings a fresh dialog to that moment, and expected holds the five
// button flags that must follow.
struct EnablingCase {
  const char* moment;
  std::function<void(DialogTest&)> act;
  DialogTest::Buttons expected;
};

class EnablingTest : public DialogTest, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(EnablingTest, ButtonsFollowTheTable) {
  GetParam().act(*this);
  EXPECT_EQ(ButtonStates(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EnablingTest,
    ::testing::Values(EnablingCase{"opened",
                                   [](DialogTest& test) { test.Open(); },
                                   {true, false, false, false, false}},
                      EnablingCase{"connect failed",
                                   [](DialogTest& test) {
                                     test.answerAtOpen = 11;
                                     test.Open();
                                     test.dialog->OnConnect();
                                   },
                                   {true, false, false, false, false}},
                      EnablingCase{"connect passed",
                                   [](DialogTest& test) { test.OpenAndConnect(); },
                                   {false, true, true, true, true}},
                      EnablingCase{"current passed on an up-to-date probe",
                                   [](DialogTest& test) {
                                     test.OpenAndConnect();
                                     GiveSimFirmware(test.loader.state(), 105);
                                     GiveSimLogic(test.loader.state(), 105);
                                     test.dialog->OnCurrent();
                                   },
                                   {false, true, true, true, false}},
                      EnablingCase{"current failed",
                                   [](DialogTest& test) {
                                     test.OpenAndConnect();
                                     // Every reply is dropped, so Current fails. The buttons still
                                     // match a passed connect, because the link stays open.
                                     test.loader.config().faults.dropReplyRate = 1.0;
                                     test.dialog->OnCurrent();
                                   },
                                   {false, true, true, true, true}},
                      EnablingCase{"update passed",
                                   [](DialogTest& test) {
                                     test.OpenAndConnect();
                                     test.dialog->OnUpdate();
                                   },
                                   {false, true, true, true, false}},
                      EnablingCase{"erase passed without any images",
                                   [](DialogTest& test) {
                                     // The image directory is emptied, yet a passed erase still
                                     // leaves the last flag set.
                                     std::filesystem::remove_all(test.images.path());
                                     std::filesystem::create_directory(test.images.path());
                                     test.OpenAndConnect();
                                     test.dialog->OnErase();
                                   },
                                   {false, true, true, true, true}},
                      EnablingCase{"erase answered no on an up-to-date probe",
                                   [](DialogTest& test) {
                                     GiveSimFirmware(test.loader.state(), 105);
                                     GiveSimLogic(test.loader.state(), 105);
                                     test.OpenAndConnect();
                                     // The queued No answers the erase's question. The buttons
                                     // stay as for an up-to-date probe, with the last flag
                                     // cleared.
                                     test.window.answers = {MsgAnswer::kNo};
                                     test.dialog->OnErase();
                                   },
                                   {false, true, true, true, false}}),
    [](const auto& test) {
      std::string name;
      // Google Test parameter names may contain only letters, digits and underscores, so every
      // other character of the moment becomes an underscore.
      for (const char* p = test.param.moment; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace quorv::test
