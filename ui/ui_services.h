// What the procedures need from the window: the status line, message boxes
// and the wait cursor. The desktop dialog implements it with Qt; tests and the
// command-line tool implement it without any window toolkit.
#pragma once

#include <string>

namespace quorv {

inline constexpr const char* kAppTitle = "quorvAccess";  // caption of captionless boxes

enum class MsgButtons { kOk, kYesNo };
enum class MsgIcon { kNone, kExclamation, kQuestion, kInformation };
enum class MsgAnswer { kOk, kYes, kNo };

class UiServices {
 public:
  virtual ~UiServices() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual MsgAnswer ShowMessage(const std::string& text, const std::string& caption = kAppTitle,
                                MsgButtons buttons = MsgButtons::kOk,
                                MsgIcon icon = MsgIcon::kNone) = 0;
  // Nesting: the cursor is normal again when every Begin has had its End.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // Raw progress beside the status texts, for displays that draw their own
  // bars (the command-line tool): `phase` names the step, such as
  // "firmware" (bytes of the image file) or "epld-program" (rows).
  virtual void OnProgress(const std::string& phase, unsigned long long done,
                          unsigned long long total) {
    (void)phase;
    (void)done;
    (void)total;
  }
};

}  // namespace quorv
