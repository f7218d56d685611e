/*
 * Provides the single test QApplication, created on first use, and a ModalWatcher whose timer
 * calls a handler on visible top-level widgets. The timer stays alive only while the watcher
 * exists, because the destructor deletes Impl.
 */
#include "tests/app/qt_support.h"

#include <QTimer>
#include <QWidget>
#include <cstdlib>

namespace quorv::test {

QApplication& EnsureApplication() {
  static int argc = 1;
  static char name[] = "quorvsetup-test";
  static char* argv[] = {name, nullptr};
  // The platform must be set before the application is constructed; a value already set in the
  // environment is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Later calls return the same application without reading argc and argv again.
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

struct ModalWatcher::Impl {
  QTimer timer;
};

// The timer only fires while an event loop runs, for example inside a modal box's exec.
ModalWatcher::ModalWatcher(std::function<void(QWidget*)> handle) : impl_(new Impl) {
  impl_->timer.setInterval(10);
  QObject::connect(&impl_->timer, &QTimer::timeout, [handle] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible()) handle(widget);
    }
  });
  impl_->timer.start();
}

ModalWatcher::~ModalWatcher() {
  delete impl_;
}

}  // namespace quorv::test
