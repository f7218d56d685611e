// quorvsetup: the desktop dialog that connects to the probe's loader, updates
// its firmware and logic, erases it and writes its network setup.
#include <QApplication>

#ifndef _WIN32
#include <csignal>
#endif

#include "app/app_icon.h"
#include "app/quorvsetup_app.h"
#include "app/settings_store.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  // A closed stdout or stderr (a log pipe) makes a write fail, not the dialog end.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QString::fromUtf8(quorv::kSettingsCompany.data()));
  QApplication::setApplicationName(QString::fromUtf8(quorv::kSettingsApplication.data()));
  QApplication::setApplicationVersion(QStringLiteral("1.02"));
  QApplication::setWindowIcon(quorv::AppIcon());

  quorv::CQuorvsetupApp app;
  app.InitInstance();
  return 0;
}
