#include "app/quorvsetup_app.h"

#include "app/qt_settings_store.h"
#include "app/quorvsetup_window.h"

namespace quorv {

CQuorvsetupApp::CQuorvsetupApp(DialogEnvironment environment)
    : environment_(std::move(environment)) {}

bool CQuorvsetupApp::InitInstance() {
  QtSettingsStore store;
  QuorvsetupWindow window(environment_);
  LoadDialogSettings(store, window.Dialog());
  dialogResult_ = window.exec();
  if (dialogResult_ == kIdOk) SaveDialogSettings(store, window.Dialog());
  return false;
}

}  // namespace quorv
