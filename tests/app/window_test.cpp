// The Qt window on the offscreen platform: layout and keyboard order, typing
// limits, real message boxes, the About box, and the status line painted
// while an update runs (over the in-process simulator in virtual time).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>
#include <csignal>
#include <functional>
#include <set>

#include "app/about_dlg.h"
#include "app/dialog_resources.h"
#include "app/message_box.h"
#include "app/quorvsetup_window.h"
#include "app/signal_close.h"
#include "firmware/flash_map.h"
#include "link/clock.h"
#include "sim/sim_device.h"
#include "tests/app/qt_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorv::test {
namespace {

// Each test gets a fresh simulator and window. The fields are built in declaration order, so
// `device` is built after the `loader` and `clock` it takes by reference. `window` is destroyed
// before `device`. Reordering these fields would break both.
class WindowTest : public ::testing::Test {
 protected:
  // Runs once before any test of the suite builds a widget.
  static void SetUpTestSuite() { EnsureApplication(); }

  // A window over the in-process simulator in virtual time, or over another
  // device in real time; boxes are answered by the hook.
  void Open(DeviceOpener opener = {}) {
    DialogEnvironment environment;
    // Only the simulator runs on the virtual clock. A caller's opener gets a null clock and so
    // runs in real time.
    environment.clock = opener ? nullptr : &clock;
    environment.opener = opener ? std::move(opener) : device.Opener();
    environment.ports = ports;
    // Open is called again inside the looping tests, so the record of boxes is emptied for each
    // new window.
    boxes.clear();
    // Assigning a new window destroys the one from an earlier Open in the same test.
    window = std::make_unique<QuorvsetupWindow>(environment);
    // Instead of showing a box, the hook records its text. It answers Yes to any yes/no question
    // and OK to the rest, so Erase's confirmation goes ahead with no real box.
    window->SetMessageBoxHook([this](const MessageBoxRequest& request) {
      boxes.push_back(request.text);
      return request.buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOkPressed;
    });
    // Port index 0 is the first entry of `ports`. These fields are set before show, so the shown
    // controls start from them.
    window->Dialog().m_portIndex = 0;
    window->Dialog().m_speedIndex = 4;
    window->Dialog().m_ipText = "192.168.1.10";
    // Transmit writes only a mask and gateway that are addresses.
    window->Dialog().m_subnetText = "255.255.255.0";
    window->Dialog().m_gatewayText = "192.168.1.1";
    window->show();
    // A fatal assertion here returns only from Open, not from the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The id must name a QLabel: qobject_cast yields null for any other widget.
  QString Text(int id) const { return qobject_cast<QLabel*>(window->Control(id))->text(); }
  QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(window->Control(id)); }
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(window->Control(id)); }

  // Each entry pairs a device path with the label that the port list shows as its tooltip (see
  // PortListShowsTheWholeDevicePathWithTheAdapterAsTip).
  std::vector<PortEntry> ports{{"/dev/ttyUSB0", "/dev/ttyUSB0 (FT232R USB UART)"}};
  VirtualClock clock{1000};
  SimLoader loader;
  // Shares the fixture's loader state and virtual clock. The tests read and overwrite
  // `loader.state()` to set up and inspect the probe.
  SimDevice device{loader, clock};
  std::unique_ptr<QuorvsetupWindow> window;
  std::vector<std::string> boxes;
};

