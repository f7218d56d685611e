// The dialogs' control tables as in-memory dialog templates, so that the
// system lays them out as it would a compiled resource: positions in dialog
// units of the dialog font, the system's own control classes and styles.
#pragma once

#include <windows.h>

#include <span>
#include <string_view>
#include <vector>

#include "app/dialog_resources.h"

namespace quorv {

// The dialogs' font, as the templates were laid out for.
inline constexpr wchar_t kDialogFontName[] = L"MS Sans Serif";
inline constexpr WORD kDialogFontPoints = 8;

// Window class and style of one control.
struct ControlClass {
  WORD atom;  // 0x0080 button, 0x0081 edit, 0x0082 static, 0x0085 combo box
  DWORD style;
};
ControlClass ClassFor(ControlKind kind);

struct DialogFrame {
  std::wstring_view caption;
  DialogSize size;
  DWORD style;  // besides DS_SETFONT, which is always given
  int x = 0;    // dialog units; for an owned dialog from its owner's client area
  int y = 0;
};

// A DLGTEMPLATE followed by its items, DWORD-aligned as the system needs it.
std::vector<DWORD> BuildDialogTemplate(const DialogFrame& frame,
                                       std::span<const ControlTemplate> controls);

}  // namespace quorv
