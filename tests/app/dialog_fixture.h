// The dialog logic over the in-process simulated probe, in virtual time, with
// a recording window and the sample images in a directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/quorvsetup_dlg.h"
#include "link/clock.h"
#include "logic/epld_steps.h"
#include "sim/sim_device.h"
#include "sim/sim_loader.h"
#include "tests/app/fake_window.h"
#include "tests/support/scripted_device.h"
#include "tests/support/temp_dir.h"

namespace quorv::test {

inline constexpr const char* kSimPort = "/dev/ttyUSB0";

// The probe already runs firmware or logic `version` (as an update leaves it).
inline void GiveSimFirmware(SimState& state, std::uint8_t version) {
  const std::uint8_t bytes[] = {0xAA, 0x55, 0x55, 0xAA, 0x25, version};
  for (std::uint32_t i = 0; i < sizeof bytes; ++i) state.flash.Set(0x1040000 + i, bytes[i]);
}
inline void GiveSimLogic(SimState& state, std::uint16_t version) {
  state.epld.Erase();
  state.epld.ProgramUes(BytesToBitText("B6001E7" + std::to_string(version)));
}

class DialogTest : public ::testing::Test {
 public:  // the table of enabling cases drives the fixture from outside
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(QUORV_SAMPLES_DIR)) {
      std::filesystem::copy_file(entry.path(), images.path() / entry.path().filename());
    }
  }

  void TearDown() override { EXPECT_EQ(window.waitDepth, 0) << "wait cursor left on"; }

  // Creates and opens the dialog with stored settings for the simulator's port.
  void Open() {
    DialogEnvironment environment;
    environment.clock = &clock;
    environment.opener = [this](const std::string& path,
                                PortOpenFailure& failure) -> std::unique_ptr<SerialDevice> {
      ++opens;
      openedPaths.push_back(path);
      if (const auto found = openFailures.find(path); found != openFailures.end()) {
        failure = found->second;
        return nullptr;
      }
      if (opens < answerAtOpen) return OpenerFor(silentPort)(path, failure);
      return device.Opener()(path, failure);
    };
    environment.imageDirectory = images.path();
    environment.ports = ports;
    dialog = std::make_unique<CQuorvsetupDlg>(window, environment);
    dialog->m_portIndex = 0;
    dialog->m_speedIndex = 4;
    dialog->m_ipText = "192.168.1.10";
    dialog->m_subnetText = "255.255.255.0";
    dialog->m_gatewayText = "192.168.1.1";
    dialog->Link().onFrame = [this](const FrameTrace& frame) {
      // Loader commands travel with the open link's header flag; start-up frames without.
      if (frame.direction == FrameDirection::kSent && frame.payload.size() >= 3 &&
          (frame.payload[0] & 0x10)) {
        commands.emplace_back(frame.payload.begin() + 2, frame.payload.end());
      }
    };
    ASSERT_TRUE(dialog->OnInitDialog());
    window.ClearLog();  // each test looks at what its actions wrote
  }

  void OpenAndConnect() {
    Open();
    dialog->OnConnect();
    ASSERT_EQ(window.Status(), "Connecting to Quorv Loader passed!");
    window.ClearLog();
    commands.clear();
  }

  // Command bytes of the loader commands sent, with their first argument byte.
  int CountCommands(std::uint8_t command, int argument = -1) const {
    int count = 0;
    for (const auto& c : commands) {
      if (c[0] == command && (argument < 0 || (c.size() > 1 && c[1] == argument))) ++count;
    }
    return count;
  }

  struct Buttons {
    bool connect, current, erase, transmit, update;
    bool operator==(const Buttons&) const = default;
  };
  Buttons ButtonStates() const {
    return {window.Enabled(kCtlConnect), window.Enabled(kCtlCurrent), window.Enabled(kCtlErase),
            window.Enabled(kCtlTransmit), window.Enabled(kCtlUpdate)};
  }

  TempDir images;
  std::vector<PortEntry> ports = {{kSimPort, "/dev/ttyUSB0 (FT232R USB UART)"},
                                  {"/dev/ttyS0", "/dev/ttyS0"}};
  VirtualClock clock{1000};
  SimLoader loader;
  SimDevice device{loader, clock};
  ScriptedDevice silentPort{clock};
  int answerAtOpen = 1;  // opens before this one reach a port where nobody answers
  std::map<std::string, PortOpenFailure> openFailures;
  int opens = 0;
  std::vector<std::string> openedPaths;
  std::vector<std::vector<std::uint8_t>> commands;
  FakeWindow window;
  std::unique_ptr<CQuorvsetupDlg> dialog;
};

inline std::ostream& operator<<(std::ostream& os, const MessageBoxRequest& box) {
  return os << '"' << box.text << "\" caption \"" << box.caption << "\" buttons "
            << static_cast<int>(box.buttons) << " icon " << static_cast<int>(box.icon)
            << " detail \"" << box.detail << '"';
}

inline bool SameBox(const MessageBoxRequest& a, const MessageBoxRequest& b) {
  return a.text == b.text && a.caption == b.caption && a.buttons == b.buttons && a.icon == b.icon &&
         a.detail == b.detail;
}

}  // namespace quorv::test
