#include "app/win32/quorvsetup_win32_window.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/win32/about_box_win32.h"
#include "app/win32/app_icon_win32.h"
#include "app/win32/dialog_template.h"
#include "app/win32/message_box_win32.h"
#include "app/win32/wide_text.h"

namespace quorv {
namespace {

// Posted once the loop runs, for WhenShown.
constexpr UINT kShownMessage = WM_APP + 1;

std::wstring Wide(std::string_view text) {
  return Widen(std::string(text));
}

std::string WindowText(HWND hwnd) {
  if (!hwnd) return {};
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

// The IDC_ names are resource ordinals, typed for the narrow API.
HCURSOR SystemCursor(LPCSTR ordinal) {
  return LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(ordinal));
}

bool IsKeyboardInput(UINT message) {
  return message >= WM_KEYFIRST && message <= WM_KEYLAST;
}
bool IsMouseInput(UINT message) {
  return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
}

// While an action that a Cancel may stop runs, input reaches the window only
// as a Cancel: the Cancel button's own mouse input, or Esc.
bool IsCancelInput(const MSG& msg, HWND cancel) {
  if (IsMouseInput(msg.message)) return msg.hwnd == cancel;
  return msg.wParam == VK_ESCAPE;
}

// One message that is not user input, if any waits; user input stays queued
// until the action has ended.
bool PeekNonInput(MSG& msg) {
  return PeekMessageW(&msg, nullptr, 0, WM_KEYFIRST - 1, PM_REMOVE) ||
         PeekMessageW(&msg, nullptr, WM_KEYLAST + 1, WM_MOUSEFIRST - 1, PM_REMOVE) ||
         PeekMessageW(&msg, nullptr, WM_MOUSELAST + 1, 0xFFFFFFFFu, PM_REMOVE);
}

// The template sizes its texts for the font it was laid out with; where the
// system renders the dialog font wider, a fixed text that does not fit grows
// away from its anchored side (right-aligned to the left, centred to both
// sides), so that "Version:" is not clipped.
void FitFixedTexts(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    const LONG_PTR kind = style & SS_TYPEMASK;
    if (_wcsicmp(className, L"Static") != 0 || kind == SS_ICON) continue;
    const std::string text = WindowText(child);
    if (text.empty()) continue;
    const std::wstring wide = Widen(text);
    HDC dc = GetDC(child);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
    RECT place;
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    const LONG extra = extent.cx - (place.right - place.left);
    if (extra <= 0) continue;
    if (kind == SS_RIGHT) {
      place.left -= extra;
    } else if (kind == SS_CENTER) {
      place.left -= (extra + 1) / 2;
      place.right += extra / 2;
    } else {
      place.right += extra;
    }
    SetWindowPos(child, nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace

QuorvsetupWin32Window::QuorvsetupWin32Window(DialogEnvironment environment)
    : dialog_(*this, std::move(environment)) {}

QuorvsetupWin32Window::~QuorvsetupWin32Window() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

bool QuorvsetupWin32Window::Create() {
  if (hwnd_) return true;
  const std::wstring caption = Wide(kMainCaption);
  // Centred, modal frame, title bar with the window menu, no minimise or
  // maximise box; shown by Run once the dialog has opened.
  const std::vector<DWORD> dialog = BuildDialogTemplate(
      {caption, kMainDialogSize, DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU},
      kMainDialogControls);
  SetLastError(0);
  CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                             reinterpret_cast<const DLGTEMPLATE*>(dialog.data()), nullptr,
                             DialogProc, reinterpret_cast<LPARAM>(this));
  if (!hwnd_) createError_ = GetLastError();
  return hwnd_ != nullptr;
}

int QuorvsetupWin32Window::Run() {
  if (!Create()) return kIdCancel;
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  if (focusFirst_)
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(kCtlConnect)), TRUE);
  UpdateWindow(hwnd_);
  if (whenShown_) PostMessageW(hwnd_, kShownMessage, 0, 0);
  MSG msg;
  while (!ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(hwnd_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return result_;
}

INT_PTR CALLBACK QuorvsetupWin32Window::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    reinterpret_cast<QuorvsetupWin32Window*>(lParam)->OnInitDialog(hwnd);
    return FALSE;  // Run gives the focus, once the window shows
  }
  auto* self = reinterpret_cast<QuorvsetupWin32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->Handle(message, wParam, lParam) : FALSE;
}

void QuorvsetupWin32Window::OnInitDialog(HWND hwnd) {
  hwnd_ = hwnd;
  FitFixedTexts(hwnd);
  if (HMENU menu = GetSystemMenu(hwnd, FALSE); menu && !kAboutMenuText.empty()) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kSysCommandAbout, Wide(kAboutMenuText).c_str());
  }
  // Both sizes of the icon resource: the title bar's small one is drawn for
  // 16 x 16, not shrunk from the big one.
  bigIcon_ = LoadAppIcon(32);
  smallIcon_ = LoadAppIcon(16);
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  focusFirst_ = dialog_.OnInitDialog();
}