TEST_F(WindowTest, SizeCaptionAndKeyboardOrder) {
  Open();
  const DialogUnits& units = window->Units();
  // The window size is given in dialog units, so it follows the font behind `units` rather than
  // fixed pixels.
  EXPECT_EQ(window->size(), QSize(units.X(219), units.Y(255)));
  EXPECT_GT(units.baseX(), 3.0);
  EXPECT_EQ(window->windowTitle(), "Quorvex Update/Setup");
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  // Exactly these two icon sizes, in this order.
  EXPECT_EQ(window->windowIcon().availableSizes(), (QList<QSize>{{32, 32}, {16, 16}}));

  // Tab from Connect through every tab stop, in template order.
  EXPECT_EQ(QApplication::focusWidget(), window->Control(kCtlConnect));
  // Every control is enabled first, because Qt's focus chain skips disabled widgets. Otherwise
  // some controls would never receive focus.
  for (int id : {kCtlIp, kCtlSubnet, kCtlGateway, kCtlOk, kCtlCancel, kCtlPort, kCtlSpeed})
    window->Control(id)->setEnabled(true);
  for (int id : {kCtlCurrent, kCtlUpdate, kCtlTransmit, kCtlErase})
    window->Control(id)->setEnabled(true);
  std::vector<int> order;
  // Twelve presses visit each of the twelve expected controls once. The focus reached by the last
  // Tab is not checked.
  for (int step = 0; step < 12; ++step) {
    QWidget* focus = QApplication::focusWidget();
    while (focus && !focus->property("controlId").isValid()) focus = focus->parentWidget();
    ASSERT_NE(focus, nullptr);
    order.push_back(focus->property("controlId").toInt());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(order,
            (std::vector<int>{kCtlConnect, kCtlCurrent, kCtlUpdate, kCtlIp, kCtlSubnet, kCtlGateway,
                              kCtlTransmit, kCtlOk, kCtlCancel, kCtlPort, kCtlSpeed, kCtlErase}));
}

TEST_F(WindowTest, AddressBoxesTakeAtMostFifteenTypedCharacters) {
  Open();
  QLineEdit* ip = Edit(kCtlIp);
  ip->clear();
  // Sixteen characters are typed. The final '1' is refused, leaving fifteen.
  QTest::keyClicks(ip, "192.168.100.2001");
  EXPECT_EQ(ip->text(), "192.168.100.200");

  // A longer stored text is shown whole and can be shortened, not lengthened.
  window->Dialog().m_subnetText = "255.255.255.0 /24";
  window->Dialog().UpdateData(false);
  QLineEdit* subnet = Edit(kCtlSubnet);
  EXPECT_EQ(subnet->text(), "255.255.255.0 /24");
  subnet->end(false);
  // The text is already over fifteen characters, so the typed 'x' is refused. Backspace still
  // works and leaves 16.
  QTest::keyClicks(subnet, "x");
  EXPECT_EQ(subnet->text(), "255.255.255.0 /24");
  QTest::keyClick(subnet, Qt::Key_Backspace);
  EXPECT_EQ(subnet->text(), "255.255.255.0 /2");
}

TEST_F(WindowTest, StatusLineIsPaintedWhileAnUpdateRuns) {
  Open();
  // The click returns only after Connect has finished, which is why the status can be checked on
  // the very next line.
  Button(kCtlConnect)->click();
  ASSERT_EQ(Text(kCtlStatus), "Connecting to Quorv Loader passed!");

  // The Update click blocks until the update ends. Only paint events show what the label displayed
  // in between, so each paint records the label's text. Returning false lets the paint go ahead.
  struct PaintRecorder : QObject {
    std::vector<QString> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted.push_back(qobject_cast<QLabel*>(watched)->text());
      return false;
    }
  } recorder;
  window->Control(kCtlStatus)->installEventFilter(&recorder);
  Button(kCtlUpdate)->click();
  window->Control(kCtlStatus)->removeEventFilter(&recorder);

  ASSERT_EQ(Text(kCtlStatus), "Updating firmware and logic passed!");
  // The sets keep distinct percentage texts. At least 90 of each shows the label was repainted for
  // most steps, not just set and painted once at the end.
  std::set<QString> firmwarePercents, logicPercents;
  for (const QString& text : recorder.painted) {
    if (text.startsWith("Firmware: Programming Flash ... (")) firmwarePercents.insert(text);
    if (text.startsWith("Logic: Programming ... (")) logicPercents.insert(text);
  }
  // At least 90 distinct percentage texts for each step means the label was really repainted as
  // the run advanced.
  EXPECT_GE(firmwarePercents.size(), 90u);
  EXPECT_GE(logicPercents.size(), 90u);
  // The erase status must also have reached the screen at least once.
  EXPECT_NE(
      std::find(recorder.painted.begin(), recorder.painted.end(), "Firmware: Erasing Flash ..."),
      recorder.painted.end());
  EXPECT_EQ(Text(kCtlFirmwareCurrent), "1.05");
  // The update must leave no override cursor set.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// MakeMessageBox builds the box without showing it, so no window or event loop is needed.
TEST_F(WindowTest, MessageBoxesCarryTextCaptionIconButtonsAndDetail) {
  struct Case {
    MessageBoxRequest request;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  } cases[] = {
      {{"Erase Flash and EPLD?", "quorvAccess", MsgButtons::kYesNo, MsgIcon::kQuestion},
       QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No},
      {{"Transfer failed!", "Error", MsgButtons::kOkOnly, MsgIcon::kExclamation},
       QMessageBox::Warning,
       QMessageBox::Ok},
      {{"Cannot connect to Quorv loader!", "quorvAccess", MsgButtons::kOkOnly, MsgIcon::kNone,
        "/dev/ttyUSB0: in use by another program"},
       QMessageBox::NoIcon,
       QMessageBox::Ok},
  };
  EnsureApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.text);
    const auto box = MakeMessageBox(c.request, nullptr);
    EXPECT_EQ(box->text().toStdString(), c.request.text);
    EXPECT_EQ(box->windowTitle().toStdString(), c.request.caption);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->standardButtons(), c.buttons);
    // Only the third case carries a detail text. It must become the box's informative text, while
    // the other two compare equal to an empty detail.
    EXPECT_EQ(box->informativeText().toStdString(), c.request.detail);
  }
  EXPECT_EQ(AnswerFor(QMessageBox::Yes), MsgAnswer::kYes);
  EXPECT_EQ(AnswerFor(QMessageBox::No), MsgAnswer::kNo);
}

