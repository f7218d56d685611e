// The window of the system's own controls, created from the control tables
// and driven by messages over the in-process simulator in virtual time:
// every control with its class, text and place, group frames, typing limits,
// the lists, a click on Connect, a Cancel while an action runs, the About box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_resources.h"
#include "app/win32/quorvsetup_win32_window.h"
#include "app/win32/wide_text.h"
#include "link/clock.h"
#include "sim/sim_device.h"

namespace quorv {
namespace {

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

std::string TextOf(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return Narrow(text);
}

// A control's place in its dialog's client area, in pixels.
RECT PlaceOf(HWND control) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Apart(const RECT& a, const RECT& b) {
  RECT overlap;
  return !IntersectRect(&overlap, &a, &b);
}

// The dialog's children in creation order, which is the template's.
std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DialogEnvironment environment;
    environment.clock = &clock;
    environment.opener = device.Opener();
    environment.imageDirectory = QUORV_SAMPLES_DIR;
    window = std::make_unique<QuorvsetupWin32Window>(environment);
    window->SetMessageBoxHook([this](const MessageBoxRequest& request) {
      boxes.push_back(request.text);
      return request.buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOkPressed;
    });
    window->Dialog().m_portIndex = 2;
    window->Dialog().m_speedIndex = 4;
    window->Dialog().m_ipText = "192.168.1.10";
    window->Dialog().m_subnetText = "255.255.255.0";
    window->Dialog().m_gatewayText = "192.168.1.1";
    if (!window->Create()) {
      if (std::getenv("QUORV_WINDOW_TESTS_NEED_DISPLAY")) FAIL() << "no window could be created";
      GTEST_SKIP() << "no display: no window can be created";
    }
    ShowWindow(window->Handle(), SW_SHOW);
    UpdateWindow(window->Handle());
  }

  HWND Control(int id) const { return window->Control(id); }

  VirtualClock clock{1000};
  SimLoader loader;
  SimDevice device{loader, clock};
  std::unique_ptr<QuorvsetupWin32Window> window;
  std::vector<std::string> boxes;
};

TEST_F(Win32WindowTest, EveryControlIsThereWithItsClassTextAndPlace) {
  HWND dialog = window->Handle();
  EXPECT_EQ(TextOf(dialog), "Quorvex Update/Setup");
  const LONG_PTR style = GetWindowLongPtrW(dialog, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  RECT client;
  GetClientRect(dialog, &client);
  RECT size{0, 0, kMainDialogSize.w, kMainDialogSize.h};
  MapDialogRect(dialog, &size);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);

  const std::vector<HWND> children = Children(dialog);
  ASSERT_EQ(children.size(), kMainDialogControls.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    const ControlTemplate& control = kMainDialogControls[i];
    HWND child = children[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + " \"" + std::string(control.text) + "\"");
    EXPECT_EQ(GetDlgCtrlID(child), static_cast<WORD>(control.id));
    const LONG_PTR childStyle = GetWindowLongPtrW(child, GWL_STYLE);
    switch (control.kind) {
      case ControlKind::kGroupBox:
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), L"Button"), 0);
        EXPECT_EQ(childStyle & BS_TYPEMASK, BS_GROUPBOX);
        break;
      case ControlKind::kPushButton:
      case ControlKind::kDefaultPushButton:
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), L"Button"), 0);
        EXPECT_EQ(childStyle & BS_TYPEMASK, control.kind == ControlKind::kDefaultPushButton
                                                ? BS_DEFPUSHBUTTON
                                                : BS_PUSHBUTTON);
        EXPECT_TRUE(childStyle & WS_TABSTOP);
        break;
      case ControlKind::kEditBox:
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), L"Edit"), 0);
        EXPECT_TRUE(childStyle & ES_AUTOHSCROLL);
        EXPECT_TRUE(childStyle & WS_TABSTOP);
        break;
      case ControlKind::kDropDownList:
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), L"ComboBox"), 0);
        EXPECT_EQ(childStyle & 3, CBS_DROPDOWNLIST);
        break;
      default:
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), L"Static"), 0);
        break;
    }
    // Fixed texts as the template gives them; the program's own at opening.
    if (control.id == kNoId || control.kind == ControlKind::kPushButton ||
        control.kind == ControlKind::kDefaultPushButton) {
      EXPECT_EQ(TextOf(child), control.text);
    }
    // In dialog units of the dialog's font, each of x, y, width and height
    // converted by itself. A drop-down list's height is that of its open
    // list, its closed box is lower; a fixed text too wide for the system's
    // font grows away from its anchored side.
    RECT origin{control.x, control.y, control.w, control.h};
    MapDialogRect(dialog, &origin);
    const RECT expected{origin.left, origin.top, origin.left + origin.right,
                        origin.top + origin.bottom};
    const RECT place = PlaceOf(child);
    EXPECT_EQ(place.top, expected.top);
    const bool grows = control.kind == ControlKind::kLabel ||
                       control.kind == ControlKind::kLabelRight ||
                       control.kind == ControlKind::kLabelCentre;
    if (grows) {
      EXPECT_TRUE(Inside(expected, place));
      if (control.kind == ControlKind::kLabel) {
        EXPECT_EQ(place.left, expected.left);
      }
      if (control.kind == ControlKind::kLabelRight) {
        EXPECT_EQ(place.right, expected.right);
      }
    } else {
      EXPECT_EQ(place.left, expected.left);
      EXPECT_EQ(place.right, expected.right);
    }
    if (control.kind != ControlKind::kDropDownList) {
      EXPECT_EQ(place.bottom, expected.bottom);
    }
  }
  EXPECT_EQ(TextOf(Control(kCtlFirmwareCurrent)), "unknown");
  EXPECT_EQ(TextOf(Control(kCtlIp)), "192.168.1.10");
  EXPECT_EQ(TextOf(Control(kCtlGateway)), "192.168.1.1");
  EXPECT_NE(TextOf(Control(kCtlFirmwareNewest)), "");  // the samples' newest firmware

  // The window menu ends with the About item.
  HMENU menu = GetSystemMenu(dialog, FALSE);
  ASSERT_NE(menu, nullptr);
  const int last = GetMenuItemCount(menu) - 1;
  EXPECT_EQ(GetMenuItemID(menu, last), static_cast<UINT>(kSysCommandAbout));
  wchar_t item[64] = {};
  GetMenuStringW(menu, static_cast<UINT>(last), item, 64, MF_BYPOSITION);
  EXPECT_EQ(Narrow(item), kAboutMenuText);
}

