// The application: reads the stored settings into the main dialog, runs it
// modally and, when it ends with OK, stores them again.
#pragma once

#include <functional>

#include "app/quorvsetup_dlg.h"

namespace quorv {

class QuorvsetupWindow;

class CQuorvsetupApp {
 public:
  explicit CQuorvsetupApp(DialogEnvironment environment = {});

  // Runs the dialog to its end; returns false, after which the program ends.
  bool InitInstance();
  // Called once the dialog is open and its modal loop runs (an unattended run).
  void WhenShown(std::function<void(QuorvsetupWindow&)> shown) { whenShown_ = std::move(shown); }
  // The main dialog's result (kIdOk, kIdCancel), once InitInstance has run.
  int DialogResult() const { return dialogResult_; }

 private:
  DialogEnvironment environment_;
  std::function<void(QuorvsetupWindow&)> whenShown_;
  int dialogResult_ = 0;
};

}  // namespace quorv
