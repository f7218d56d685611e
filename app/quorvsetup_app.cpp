#include "app/quorvsetup_app.h"

#include <QTimer>

#include "app/qt_settings_store.h"
#include "app/quorvsetup_window.h"

namespace quorv {

CQuorvsetupApp::CQuorvsetupApp(DialogEnvironment environment)
    : environment_(std::move(environment)) {}

bool CQuorvsetupApp::InitInstance() {
  QtSettingsStore store;
  QuorvsetupWindow window(environment_);
  LoadDialogSettings(store, window.Dialog());
  // Opening the dialog lets timers run (it repaints the status line), so the
  // first shot may come before it is open: it waits for the window to show.
  std::function<void()> whenOpen = [this, &window, &whenOpen] {
    if (!window.isVisible()) {
      QTimer::singleShot(10, &window, whenOpen);
      return;
    }
    whenShown_(window);
  };
  if (whenShown_) QTimer::singleShot(0, &window, whenOpen);
  dialogResult_ = window.exec();
  if (dialogResult_ == kIdOk) SaveDialogSettings(store, window.Dialog());
  return false;
}

}  // namespace quorv
