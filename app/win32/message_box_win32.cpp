/*
 * Turns a MessageBoxRequest into MessageBoxW's text, caption and style, and maps the pressed
 * button back to a MsgAnswer.
 */
#include "app/win32/message_box_win32.h"

#include "app/win32/wide_text.h"

namespace quorv {
namespace {

UINT IconStyle(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kExclamation:
      return MB_ICONEXCLAMATION;
    case MsgIcon::kQuestion:
      return MB_ICONQUESTION;
    case MsgIcon::kInformation:
      return MB_ICONINFORMATION;
    case MsgIcon::kNone:
      break;
  }
  return 0;
}

}  // namespace

Win32MessageBox MakeWin32MessageBox(const MessageBoxRequest& request) {
  std::string text = request.text;
  if (!request.detail.empty()) text += "\n\n" + request.detail;
  // Any buttons value but kYesNo gives a lone OK.
  const UINT buttons = request.buttons == MsgButtons::kYesNo ? MB_YESNO : MB_OK;
  return {Widen(text), Widen(request.caption),
          buttons | IconStyle(request.icon) | MB_DEFBUTTON1 | MB_APPLMODAL};
}

MsgAnswer AnswerFor(int pressed) {
  switch (pressed) {
    case IDYES:
      return MsgAnswer::kYes;
    case IDNO:
      return MsgAnswer::kNo;
    default:
      // IDOK and any other value, including 0 from a box that failed, read as kOkPressed.
      return MsgAnswer::kOkPressed;
  }
}

}  // namespace quorv
