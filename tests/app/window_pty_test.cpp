// The whole program as a user meets it, on the offscreen platform: the
// application reads its settings, opens the window on the simulator's
// pseudo-terminal (the quorvsim program, in real time), and the test presses
// the buttons, answers the real message boxes and reads the controls. The
// settings live in a temporary directory, the images are the samples beside
// the programs.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "app/dialog_resources.h"
#include "app/quorvsetup_app.h"
#include "app/quorvsetup_window.h"
#include "app/settings_store.h"
#include "firmware/flash_map.h"
#include "sim/sim_state.h"
#include "tests/app/qt_support.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace quorv::test {
namespace {

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureApplication();
    QApplication::setOrganizationName(Q(kSettingsCompany));
    QApplication::setApplicationName(Q(kSettingsApplication));
  }

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsDir.path().string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(settingsDir.path().string()));
    ASSERT_TRUE(sim.ok()) << sim.error();
  }

  // What an earlier run stored: the simulator's device at 115200 bit/s.
  void SeedSettings() {
    const auto settings = Settings();
    settings->setValue(Q(kSettingBaudrate), 4);
    settings->setValue(Q(kSettingComPort), 0);
    settings->setValue(Q(kSettingComPortName), QString::fromStdString(sim.devicePath()));
  }

  std::unique_ptr<QSettings> Settings() const {
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                Q(kSettingsCompany), Q(kSettingsApplication));
    settings->beginGroup(Q(kSettingsSection));
    return settings;
  }

  // Runs the application; `script` drives its window once it is shown and
  // must end the dialog. Boxes are answered as `answer` says (default: Yes
  // or OK) and their texts recorded.
  int RunProgram(const std::function<void()>& script) {
    ModalWatcher boxes([this](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || box->property("answered").isValid()) return;
      box->setProperty("answered", true);
      boxTexts.push_back(box->text().toStdString());
      boxDetails.push_back(box->informativeText().toStdString());
      QAbstractButton* button = box->button(QMessageBox::Yes);
      if (!button) button = box->button(QMessageBox::Ok);
      QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    });
    // The script starts once the window is open and shown: the window lets
    // timers run while its status line changes, during opening as well.
    QTimer start;
    start.setInterval(10);
    QObject::connect(&start, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QuorvsetupWindow*>(widget)) window = found;
      }
      if (!window || !window->isVisible()) return;
      start.stop();
      script();
      // A script that failed half-way leaves the window open: close it so
      // that the program ends.
      if (window->isVisible()) window->done(kIdCancel);
    });
    start.start();
    CQuorvsetupApp app;
    EXPECT_FALSE(app.InitInstance());
    window = nullptr;
    return app.DialogResult();
  }

  QString Text(int id) const { return qobject_cast<QLabel*>(window->Control(id))->text(); }
  void Click(int id) const { qobject_cast<QPushButton*>(window->Control(id))->click(); }
  void Type(int id, const QString& text) const {
    qobject_cast<QLineEdit*>(window->Control(id))->setText(text);
  }

  // The simulator saves its state before it answers each changing command.
  SimState ProbeState() const {
    SimState state;
    EXPECT_EQ(LoadSimState(statePath, state), "");
    return state;
  }

  TempDir settingsDir;
  TempDir simDir;
  std::filesystem::path statePath = simDir.path() / "probe.json";
  SimProcess sim{{"--listen-speed", "9600", "--serial", "87654321", "--state", statePath.string(),
                  "--state-sync"}};
  QuorvsetupWindow* window = nullptr;
  std::vector<std::string> boxTexts;
  std::vector<std::string> boxDetails;
};