TEST_F(Win32WindowTest, NoControlCrossesTheFrameOfAGroupAndNoTextIsCut) {
  HWND dialog = window->Handle();
  std::vector<RECT> groups;
  for (HWND child : Children(dialog)) {
    if ((GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX &&
        _wcsicmp(ClassOf(child).c_str(), L"Button") == 0) {
      groups.push_back(PlaceOf(child));
    }
  }
  ASSERT_EQ(groups.size(), 4u);
  RECT client;
  GetClientRect(dialog, &client);
  for (HWND child : Children(dialog)) {
    const RECT place = PlaceOf(child);
    const std::string text = TextOf(child);
    SCOPED_TRACE(text + " (id " + std::to_string(GetDlgCtrlID(child)) + ")");
    EXPECT_TRUE(Inside(place, client));
    for (const RECT& group : groups) {
      if (EqualRect(&place, &group)) continue;
      // Within the frame, outside it, or (a group) around it.
      EXPECT_TRUE(Inside(place, group) || Apart(place, group) || Inside(group, place));
    }
    // A static text must fit its control in the font the dialog gives it.
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0 || text.empty()) continue;
    HDC dc = GetDC(child);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)));
    const std::wstring wide = Widen(text);
    SIZE extent{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
    EXPECT_LE(extent.cx, place.right - place.left);
    EXPECT_LE(extent.cy, place.bottom - place.top);
  }
}

TEST_F(Win32WindowTest, AddressBoxesTakeAtMostFifteenTypedCharacters) {
  for (int id : {kCtlIp, kCtlSubnet, kCtlGateway}) {
    SCOPED_TRACE(id);
    HWND edit = Control(id);
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), kAddressMaxChars);
    SetWindowTextW(edit, L"");
    for (int i = 0; i < 20; ++i) SendMessageW(edit, WM_CHAR, L'1', 0);
    EXPECT_EQ(TextOf(edit), std::string(15, '1'));
    // A longer text that the program sets stays whole (the take refuses it).
    window->SetControlText(id, "192.168.100.100.1");
    EXPECT_EQ(window->ControlText(id), "192.168.100.100.1");
  }
}