INT_PTR QuorvsetupWin32Window::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) OnButton(LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      Reject();
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0u) != kSysCommandAbout) return FALSE;  // moving, closing, ...
      dialog_.OnSysCommand(static_cast<unsigned>(wParam), static_cast<long long>(lParam));
      return TRUE;
    case WM_SETCURSOR:
      if (waitDepth_ == 0) return FALSE;
      SetCursor(SystemCursor(IDC_WAIT));
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_PAINT:
      return PaintIconic();
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(bigIcon_);
    case kShownMessage:
      if (whenShown_ && !ended_) whenShown_();
      return TRUE;
    default:
      return FALSE;
  }
}

void QuorvsetupWin32Window::OnButton(int id) {
  switch (id) {
    case kCtlOk:
      Accept();  // also Enter
      break;
    case kCtlCancel:
      Reject();  // also Esc
      break;
    default:
      dialog_.OnCommand(id);
      break;
  }
}

void QuorvsetupWin32Window::Accept() {
  if (!dialog_.Busy()) dialog_.OnOK();
}

void QuorvsetupWin32Window::Reject() {
  // Closing while an action runs waits for it: the dialog asks it to stop at
  // its next safe point and runs Cancel when it has ended.
  if (dialog_.Busy()) {
    dialog_.RequestCancel();
    return;
  }
  dialog_.OnCancel();
}

bool QuorvsetupWin32Window::PaintIconic() {
  if (!IsIconic(hwnd_)) return false;  // the normal dialog painting
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd_, &paint);
  SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(hwnd_, &client);
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, bigIcon_);
  EndPaint(hwnd_, &paint);
  return true;
}

// ---------------------------------------------------------------------------
// Controls

void QuorvsetupWin32Window::SetControlText(int id, const std::string& text) {
  SetWindowTextW(Control(id), Widen(text).c_str());
  if (id == kCtlStatus) {
    // The status line changes during long actions: let it be painted now.
    UpdateWindow(Control(id));
    Pump();
  }
}

std::string QuorvsetupWin32Window::ControlText(int id) const {
  return WindowText(Control(id));
}

void QuorvsetupWin32Window::EnableControl(int id, bool enabled) {
  HWND control = Control(id);
  if (!control) return;
  // A disabled control cannot keep the keyboard: the focus moves on to the
  // next tab stop (Connect, say, once it has passed).
  if (!enabled && GetFocus() == control) SendMessageW(hwnd_, WM_NEXTDLGCTL, 0, FALSE);
  EnableWindow(control, enabled);
}

void QuorvsetupWin32Window::FocusControl(int id) {
  HWND control = Control(id);
  if (!control) return;
  SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  SendMessageW(control, EM_SETSEL, 0, -1);
}

void QuorvsetupWin32Window::LimitText(int id, int maxChars) {
  // Typing stops at the limit; a longer text set by the program stays whole.
  SendMessageW(Control(id), EM_SETLIMITTEXT, static_cast<WPARAM>(maxChars), 0);
}

