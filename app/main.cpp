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
#include "app/program_options.h"
#include "app/quorvsetup_app.h"
#include "app/quorvsetup_window.h"
#include "app/settings_store.h"
#include "app/signal_close.h"
#include "app/unattended_update.h"
#include "quorv_version.h"

namespace {

// --help and --version answer before any window system is needed, so they
// work on a machine without a display (and for the manual page generator).
int AnswerWithoutWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(quorv::DialogUsage(quorv::kThisDialogWindow).c_str(), stdout);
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
    std::fprintf(stderr, "quorvsetup: unknown option '%s'\n\n%s", argv[i],
                 quorv::DialogUsage(quorv::kThisDialogWindow).c_str());
    return 2;
  }
  QApplication::setOrganizationName(QString::fromUtf8(quorv::kSettingsCompany.data()));
  QApplication::setApplicationName(QString::fromUtf8(quorv::kSettingsApplication.data()));
  QApplication::setApplicationVersion(QStringLiteral("1.02"));
  QApplication::setWindowIcon(quorv::AppIcon());

  quorv::DialogEnvironment environment;
  environment.imageDirectory = quorv::ImageDirectoryFromEnvironment();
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