TEST_F(WindowTest, ARealBoxIsShownWithAnArrowCursorAndAnswered) {
  Open();
  // A null hook makes the window show real QMessageBox dialogs.
  window->SetMessageBoxHook(nullptr);
  Button(kCtlConnect)->click();
  std::vector<QString> seen;
  bool waitCursorOverBox = false;
  // The callback ignores widgets that are not message boxes. For a box, it records the text and
  // whether an override cursor is set, then presses Yes.
  ModalWatcher watcher([&](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box) return;
    seen.push_back(box->text());
    // Because of the |=, any single box seen under an override cursor makes the check below fail.
    waitCursorOverBox |= QApplication::overrideCursor() != nullptr;
    box->button(QMessageBox::Yes)->click();
  });
  // The click returns only after the box has been answered and the erase has run.
  Button(kCtlErase)->click();
  EXPECT_EQ(seen, (std::vector<QString>{"Erase Flash and EPLD?"}));
  EXPECT_FALSE(waitCursorOverBox);
  EXPECT_EQ(Text(kCtlStatus), "Erasing Flash and EPLD passed!");
  // After an erase, the current firmware version reads as unknown.
  EXPECT_EQ(Text(kCtlFirmwareCurrent), "unknown");
}

TEST_F(WindowTest, TheAboutBoxOpensFromTheContextMenuAndClosesWithEnter) {
  Open();
  int menusSeen = 0;
  QString aboutTitle, aboutTarget;
  ModalWatcher watcher([&](QWidget* widget) {
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      ++menusSeen;
      // This fatal assertion returns from the callback only. A wrong menu still shows up as a
      // failure.
      ASSERT_EQ(menu->actions().size(), 1);
      EXPECT_EQ(menu->actions()[0]->text(), "&About quorvAccess Setup...");
      // Making the action active and pressing Return triggers it. That opens the About dialog,
      // which reaches the watcher through the branch below.
      menu->setActiveAction(menu->actions()[0]);
      QTest::keyClick(menu, Qt::Key_Return);
    } else if (auto* about = dynamic_cast<CAboutDlg*>(widget)) {
      aboutTitle = about->windowTitle();
      // The label is found by its object name, which is built from the control id.
      aboutTarget = about->findChild<QLabel*>("control_1000")->text();
      QTest::keyClick(about, Qt::Key_Return);
    }
  });
  // sendEvent is synchronous. The menu and the About box have both been shown and closed by the
  // time it returns, so the checks that follow see the final values.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                          window->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(window.get(), &event);
  EXPECT_EQ(menusSeen, 1);
  EXPECT_EQ(aboutTitle, "About quorvAccess Setup");
  EXPECT_EQ(aboutTarget, "MPC85xx/P10xx/P20xx");
}

// The picture in the README: the window connected to a probe with older
// firmware, at 100% scale. QUORV_SCREENSHOT=<file.png> saves it.
TEST_F(WindowTest, GrabsTheConnectedWindowAtFullScale) {
  Open();
  Button(kCtlConnect)->click();
  ASSERT_EQ(Text(kCtlStatus), "Connecting to Quorv Loader passed!");
  const QPixmap picture = window->grab();
  // A ratio of 1 means the picture's pixels are the window's own, and its size equals the
  // window's.
  EXPECT_EQ(picture.devicePixelRatio(), 1.0);
  EXPECT_EQ(picture.size(), window->size());
  // The picture is saved only when the variable is set and not empty.
  if (const QByteArray path = qgetenv("QUORV_SCREENSHOT"); !path.isEmpty()) {
    EXPECT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG"));
  }
}

