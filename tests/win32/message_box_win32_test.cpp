// The message boxes' buttons, icons, captions and texts as the system gets them.
#include "app/win32/message_box_win32.h"

#include <gtest/gtest.h>

namespace quorv {
namespace {

// Each case pairs a request with the expected style bits and wide strings. Masking style by type,
// icon and default button checks each part on its own.
TEST(Win32MessageBoxTest, CarriesButtonsIconCaptionAndDetail) {
  struct Case {
    MessageBoxRequest request;
    UINT buttons;
    UINT icon;
    const wchar_t* text;
    const wchar_t* caption;
  };
  // A request given only a text gets MB_OK, no icon and the caption quorvAccess. A detail is
  // joined after a blank line. The last case's UTF-8 text must arrive as the matching UTF-16
  // characters.
  const Case cases[] = {
      {{"Cannot connect to Quorv loader!"},
       MB_OK,
       0,
       L"Cannot connect to Quorv loader!",
       L"quorvAccess"},
      {{"Invalid IP address!", kAppTitle, MsgButtons::kOkOnly, MsgIcon::kExclamation},
       MB_OK,
       MB_ICONEXCLAMATION,
       L"Invalid IP address!",
       L"quorvAccess"},
      {{"Erase?", "Erase", MsgButtons::kYesNo, MsgIcon::kQuestion},
       MB_YESNO,
       MB_ICONQUESTION,
       L"Erase?",
       L"Erase"},
      {{"Done", "Update", MsgButtons::kOkOnly, MsgIcon::kInformation, "second paragraph"},
       MB_OK,
       MB_ICONINFORMATION,
       L"Done\n\nsecond paragraph",
       L"Update"},
      {{"Gr\xC3\xBC\xC3\x9F"
        "e"},
       MB_OK,
       0,
       L"Gr\u00FC\u00DFe",
       L"quorvAccess"},
  };
  for (const Case& c : cases) {
    // The trace names the failing case by its request text.
    SCOPED_TRACE(c.request.text);
    const Win32MessageBox box = MakeWin32MessageBox(c.request);
    EXPECT_EQ(box.style & MB_TYPEMASK, c.buttons);
    EXPECT_EQ(box.style & MB_ICONMASK, c.icon);
    EXPECT_EQ(box.style & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON1));  // Yes, or Ok
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, c.caption);
  }
}

// AnswerFor turns each dialog result code into its MsgAnswer.
TEST(Win32MessageBoxTest, AnswersFollowThePressedButton) {
  EXPECT_EQ(AnswerFor(IDYES), MsgAnswer::kYes);
  EXPECT_EQ(AnswerFor(IDNO), MsgAnswer::kNo);
  EXPECT_EQ(AnswerFor(IDOK), MsgAnswer::kOkPressed);
}

}  // namespace
}  // namespace quorv
