// quorvsetup: the desktop dialog that connects to the probe's loader, updates
// its firmware and logic, erases it and writes its network setup.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <csignal>
#endif

#include "app/app_icon.h"
#include "app/quorvsetup_app.h"
#include "app/quorvsetup_window.h"
#include "app/settings_store.h"
#include "app/signal_close.h"
#include "app/unattended_update.h"
#include "quorv_version.h"

namespace {

constexpr const char* kHelp = R"(Usage: quorvsetup [OPTIONS]

The desktop dialog for the Quorvex probe's boot loader: choose the serial port
and the line speed, Connect, then read the versions (Current), bring firmware
and logic to the newest images (Update), erase the probe (Erase) or write its
network setup (Transmit). Ok or Cancel starts the probe's firmware and closes
the dialog; Ok also stores the port, speed and addresses for the next start.

Options:
  -h, --help     print this help and exit
  --version      print the version and exit
  --unattended-update PICTURE
                 run by itself: Connect, then Update when it is enabled,
                 save the window as PICTURE (PNG), then Ok; the exit status
                 is 0 when all of it passed (for demonstrations and tests
                 on a display nobody watches)
  Qt's own options (-platform, -style, ...) are accepted as well.

Images:
  Images are taken from the program's own directory when it holds any, else
  from the installed folder ../share/quorvaccess/images beside the program's
  directory. The environment variable QUORV_IMAGES names the one directory to
  use instead.

Signals:
  SIGINT, SIGTERM and SIGHUP close the dialog as its close button does: an
  action in progress first stops at its next safe point or finishes the step
  that must not be cut (the EPLD steps, the setup block write). A second
  signal ends the program at once. The exit status is 128 + the signal's
  number (the second one's when it ended the program).

Settings:
  The last port, speed and addresses live in
  ~/.config/Vantrel/quorvAccess.conf (on Windows in the registry under
  HKEY_CURRENT_USER\Software\Vantrel\quorvAccess).
)";

// --help and --version answer before any window system is needed, so they
// work on a machine without a display (and for the manual page generator).
int AnswerWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", quorv::VersionLine("quorvsetup").c_str());
      return 0;
    }
  }
  return -1;
}

#ifdef __linux__
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Without a display, Qt's default platform plug-in aborts with advice to
// reinstall the application. A platform named on purpose (offscreen for the
// tests, or any other) is left to Qt.
bool DisplayMissing(int argc, char** argv) {
  if (IsSet("QT_QPA_PLATFORM")) return false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-platform", 9) == 0 ||
        std::strncmp(argv[i], "--platform", 10) == 0) {
      return false;
    }
  }
  return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // A closed stdout or stderr (a log pipe) makes a write fail, not the dialog end.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (const int answered = AnswerWithoutWindow(argc, argv); answered >= 0) return answered;
#ifdef __linux__
  if (DisplayMissing(argc, argv)) {
    std::fputs("quorvsetup: no display: set DISPLAY, or use quorvctl for the command line\n",
               stderr);
    return 1;
  }
#endif

  QApplication application(argc, argv);
  // Qt has taken its own options out of argv: what is left is ours, or a
  // mistake that would otherwise open the dialog as if it had not been given.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unattended-update") == 0) {
      ++i;
      continue;
    }
    std::fprintf(stderr, "quorvsetup: unknown option '%s'\n\n%s", argv[i], kHelp);
    return 2;
  }
  QApplication::setOrganizationName(QString::fromUtf8(quorv::kSettingsCompany.data()));
  QApplication::setApplicationName(QString::fromUtf8(quorv::kSettingsApplication.data()));
  QApplication::setApplicationVersion(QStringLiteral("1.02"));
  QApplication::setWindowIcon(quorv::AppIcon());

  quorv::DialogEnvironment environment;
  if (const char* named = std::getenv("QUORV_IMAGES"); named && *named) {
    environment.imageDirectory = named;
  }
  quorv::CQuorvsetupApp app(std::move(environment));
  // A signal closes the dialog as its close button does, once it is open.
  quorv::SignalClose signalClose([] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<quorv::QuorvsetupWindow*>(widget);
      // Ok, Cancel and the About box take no Cancel: try again after them.
      const bool takesClose = window && window->isVisible() &&
                              (!window->Dialog().Busy() || window->Dialog().TakesCancel());
      if (takesClose) {
        window->reject();
        return true;
      }
    }
    return false;
  });
  const QStringList arguments = QApplication::arguments();
  const qsizetype unattended = arguments.indexOf(QStringLiteral("--unattended-update"));
  bool passed = true;
  if (unattended >= 0) {
    if (unattended + 1 >= arguments.size()) {
      std::fputs("quorvsetup: --unattended-update needs a picture file name\n", stderr);
      return 2;
    }
    const QString& picture = arguments[unattended + 1];
    passed = false;
    app.WhenShown([&picture, &passed](quorv::QuorvsetupWindow& window) {
      quorv::RunUnattendedUpdate(window, picture, passed);
    });
  }
  app.InitInstance();
  if (const int signal = quorv::SignalClose::Received(); signal != 0) return 128 + signal;
  return passed ? 0 : 1;
}