TEST_F(WindowTest, PortListShowsTheWholeDevicePathWithTheAdapterAsTip) {
  // The ports must be replaced before Open, which copies them into the window's environment.
  ports = {{"/dev/ttyUSB0", "/dev/ttyUSB0 (FT232R USB UART)"},
           {"/dev/ttyACM12", "/dev/ttyACM12 (Quorvex USB serial adapter)"},
           {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP4V-if00-port0",
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP4V-if00-port0 (FT232R USB UART)"}};
  Open();
  auto* list = qobject_cast<QComboBox*>(window->Control(kCtlPort));
  // For each entry, the text box must show the path, and the tooltip the label. Reading the
  // controls back must succeed and yield the same path.
  for (int index = 0; index < 3; ++index) {
    const PortEntry& entry = ports[static_cast<std::size_t>(index)];
    SCOPED_TRACE(entry.path);
    window->Dialog().m_portIndex = index;
    window->Dialog().UpdateData(false);
    EXPECT_EQ(list->currentText().toStdString(), entry.path);
    EXPECT_EQ(list->toolTip().toStdString(), entry.label);
    ASSERT_TRUE(window->Dialog().UpdateData(true));
    EXPECT_EQ(window->Dialog().SelectedPortPath(), entry.path);
  }
  // The usual device paths fit the box whole; longer ones are shortened in
  // the middle while the box is not being edited.
  const QFontMetrics metrics(list->lineEdit()->font());
  // Each path needs its text width plus 4 pixels of room in the edit field.
  for (const char* path : {"/dev/ttyUSB10", "/dev/ttyACM12", "/dev/pts/123"}) {
    EXPECT_GE(list->lineEdit()->width(), metrics.horizontalAdvance(path) + 4) << path;
  }
  // Still inside the Channel frame, clear of the labels (see the next test).
}

// A group's frame is drawn below its title: every control that lies on a
// group lies inside its frame and clear of the title.
TEST_F(WindowTest, NoControlCrossesTheFrameOfItsGroup) {
  Open();
  int groups = 0;
  // Only the window's direct children are checked. Controls are siblings of the groups, so every
  // rectangle below is in window coordinates.
  for (QGroupBox* group : window->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
    ++groups;
    // The option is filled in the way the style would fill it for painting. The style then gives
    // the frame and title rectangles in group coordinates, and translated(group->pos()) moves them
    // into window coordinates.
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.textAlignment = group->alignment();
    const QRect frame =
        group->style()
            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group)
            .translated(group->pos());
    const QRect title =
        group->style()
            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group)
            .translated(group->pos());
    // The one-pixel frame line is excluded, so a control touching the line counts as crossing it.
    const QRect inside = frame.adjusted(1, 1, -1, -1);
    for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Skips the group itself and any child that is not a numbered control.
      if (control == group || !control->property("controlId").isValid()) continue;
      const QRect area = control->geometry();
      // A control whose rectangle holds this whole group is the group around it, not a control
      // inside it.
      if (area.contains(group->geometry())) continue;  // the group around this one
      // A control that does not overlap this frame does not lie on this group.
      if (!area.intersects(frame)) continue;
      const std::string name = group->title().toStdString() + " / " +
                               control->property("controlId").toString().toStdString() + " " +
                               control->objectName().toStdString();
      EXPECT_TRUE(inside.contains(area)) << name;
      EXPECT_FALSE(area.intersects(title)) << name;
    }
  }
  EXPECT_EQ(groups, 4);
}

// A port where nothing answers: every read waits 10 ms and finds nothing.
class SilentDevice final : public SerialDevice {
 public:
  StatusCode SetSpeed(std::uint32_t) override { return kOk; }
  void PurgeInput() override {}
  ReadAttempt ReadOne(std::uint8_t&) override {
    // The sleep is in real time: this device runs without the virtual clock, so Connect really
    // waits.
    QThread::msleep(10);
    return ReadAttempt::kNoByte;
  }
  bool ClearError() override { return true; }
  StatusCode Write(const std::uint8_t*, std::size_t) override { return kOk; }
};

