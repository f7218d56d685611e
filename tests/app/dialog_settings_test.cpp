// Stored settings into and out of the dialog, the port list's choices and the
// words for a port that cannot be opened.
#include <gtest/gtest.h>

#include <map>

#include "app/open_failure_text.h"
#include "app/port_choices.h"
#include "app/settings_store.h"
#include "tests/app/dialog_fixture.h"

namespace quorv::test {
namespace {

// Settings in memory, recording the order of writes.
class MemorySettings : public SettingsStore {
 public:
  // A missing name gives nullopt. A stored number is cast from the unsigned map value back to
  // signed, so 0xFFFFFFFF reads as -1.
  std::optional<std::int32_t> ReadNumber(std::string_view name) override {
    const auto found = numbers.find(std::string(name));
    if (found == numbers.end()) return std::nullopt;
    return static_cast<std::int32_t>(found->second);
  }
  std::optional<std::string> ReadText(std::string_view name) override {
    const auto found = texts.find(std::string(name));
    if (found == texts.end()) return std::nullopt;
    return found->second;
  }
  void WriteNumber(std::string_view name, std::int32_t value) override {
    // Stored as unsigned, like a 32-bit registry number, so -1 is kept as 0xFFFFFFFF.
    numbers[std::string(name)] = static_cast<std::uint32_t>(value);
    // Records every write in call order, including duplicates, so tests can check the saving
    // order.
    writes.emplace_back(name);
  }
  void WriteText(std::string_view name, const std::string& text) override {
    texts[std::string(name)] = text;
    writes.emplace_back(name);
  }

  std::map<std::string, std::uint32_t> numbers;  // as 32-bit registry numbers
  std::map<std::string, std::string> texts;
  std::vector<std::string> writes;
};

// Builds the dialog itself instead of calling Open, so the stored settings, not the fixture's
// defaults, fill the controls. No frame hook is set, so commands stays empty.
class SettingsTest : public DialogTest {
 protected:
  // Start-up as the application does it: create, load, open.
  void StartWith(MemorySettings& settings) {
    DialogEnvironment environment;
    environment.clock = &clock;
    // Every open reaches the simulated device and only records its path; there are no open
    // failures and no silent port.
    environment.opener = [this](const std::string& path, PortOpenFailure& failure) {
      openedPaths.push_back(path);
      return device.Opener()(path, failure);
    };
    environment.imageDirectory = images.path();
    environment.ports = ports;
    dialog = std::make_unique<CQuorvsetupDlg>(window, environment);
    // Settings are loaded before OnInitDialog so that the first control contents show them.
    LoadDialogSettings(settings, *dialog);
    ASSERT_TRUE(dialog->OnInitDialog());
  }
};

TEST_F(SettingsTest, FirstRunOpensWithTheDefaults) {
  MemorySettings settings;
  StartWith(settings);
  EXPECT_EQ(window.SelectedListEntry(kCtlPort), 0);
  EXPECT_EQ(window.SelectedListEntry(kCtlSpeed), 0);
  EXPECT_EQ(window.Text(kCtlIp), "111.111.111.111");
  EXPECT_EQ(window.Text(kCtlSubnet), "255.255.255.0");
  EXPECT_EQ(window.Text(kCtlGateway), "255.255.255.255");
  // Starting up only reads: an empty store gets no writes.
  EXPECT_TRUE(settings.writes.empty());
}

TEST_F(SettingsTest, OkStoresTheTakenValuesInOrder) {
  MemorySettings settings;
  StartWith(settings);
  window.SelectListEntry(kCtlPort, 1);
  window.SelectListEntry(kCtlSpeed, 3);
  window.SetControlText(kCtlIp, "10.0.0.2");
  window.SetControlText(kCtlSubnet, "255.0.0.0");
  window.SetControlText(kCtlGateway, "anything");
  dialog->OnOK();
  // OnOK must end the dialog with kIdOk before the values are saved.
  ASSERT_EQ(window.endResult, kIdOk);
  SaveDialogSettings(settings, *dialog);
  EXPECT_EQ(settings.writes, (std::vector<std::string>{"Baudrate", "ComPort", "ComPortName",
                                                       "QuorvIP", "Subnet", "Gateway"}));
  // Baudrate stores the speed list index, not a rate.
  EXPECT_EQ(settings.numbers["Baudrate"], 3u);
  EXPECT_EQ(settings.numbers["ComPort"], 1u);
  EXPECT_EQ(settings.texts["ComPortName"], "/dev/ttyS0");
  EXPECT_EQ(settings.texts["QuorvIP"], "10.0.0.2");
  EXPECT_EQ(settings.texts["Subnet"], "255.0.0.0");
  // The gateway text is saved as typed; OK does not check it as an address, unlike Transmit.
  EXPECT_EQ(settings.texts["Gateway"], "anything");
}

TEST_F(SettingsTest, StoredPortsComeBackSelected) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> comPort;
    std::optional<std::string> comPortName;
    int selected;
    std::string boxText;
  } cases[] = {
      {"index only", 1, std::nullopt, 1, "/dev/ttyS0"},
      {"index outside the list", 40, std::nullopt, -1, ""},
      {"name wins over a moved index", 0, "/dev/ttyS0", 1, "/dev/ttyS0"},
      {"a pseudo-terminal is added and selected", 0, "/dev/pts/4", 2, "/dev/pts/4"},
      {"an empty name leaves the index", 1, "", 1, "/dev/ttyS0"},
  };
  // An index outside the list gives no selection and an empty box. A stored name wins over the
  // index. A path that is not listed is appended as a third entry and selected. An empty name
  // falls back on the index.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySettings settings;
    if (c.comPort) settings.numbers["ComPort"] = *c.comPort;
    if (c.comPortName) settings.texts["ComPortName"] = *c.comPortName;
    StartWith(settings);
    EXPECT_EQ(window.SelectedListEntry(kCtlPort), c.selected);
    EXPECT_EQ(window.ListEditText(kCtlPort), c.boxText);
  }
}