TEST_F(Win32WindowTest, ListsHoldTheComPortsAndSpeedsWithTheStoredEntriesSelected) {
  HWND ports = Control(kCtlPort);
  ASSERT_EQ(SendMessageW(ports, CB_GETCOUNT, 0, 0), 19);
  for (int i = 0; i < 19; ++i) {
    wchar_t entry[128] = {};
    SendMessageW(ports, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry));
    // The port's name, maybe followed by the adapter's description.
    const std::string name = "COM" + std::to_string(i + 1);
    const std::string text = Narrow(entry);
    EXPECT_TRUE(text == name || text.starts_with(name + " ")) << text;
  }
  EXPECT_EQ(SendMessageW(ports, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(window->ListEditText(kCtlPort).substr(0, 4), "COM3");

  HWND speeds = Control(kCtlSpeed);
  ASSERT_EQ(SendMessageW(speeds, CB_GETCOUNT, 0, 0), 5);
  for (int i = 0; i < 5; ++i) {
    wchar_t entry[32] = {};
    SendMessageW(speeds, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry));
    EXPECT_EQ(Narrow(entry), kSpeedListEntries[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(SendMessageW(speeds, CB_GETCURSEL, 0, 0), 4);

  // A choice made in the list is what the take reads.
  SendMessageW(speeds, CB_SETCURSEL, 1, 0);
  ASSERT_TRUE(window->Dialog().UpdateData(true));
  EXPECT_EQ(window->Dialog().m_speedIndex, 1);
  EXPECT_EQ(window->Dialog().SelectedPortPath(), "\\\\.\\COM3");
}

TEST_F(Win32WindowTest, AClickOnConnectReachesTheDialogAndKeepsTheKeyboard) {
  HWND connect = Control(kCtlConnect);
  SetFocus(connect);
  SendMessageW(connect, BM_CLICK, 0, 0);
  EXPECT_EQ(window->ControlText(kCtlStatus), "Connecting to Quorv Loader passed!");
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(IsWindowEnabled(connect));
  for (int id : {kCtlCurrent, kCtlErase, kCtlTransmit}) EXPECT_TRUE(IsWindowEnabled(Control(id)));
  EXPECT_NE(window->ControlText(kCtlSerial), "");
  EXPECT_NE(window->ControlText(kCtlLoaderVersion), "");
  // Connect, disabled, cannot keep the focus: it moves on to an enabled control.
  HWND focus = GetFocus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(IsWindowEnabled(focus));
  EXPECT_NE(focus, connect);
}

TEST_F(Win32WindowTest, WhileAnActionRunsOnlyACancelIsTaken) {
  // Input that waits while Connect runs: typing into the IP box, then Esc.
  HWND ip = Control(kCtlIp);
  PostMessageW(ip, WM_KEYDOWN, 'X', 0);
  PostMessageW(ip, WM_CHAR, 'X', 0);
  PostMessageW(ip, WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessageW(Control(kCtlConnect), BM_CLICK, 0, 0);
  // The Esc stopped the attempts and then closed the dialog as Cancel; the
  // typing was dropped.
  EXPECT_TRUE(window->Ended());
  EXPECT_EQ(window->Result(), kIdCancel);
  EXPECT_NE(window->ControlText(kCtlStatus), "Connecting to Quorv Loader passed!");
  EXPECT_EQ(window->ControlText(kCtlIp), "192.168.1.10");
}

TEST_F(Win32WindowTest, WindowMenuOpensTheAboutBoxOverTheClientAreaAndEnterClosesIt) {
  static std::vector<std::string> seen;
  static POINT aboutAt;
  seen.clear();
  aboutAt = {-1, -1};
  // Runs inside the About box's own loop.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
    HWND about = FindWindowW(nullptr, L"About quorvAccess Setup");
    if (!about) return;
    KillTimer(nullptr, id);
    for (HWND child : Children(about)) seen.push_back(TextOf(child));
    aboutAt = {0, 0};
    ClientToScreen(about, &aboutAt);
    PostMessageW(about, WM_KEYDOWN, VK_RETURN, 0);
  });
  ASSERT_NE(timer, 0u);
  SendMessageW(window->Handle(), WM_SYSCOMMAND, kSysCommandAbout + 5, 0);
  EXPECT_EQ(FindWindowW(nullptr, L"About quorvAccess Setup"), nullptr);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"", "Quorvex Setup Version 1.02", "MPC85xx/P10xx/P20xx"}));
  RECT origin{kAboutDialogX, kAboutDialogY, 0, 0};
  MapDialogRect(window->Handle(), &origin);
  POINT expected{origin.left, origin.top};
  ClientToScreen(window->Handle(), &expected);
  EXPECT_EQ(aboutAt.x, expected.x);
  EXPECT_EQ(aboutAt.y, expected.y);
  EXPECT_FALSE(window->Ended());
}

}  // namespace
}  // namespace quorv