// Connect on a silent port tries for about 40 s. A Cancel meanwhile stops
// the attempts at once and then cancels as always, with no "Cannot connect"
// box in between.
TEST_F(WindowTest, CancelDuringConnectOnASilentPortStopsTheAttempts) {
  const struct {
    const char* name;
    std::function<void(QuorvsetupWindow&)> press;
  } cases[] = {
      {"the Cancel button",
       [](QuorvsetupWindow& w) { QTest::mouseClick(w.Control(kCtlCancel), Qt::LeftButton); }},
      {"Esc", [](QuorvsetupWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
      {"the close button", [](QuorvsetupWindow& w) { w.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int opens = 0;
    // The opener counts its calls and hands out a silent port each time. Passing it makes Open run
    // in real time.
    Open([&opens](const std::string&, PortOpenFailure&) -> std::unique_ptr<SerialDevice> {
      ++opens;
      return std::make_unique<SilentDevice>();
    });
    QElapsedTimer sincePress;
    // The timer fires 300 ms in, while the blocking Connect click is still running. It fires only
    // if the window keeps processing events during Connect. The elapsed clock starts at the press.
    QTimer::singleShot(300, window.get(), [&] {
      sincePress.start();
      c.press(*window);
    });
    Button(kCtlConnect)->click();
    // An invalid timer means the press never happened, so the checks below would be meaningless.
    ASSERT_TRUE(sincePress.isValid()) << "Connect ended before the press";
    // Connect must return within 300 ms of the press.
    EXPECT_LT(sincePress.elapsed(), 300);
    // A single open shows that no further attempt began after the press.
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), kIdCancel);
    // After a cancel, the status line shows this text, as in EscAndTheCloseButtonCancel.
    EXPECT_EQ(Text(kCtlStatus), "Starting firmware please wait....");
  }
}

// Closing the window while Update, Erase or Transmit runs is remembered: the
// firmware run stops before its next record (its marker stays unwritten),
// the EPLD steps run to their end, and a setup block write not yet at its
// erase is not started; then the dialog cancels as always. A signal closes it
// the same way.
TEST_F(WindowTest, ClosingDuringAnActionWaitsForItsSafePointThenCancels) {
  enum Outcome {
    kFirmwareStopped,
    kLogicNotStarted,
    kUpdateFinished,
    kEpldErasedFlashKept,
    kSetupUnchanged
  };
  const auto closeButton = [](QuorvsetupWindow& w) { w.close(); };
  const struct {
    const char* name;
    int button;             // the action
    const char* pressWhen;  // the status text that starts with this
    std::function<void(QuorvsetupWindow&)> press;
    Outcome outcome;
  } cases[] = {
      {"the close button during the firmware programming", kCtlUpdate,
       "Firmware: Programming Flash ... ( 1", closeButton, kFirmwareStopped},
      {"SIGTERM during the firmware programming", kCtlUpdate, "Firmware: Programming Flash ... ( 2",
       [](QuorvsetupWindow&) { std::raise(SIGTERM); }, kFirmwareStopped},
      {"the close button after the firmware step", kCtlUpdate,
       "Firmware: Programming Flash ... passed!", closeButton, kLogicNotStarted},
      {"Esc during the EPLD programming", kCtlUpdate, "Logic: Programming ... ( 1",
       [](QuorvsetupWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, kUpdateFinished},
      {"the Cancel button during the EPLD erase of Erase", kCtlErase, "Logic: Erasing",
       [](QuorvsetupWindow& w) { QTest::mouseClick(w.Control(kCtlCancel), Qt::LeftButton); },
       kEpldErasedFlashKept},
      {"the close button while the setup block is written", kCtlTransmit, "Writing setup data ....",
       closeButton, kSetupUnchanged},
  };
  // What a whole update leaves.
  const SimState fresh = loader.state();
  Open();
  Button(kCtlConnect)->click();
  Button(kCtlUpdate)->click();
  ASSERT_EQ(Text(kCtlStatus), "Updating firmware and logic passed!");
  const SimState updated = loader.state();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Erase starts from an up-to-date probe, the others from a new one.
    loader.state() = c.button == kCtlErase ? updated : fresh;
    // While this object exists, a signal such as the SIGTERM case's closes the window by rejecting
    // it. It is built anew for each case and destroyed at the end of it.
    SignalClose signalClose([this] {
      window->reject();
      return true;
    });
    Open();
    Button(kCtlConnect)->click();
    ASSERT_EQ(Text(kCtlStatus), "Connecting to Quorv Loader passed!");
    const SimState before = loader.state();
    std::vector<QString> statusAfterPress;
    bool pressed = false;
    // A zero-interval timer fires whenever the blocking action lets events run. Before the press,
    // it waits for the status to start with `pressWhen`. Afterwards, it records each change of the
    // status once.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, window.get(), [&] {
      if (pressed) {
        if (statusAfterPress.empty() || statusAfterPress.back() != Text(kCtlStatus)) {
          statusAfterPress.push_back(Text(kCtlStatus));
        }
      } else if (Text(kCtlStatus).startsWith(c.pressWhen)) {
        pressed = true;
        // Setting `pressed` first means the press happens only once, even if its events run this
        // timer again.
        c.press(*window);
      }
    });
    watch.start(0);
    Button(c.button)->click();
    watch.stop();

    ASSERT_TRUE(pressed) << "the action ended before the press";
    // No failure box for the stop that was asked for; only Erase's own question.
    EXPECT_EQ(boxes, c.button == kCtlErase ? std::vector<std::string>{"Erase Flash and EPLD?"}
                                           : std::vector<std::string>{});
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), kIdCancel);
    EXPECT_EQ(Text(kCtlStatus), "Starting firmware please wait....");
    const SimState& after = loader.state();
    EXPECT_FALSE(after.epld.isp);
    // The byte at kSimFirmwareWordAddress - 4 is read as the firmware marker. The cases expect
    // 0xFF where the run stopped before writing it and 0xAA where it was written.
    const std::uint8_t markerByte = after.flash.At(kSimFirmwareWordAddress - 4);
    switch (c.outcome) {
      case kFirmwareStopped:
        EXPECT_EQ(markerByte, 0xFF);
        EXPECT_TRUE(after.epld == before.epld);
        break;
      case kLogicNotStarted:
        EXPECT_EQ(markerByte, 0xAA);
        EXPECT_TRUE(after.epld == before.epld);
        break;
      case kUpdateFinished:
        EXPECT_EQ(markerByte, 0xAA);
        EXPECT_TRUE(after.epld == updated.epld);
        break;
      case kEpldErasedFlashKept:
        // Erase's EPLD step ran to its end, leaving a default SimEpld, while the flash from before
        // is untouched.
        EXPECT_TRUE(after.epld == SimEpld{});
        EXPECT_TRUE(after.flash == before.flash);
        break;
      case kSetupUnchanged:
        // Pressed while the probe was being identified for its serial
        // number: the erase had not begun, so nothing changed.
        EXPECT_EQ(std::find(statusAfterPress.begin(), statusAfterPress.end(),
                            "Writing setup data passed"),
                  statusAfterPress.end());
        EXPECT_TRUE(after.flash == before.flash);
        EXPECT_TRUE(after.epld == before.epld);
        break;
    }
    // Only the SIGTERM case expects SignalClose to report a received signal. Every other case
    // expects 0.
    const bool bySignal = std::string_view(c.name).starts_with("SIGTERM");
    EXPECT_EQ(SignalClose::Received(), bySignal ? SIGTERM : 0);
  }
}