TEST_F(SettingsTest, NoSelectionIsStoredWithAllBitsSet) {
  MemorySettings settings;
  settings.numbers["ComPort"] = 40;
  settings.numbers["Baudrate"] = 0xFFFFFFFF;
  StartWith(settings);
  // The stored 0xFFFFFFFF reads back as -1, meaning no speed is selected.
  EXPECT_EQ(dialog->m_speedIndex, -1);
  dialog->OnOK();
  ASSERT_EQ(window.endResult, kIdOk);
  SaveDialogSettings(settings, *dialog);
  // ComPort 40 was outside the list, so no port was selected, and no selection is saved with all
  // bits set.
  EXPECT_EQ(settings.numbers["ComPort"], 0xFFFFFFFFu);
  EXPECT_EQ(settings.numbers["Baudrate"], 0xFFFFFFFFu);
  EXPECT_EQ(settings.texts["ComPortName"], "");
}

TEST_F(SettingsTest, ASeededPseudoTerminalConnects) {
  MemorySettings settings;
  // Speed index 4 gives 115200 baud on the device, as the last check shows.
  settings.numbers["Baudrate"] = 4;
  settings.texts["ComPortName"] = "/dev/pts/9";
  StartWith(settings);
  dialog->OnConnect();
  EXPECT_EQ(window.Status(), "Connecting to Quorv Loader passed!");
  EXPECT_EQ(dialog->SelectedPortPath(), "/dev/pts/9");
  EXPECT_EQ(device.speed(), 115200u);
}

// An adapter above COM19 was stored as the list's 21st entry; with the
// other adapter unplugged it is now the 20th, and Connect opens it.
TEST_F(SettingsTest, AComPortAboveCom19ComesBackByItsPath) {
  ports = ComPortEntries({{"COM3", ""}, {"COM23", "USB Serial Port"}});
  MemorySettings settings;
  // The stored index no longer fits the shorter list; the stored path finds the entry at index 19
  // instead.
  settings.numbers["ComPort"] = 20;
  settings.texts["ComPortName"] = "\\\\.\\COM23";
  StartWith(settings);
  EXPECT_EQ(window.SelectedListEntry(kCtlPort), 19);
  dialog->OnConnect();
  EXPECT_EQ(window.Status(), "Connecting to Quorv Loader passed!");
  // Connect opens only the stored path, once.
  EXPECT_EQ(openedPaths, (std::vector<std::string>{"\\\\.\\COM23"}));
  dialog->OnOK();
  SaveDialogSettings(settings, *dialog);
  // The saved index follows the entry's new position, while the saved path stays the same.
  EXPECT_EQ(settings.numbers["ComPort"], 19u);
  EXPECT_EQ(settings.texts["ComPortName"], "\\\\.\\COM23");
}

