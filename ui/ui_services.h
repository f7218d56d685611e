// What the procedures need from the window: the status line, message boxes
// and the wait cursor. The desktop dialog implements it with Qt; tests and the
// command-line tool implement it without any window toolkit.
#pragma once

#include <string>

#include "firmware/step_report.h"

namespace quorv {

inline constexpr const char* kAppTitle = "quorvAccess";  // caption of captionless boxes

enum class MsgButtons { kOkOnly, kYesNo };

enum class MsgIcon { kNone, kExclamation, kQuestion, kInformation };
enum class MsgAnswer { kOkPressed, kYes, kNo };

class UiServices {
 public:
  virtual ~UiServices() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  // A status text that only tells a percentage ("... ( 50% )"): a display
  // with bars of its own may leave it out.
  virtual void SetProgressText(const std::string& text) { SetStatusText(text); }
  virtual MsgAnswer ShowMessage(const std::string& text, const std::string& caption = kAppTitle,
                                MsgButtons buttons = MsgButtons::kOkOnly,
                                MsgIcon icon = MsgIcon::kNone) = 0;
  // Nesting: the cursor is normal again when every Begin has had its End.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // Raw progress beside the status texts, for displays that draw their own
  // bars (the command-line tool).
  virtual void OnProgress(StepPhase phase, unsigned long long done, unsigned long long total) {
    (void)phase;
    (void)done;
    (void)total;
  }
};

}  // namespace quorv