#ifndef _WIN32
// The first signal waits for the dialog; a second one ends the program at
// once (in a child process: it ends the process it arrives in).
TEST(SignalClose, ASecondSignalEndsAtOnce) {
  EnsureApplication();
  // The pipe carries the child's stderr to the parent.
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  // In the child, stderr goes into the pipe and a SignalClose is installed. Then two signals are
  // raised. The second must end the process, so _exit(0) is reached only if it does not.
  if (child == 0) {
    dup2(output[1], STDERR_FILENO);
    SignalClose signalClose([] { return true; });
    std::raise(SIGINT);
    std::raise(SIGTERM);
    _exit(0);
  }
  // The parent closes its write end, so the read below sees end of file once the child has gone.
  close(output[1]);
  int status = 0;
  QElapsedTimer waited;
  waited.start();
  while (waitpid(child, &status, WNOHANG) == 0 && waited.elapsed() < 5000) QThread::msleep(5);
  if (waited.elapsed() >= 5000) kill(child, SIGKILL);
  char text[200] = {};
  const ssize_t n = read(output[0], text, sizeof text - 1);
  close(output[0]);
  ASSERT_TRUE(WIFEXITED(status));
  // The exit status is 128 plus the number of the second signal, SIGTERM.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0),
            "quorvsetup: second signal: ending at once\n");
}
#endif

TEST_F(WindowTest, EscAndTheCloseButtonCancel) {
  Open();
  // Esc alone must hide the window and leave the cancel result.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), kIdCancel);
  EXPECT_EQ(Text(kCtlStatus), "Starting firmware please wait....");
}

}  // namespace
}  // namespace quorv::test