TEST_F(ProgramTest, ConnectUpdateEraseTransmitAndOk) {
  SeedSettings();
  std::vector<QString> painted;
  const int result = RunProgram([&] {
    EXPECT_EQ(window->windowTitle(), "Quorvex Update/Setup");
    EXPECT_EQ(Text(kCtlFirmwareNewest), "1.05");  // the sample images beside the program
    EXPECT_EQ(Text(kCtlLogicNewest), "1.05");

    Click(kCtlConnect);
    ASSERT_EQ(Text(kCtlStatus), "Connecting to Quorv Loader passed!");
    EXPECT_EQ(Text(kCtlLoaderVersion), "1.02");
    EXPECT_EQ(Text(kCtlSerial), "87654321");
    EXPECT_EQ(Text(kCtlMac), "02A7C3876543");
    EXPECT_EQ(Text(kCtlFirmwareCurrent), "unknown");
    EXPECT_EQ(Text(kCtlLogicCurrent), "unknown");
    EXPECT_TRUE(window->Control(kCtlUpdate)->isEnabled());

    // Every text the status line shows while the update runs, as painted.
    struct PaintRecorder : QObject {
      std::vector<QString>* painted;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
          painted->push_back(qobject_cast<QLabel*>(watched)->text());
        }
        return false;
      }
    } recorder;
    recorder.painted = &painted;
    window->Control(kCtlStatus)->installEventFilter(&recorder);
    Click(kCtlUpdate);
    window->Control(kCtlStatus)->removeEventFilter(&recorder);
    ASSERT_EQ(Text(kCtlStatus), "Updating firmware and logic passed!");
    EXPECT_EQ(Text(kCtlFirmwareCurrent), "1.05");
    EXPECT_EQ(Text(kCtlLogicCurrent), "1.05");
    EXPECT_FALSE(window->Control(kCtlUpdate)->isEnabled());
    EXPECT_EQ(ProbeState().FirmwareWord(), 0x2569);
    EXPECT_EQ(ProbeState().LogicWord(), 7105);

    Click(kCtlErase);
    EXPECT_EQ(Text(kCtlStatus), "Erasing Flash and EPLD passed!");
    EXPECT_EQ(Text(kCtlFirmwareCurrent), "unknown");
    EXPECT_TRUE(window->Control(kCtlUpdate)->isEnabled());
    EXPECT_TRUE(ProbeState().flash.ProgrammedRuns().empty());
    EXPECT_TRUE(ProbeState().epld.UesErased());

    Type(kCtlIp, "10.1.2.3");
    Type(kCtlSubnet, "255.255.0.0");
    Type(kCtlGateway, "10.1.0.1");
    Click(kCtlTransmit);
    EXPECT_EQ(Text(kCtlStatus), "Writing setup data passed");
    const SimState state = ProbeState();
    // MAC, two pad bytes, IP, subnet, gateway, the fixed fourth address, no name.
    const std::uint8_t block[] = {0x02, 0xA7, 0xC3, 0x87, 0x65, 0x43, 0xFF, 0xFF, 10,
                                  1,    2,    3,    0xFF, 0xFF, 0,    0,    10,   1,
                                  0,    1,    0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (std::uint32_t i = 0; i < sizeof block; ++i) {
      EXPECT_EQ(state.flash.At(kSetupSector + i), block[i]) << "offset " << i;
    }

    Click(kCtlOk);
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(boxTexts, (std::vector<std::string>{"Erase Flash and EPLD?"}));

  std::set<QString> firmwarePercents;
  for (const QString& text : painted) {
    if (text.startsWith("Firmware: Programming Flash ... (")) firmwarePercents.insert(text);
  }
  EXPECT_GE(firmwarePercents.size(), 50u) << "the status line was not repainted during the update";
  EXPECT_NE(std::find(painted.begin(), painted.end(), "Logic: Erasing ..."), painted.end());

  const auto settings = Settings();
  EXPECT_EQ(settings->value(Q(kSettingBaudrate)).toInt(), 4);
  EXPECT_EQ(settings->value(Q(kSettingComPortName)).toString().toStdString(), sim.devicePath());
  EXPECT_EQ(settings->value(Q(kSettingQuorvIp)).toString(), "10.1.2.3");
  EXPECT_EQ(settings->value(Q(kSettingSubnet)).toString(), "255.255.0.0");
  EXPECT_EQ(settings->value(Q(kSettingGateway)).toString(), "10.1.0.1");
}

TEST_F(ProgramTest, CancelStoresNothing) {
  SeedSettings();
  const int result = RunProgram([&] {
    Click(kCtlConnect);
    ASSERT_EQ(Text(kCtlStatus), "Connecting to Quorv Loader passed!");
    Type(kCtlIp, "10.9.9.9");
    Click(kCtlTransmit);
    ASSERT_EQ(Text(kCtlStatus), "Writing setup data passed");
    Click(kCtlCancel);
  });
  EXPECT_EQ(result, kIdCancel);
  EXPECT_EQ(Settings()->allKeys(), (QStringList{"Baudrate", "ComPort", "ComPortName"}));
}

TEST_F(ProgramTest, AStoredDeviceThatIsGoneIsNamedInTheBox) {
  const std::string missing = (simDir.path() / "ttyGone").string();
  Settings()->setValue(Q(kSettingComPortName), QString::fromStdString(missing));
  RunProgram([&] {
    Click(kCtlConnect);
    EXPECT_EQ(Text(kCtlStatus), "Connecting to Quorv loader failed!");
    EXPECT_TRUE(window->Control(kCtlConnect)->isEnabled());
    Click(kCtlCancel);
  });
  EXPECT_EQ(boxTexts, (std::vector<std::string>{"Cannot connect to Quorv loader!"}));
  EXPECT_EQ(boxDetails, (std::vector<std::string>{missing + ": no such device"}));
}

TEST_F(ProgramTest, AFirstRunOkStoresWhatTheWindowShows) {
  const int result = RunProgram([&] {
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Control(kCtlIp))->text(), "111.111.111.111");
    Click(kCtlOk);
  });
  EXPECT_EQ(result, kIdOk);
  const auto settings = Settings();
  EXPECT_EQ(settings->value(Q(kSettingQuorvIp)).toString(), "111.111.111.111");
  EXPECT_EQ(settings->value(Q(kSettingSubnet)).toString(), "255.255.255.0");
  EXPECT_EQ(settings->value(Q(kSettingGateway)).toString(), "255.255.255.255");
  EXPECT_EQ(settings->value(Q(kSettingBaudrate)).toInt(), 0);
}

}  // namespace
}  // namespace quorv::test
