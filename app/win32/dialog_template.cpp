/*
 * TemplateWriter gathers the template as 16-bit words. BuildDialogTemplate writes the dialog
 * header, always with DS_SETFONT so the font size and name follow the caption. It then writes one
 * item per control, each starting on a DWORD boundary and naming its class as 0xFFFF plus the
 * ordinal ClassFor gives. Finish pads the words and repacks them into DWORDs, so the buffer itself
 * starts aligned.
 */
#include "app/win32/dialog_template.h"

#include <cstring>

#include "app/win32/wide_text.h"

namespace quorv {
namespace {

// Appends words to the template, which the system reads as 16-bit units.
class TemplateWriter {
 public:
  void Word(WORD value) { words_.push_back(value); }
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void Text(std::wstring_view text) {
    for (wchar_t c : text) Word(static_cast<WORD>(c));
    Word(0);
  }
  void AlignToDword() {
    // Alignment counts from the first word, which the DWORD vector returned by Finish places on a
    // DWORD boundary.
    if (words_.size() % 2) Word(0);
  }
  std::vector<DWORD> Finish() {
    AlignToDword();
    // After padding the byte counts match: 7 words pad to 8, giving 4 DWORDs of 16 bytes.
    std::vector<DWORD> dwords(words_.size() / 2);
    std::memcpy(dwords.data(), words_.data(), words_.size() * sizeof(WORD));
    return dwords;
  }

 private:
  std::vector<WORD> words_;
};

}  // namespace

ControlClass ClassFor(ControlKind kind) {
  constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kComboBox = 0x0085;
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  switch (kind) {
    case ControlKind::kGroupBox:
      return {kButton, kChild | BS_GROUPBOX};
    case ControlKind::kLabel:
      return {kStatic, kChild | SS_LEFT | SS_NOPREFIX};
    case ControlKind::kLabelRight:
      return {kStatic, kChild | SS_RIGHT | SS_NOPREFIX};
    case ControlKind::kLabelCentre:
      return {kStatic, kChild | SS_CENTER | SS_NOPREFIX};
    case ControlKind::kPushButton:
      return {kButton, kChild | WS_TABSTOP | BS_PUSHBUTTON};
    case ControlKind::kDefaultPushButton:
      return {kButton, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON};
    case ControlKind::kEditBox:
      return {kEdit, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_LEFT};
    case ControlKind::kDropDownList:
      return {kComboBox, kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST};
    case ControlKind::kIcon:
      return {kStatic, kChild | SS_ICON};
  }
  // A kind outside the switch yields a plain visible static.
  return {kStatic, kChild};
}

std::vector<DWORD> BuildDialogTemplate(const DialogFrame& frame,
                                       std::span<const ControlTemplate> controls) {
  TemplateWriter out;
  out.Dword(frame.style | DS_SETFONT);
  out.Dword(0);  // extended style
  out.Word(static_cast<WORD>(controls.size()));
  out.Word(static_cast<WORD>(frame.x));
  out.Word(static_cast<WORD>(frame.y));
  out.Word(static_cast<WORD>(frame.size.w));
  out.Word(static_cast<WORD>(frame.size.h));
  out.Word(0);  // no menu
  out.Word(0);  // the system's dialog class
  out.Text(frame.caption);
  out.Word(kDialogFontPoints);
  out.Text(kDialogFontName);
  for (const ControlTemplate& control : controls) {
    // The previous item's text can leave an odd word count, and every item must start on a DWORD.
    out.AlignToDword();
    const ControlClass cls = ClassFor(control.kind);
    out.Dword(cls.style);
    out.Dword(0);
    out.Word(static_cast<WORD>(control.x));
    out.Word(static_cast<WORD>(control.y));
    out.Word(static_cast<WORD>(control.w));
    out.Word(static_cast<WORD>(control.h));
    out.Word(static_cast<WORD>(control.id));  // -1: the id of controls never addressed
    // 0xFFFF says the next word is a predefined class ordinal, not a class name.
    out.Word(0xFFFF);
    out.Word(cls.atom);
    out.Text(Widen(std::string(control.text)));
    out.Word(0);  // no creation data
  }
  return out.Finish();
}

}  // namespace quorv