// The box text is matched against an entry's label or its bare path. Otherwise the trimmed text
// becomes the path with index -1, and an empty box gives an empty path whatever is selected.
TEST(PortChoiceTest, ReadsTheBoxAgainstTheEntries) {
  const std::vector<PortEntry> entries = {{"/dev/ttyUSB0", "/dev/ttyUSB0 (FT232R USB UART)"},
                                          {"/dev/ttyACM0", "/dev/ttyACM0"}};
  struct Case {
    int selected;
    std::string box;
    int index;
    std::string path;
  } cases[] = {
      {0, "/dev/ttyUSB0 (FT232R USB UART)", 0, "/dev/ttyUSB0"},
      {0, "/dev/ttyACM0", 1, "/dev/ttyACM0"},   // another entry typed over the selection
      {-1, "/dev/ttyUSB0", 0, "/dev/ttyUSB0"},  // an entry's bare path
      {0, "  /tmp/probe  ", -1, "/tmp/probe"},
      {1, "", -1, ""},
      {-1, "", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    const PortChoice choice = ReadPortChoice(entries, c.selected, c.box);
    EXPECT_EQ(choice.index, c.index);
    EXPECT_EQ(choice.path, c.path);
  }
}

TEST(PortChoiceTest, LabelsNameTheAdapter) {
  // The adapter's description is added in parentheses only when it is not empty; PortDisplayName
  // drops the device prefix.
  EXPECT_EQ(MakePortEntry({"/dev/ttyUSB0", "FT232R USB UART", {}}).label,
            "/dev/ttyUSB0 (FT232R USB UART)");
  EXPECT_EQ(MakePortEntry({"/dev/ttyS0", "", {}}).label, "/dev/ttyS0");
  EXPECT_EQ(PortDisplayName("\\\\.\\COM3"), "COM3");
}

TEST(OpenFailureTextTest, TellsTheUserWhatToDo) {
  struct Case {
    PortOpenFailure failure;
    std::string text;
  } cases[] = {
      {{PortOpenError::kPermissionDenied, "x"},
       "/dev/ttyUSB0: permission denied; add your user to the uucp group and log in again"},
      {{PortOpenError::kInUse, ""}, "/dev/ttyUSB0: in use by another program"},
      {{PortOpenError::kNotFound, ""}, "/dev/ttyUSB0: no such device"},
      {{PortOpenError::kNotSerial, ""}, "/dev/ttyUSB0: not a serial port"},
      {{PortOpenError::kConfigFailed, "tcsetattr: Input/output error"},
       "/dev/ttyUSB0: cannot be set up as a serial port (tcsetattr: Input/output error)"},
      {{PortOpenError::kOther, "Too many open files"},
       "/dev/ttyUSB0: cannot be opened (Too many open files)"},
  };
  for (const Case& c : cases) {
    // The group name passed in appears in the permission text, and the error detail is added in
    // parentheses only for the set-up and other failures.
    EXPECT_EQ(OpenFailureText("/dev/ttyUSB0", c.failure, "uucp"), c.text);
  }
  // An empty path gives a text about there being no selection, whatever the failure.
  EXPECT_EQ(OpenFailureText("", {PortOpenError::kNotFound, ""}, "dialout"),
            "No serial port is selected.");
}

TEST(OpenFailureTextTest, NamesTheDevicesGroup) {
  // Both a missing path and a device owned by root fall back on "dialout".
  EXPECT_EQ(DeviceGroupName("/nonexistent/tty"), "dialout");
  // /dev/null belongs to root, whose group nobody joins.
  EXPECT_EQ(DeviceGroupName("/dev/null"), "dialout");
}

}  // namespace
}  // namespace quorv::test