void QuorvsetupWin32Window::FillList(int id, const std::vector<std::string>& entries) {
  HWND list = Control(id);
  if (!list) return;
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  // Entries with an adapter's name may be wider than the box; the open list is not.
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
  LONG widest = 0;
  for (const std::string& entry : entries) {
    const std::wstring wide = Widen(entry);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    widest = std::max(widest, size.cx);
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  const LONG margin = 2 * GetSystemMetrics(SM_CXVSCROLL);
  SendMessageW(list, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + margin), 0);
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void QuorvsetupWin32Window::SelectListEntry(int id, int index) {
  HWND list = Control(id);
  const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index >= 0 && index < count ? index : -1),
               0);
}

int QuorvsetupWin32Window::SelectedListEntry(int id) const {
  HWND list = Control(id);
  if (!list) return -1;
  const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

std::string QuorvsetupWin32Window::ListEditText(int id) const {
  // The lists take no typed text: the selected entry's text.
  HWND list = Control(id);
  const int index = SelectedListEntry(id);
  if (index < 0) return {};
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

void QuorvsetupWin32Window::SetListEditText(int id, const std::string& text) {
  // Drop-down lists without a box to type in: nothing to show beside the entries.
  (void)id;
  (void)text;
}

// ---------------------------------------------------------------------------
// Boxes, cursor, repainting, ending

MsgAnswer QuorvsetupWin32Window::ShowMessageBox(const MessageBoxRequest& request) {
  if (messageBoxHook_) return messageBoxHook_(request);
  // The user must see an arrow over the box, whatever waits behind it.
  const int depth = std::exchange(waitDepth_, 0);
  SetCursor(SystemCursor(IDC_ARROW));
  const Win32MessageBox box = MakeWin32MessageBox(request);
  const HWND owner = hwnd_ && IsWindowVisible(hwnd_) ? hwnd_ : nullptr;
  const MsgAnswer answer =
      AnswerFor(MessageBoxW(owner, box.text.c_str(), box.caption.c_str(), box.style));
  waitDepth_ = depth;
  if (waitDepth_ > 0) SetCursor(SystemCursor(IDC_WAIT));
  return answer;
}

void QuorvsetupWin32Window::BeginWaitCursor() {
  ++waitDepth_;
  SetCursor(SystemCursor(IDC_WAIT));
}

void QuorvsetupWin32Window::EndWaitCursor() {
  if (waitDepth_ == 0) return;
  if (--waitDepth_ == 0) SetCursor(SystemCursor(IDC_ARROW));
}

void QuorvsetupWin32Window::KeepAlive() {
  // Often enough that the window never looks hung, seldom enough to cost nothing.
  constexpr ULONGLONG kIntervalMs = 40;
  const ULONGLONG now = GetTickCount64();
  if (now - lastPump_ < kIntervalMs) return;
  Pump();
}

void QuorvsetupWin32Window::Pump() {
  lastPump_ = GetTickCount64();
  if (!hwnd_ || !IsWindowVisible(hwnd_)) return;
  // Connect may wait long for a silent port, an update runs for minutes: a
  // Cancel (the button, Esc, the close button) is taken meanwhile, any other
  // input is dropped. Actions that take no Cancel leave input queued.
  const bool takesCancel = dialog_.TakesCancel();
  HWND cancel = Control(kCtlCancel);
  MSG msg;
  while (takesCancel ? PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0 : PeekNonInput(msg)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns it
      return;
    }
    const bool input = IsKeyboardInput(msg.message) || IsMouseInput(msg.message);
    if (input && !IsCancelInput(msg, cancel)) continue;
    if (!IsDialogMessageW(hwnd_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void QuorvsetupWin32Window::EndDialog(int result) {
  ended_ = true;
  result_ = result;
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_HIDE);
  PostMessageW(hwnd_, WM_NULL, 0, 0);  // wakes the loop, which then ends
}

void QuorvsetupWin32Window::ShowAbout() {
  ShowAboutBox(hwnd_, bigIcon_);
}

}  // namespace quorv
