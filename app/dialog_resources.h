// The dialogs as data: control ids, the main window's 36 controls and the
// About box, with positions in dialog units, plus the fixed texts and lists.
// The Qt window builds itself from these tables; the toolkit-free dialog
// logic refers to the controls by these ids.
#pragma once

#include <array>
#include <string_view>

#include "actions/address_check.h"  // kAddressMaxChars: the IP, subnet and gateway boxes

namespace quorv {

// Results of a modal dialog.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kNoId = -1;  // a control the program never addresses

// Controls of the main window.
inline constexpr int kCtlOk = kIdOk;
inline constexpr int kCtlCancel = kIdCancel;
inline constexpr int kCtlCurrent = 105;
inline constexpr int kCtlFirmwareCurrent = 106;
inline constexpr int kCtlFirmwareNewest = 107;
inline constexpr int kCtlLogicCurrent = 108;
inline constexpr int kCtlLogicNewest = 109;
inline constexpr int kCtlUpdate = 110;
inline constexpr int kCtlStatus = 111;
inline constexpr int kCtlLoaderVersion = 112;
inline constexpr int kCtlIp = 113;
inline constexpr int kCtlTransmit = 114;
inline constexpr int kCtlErase = 115;
inline constexpr int kCtlSerial = 118;
inline constexpr int kCtlSubnet = 120;
inline constexpr int kCtlGateway = 121;
inline constexpr int kCtlMac = 122;
inline constexpr int kCtlConnect = 129;
inline constexpr int kCtlPort = 130;
inline constexpr int kCtlSpeed = 131;

// The About box's target text.
inline constexpr int kCtlAboutTarget = 1000;

// Resources.
inline constexpr int kIconApp = 128;
inline constexpr int kSysCommandAbout = 16;  // the window menu's About item
inline constexpr std::string_view kAboutMenuText = "&About quorvAccess Setup...";
inline constexpr std::string_view kMainCaption = "Quorvex Update/Setup";
inline constexpr std::string_view kAboutCaption = "About quorvAccess Setup";
inline constexpr std::string_view kAboutTargetText = "MPC85xx/P10xx/P20xx";
inline constexpr std::string_view kProductVersion = "V1.02";

enum class ControlKind {
  kGroupBox,
  kLabel,        // static text, left-aligned
  kLabelRight,   // static text, right-aligned
  kLabelCentre,  // static text, centred
  kPushButton,
  kDefaultPushButton,
  kEditBox,       // bordered, scrolls horizontally
  kDropDownList,  // h is the height of the dropped-down list
  kIcon,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;  // caption or text at opening
  int x, y, w, h;         // dialog units
};

struct DialogSize {
  int w, h;  // dialog units
};

inline constexpr DialogSize kMainDialogSize = {219, 255};

// Template order, which is also the keyboard order of the tab stops.
inline constexpr std::array<ControlTemplate, 36> kMainDialogControls = {{
    {kNoId, ControlKind::kGroupBox, "Connect Quorvex Loader", 5, 5, 205, 75},
    {kNoId, ControlKind::kGroupBox, "Channel", 10, 15, 105, 60},
    {kNoId, ControlKind::kLabelRight, "SN:", 134, 20, 13, 8},
    {kCtlSerial, ControlKind::kLabelCentre, "", 150, 20, 55, 8},
    {kCtlConnect, ControlKind::kPushButton, "&Connect", 130, 60, 75, 14},
    {kNoId, ControlKind::kGroupBox, "Quorvex Firmware / Logic", 5, 85, 205, 60},
    {kNoId, ControlKind::kLabelRight, "Version:", 124, 48, 25, 8},
    {kCtlLoaderVersion, ControlKind::kLabelCentre, "", 160, 48, 35, 8},
    {kCtlFirmwareCurrent, ControlKind::kLabelCentre, "unknown", 60, 115, 35, 8},
    {kCtlFirmwareNewest, ControlKind::kLabelCentre, "", 105, 115, 35, 8},
    {kCtlCurrent, ControlKind::kPushButton, "Current", 145, 94, 60, 14},
    {kCtlUpdate, ControlKind::kPushButton, "Update", 145, 126, 60, 14},
    {kNoId, ControlKind::kGroupBox, "Configuration", 5, 150, 205, 85},
    {kNoId, ControlKind::kLabel, "Quorv IP Address", 10, 167, 90, 10},
    {kCtlIp, ControlKind::kEditBox, "", 115, 165, 90, 13},
    {kNoId, ControlKind::kLabel, "Subnet Mask", 10, 182, 90, 10},
    {kCtlSubnet, ControlKind::kEditBox, "", 115, 180, 90, 13},
    {kNoId, ControlKind::kLabel, "Default Gateway", 10, 197, 90, 10},
    {kCtlGateway, ControlKind::kEditBox, "", 115, 195, 90, 13},
    {kCtlTransmit, ControlKind::kPushButton, "&Transmit", 125, 215, 75, 14},
    {kCtlOk, ControlKind::kDefaultPushButton, "Ok", 70, 215, 50, 14},
    {kCtlCancel, ControlKind::kPushButton, "Cancel", 10, 215, 50, 14},
    {kCtlStatus, ControlKind::kLabelCentre, "", 5, 240, 205, 8},
    {kNoId, ControlKind::kLabelRight, "MAC:", 130, 34, 18, 8},
    {kCtlMac, ControlKind::kLabelCentre, "", 150, 34, 55, 8},
    {kCtlPort, ControlKind::kDropDownList, "", 50, 30, 55, 55},
    {kNoId, ControlKind::kLabel, "Port", 20, 32, 25, 8},
    {kCtlSpeed, ControlKind::kDropDownList, "", 50, 50, 55, 90},
    {kNoId, ControlKind::kLabel, "Speed", 20, 52, 25, 8},
    {kCtlErase, ControlKind::kPushButton, "Erase", 145, 110, 60, 14},
    {kNoId, ControlKind::kLabel, "Firmware", 15, 115, 35, 8},
    {kNoId, ControlKind::kLabel, "Logic", 15, 125, 35, 8},
    {kNoId, ControlKind::kLabelCentre, "Current", 60, 100, 35, 8},
    {kNoId, ControlKind::kLabelCentre, "Newest", 105, 100, 35, 8},
    {kCtlLogicCurrent, ControlKind::kLabelCentre, "unknown", 60, 125, 35, 8},
    {kCtlLogicNewest, ControlKind::kLabelCentre, "", 105, 125, 35, 8},
}};

// The speed list; an entry's position is the speed code of the link.
inline constexpr std::array<std::string_view, 5> kSpeedListEntries = {"9600", "19200", "38400",
                                                                      "57600", "115200"};

// The About box, placed at (30, 35) in the main window's client area.
inline constexpr DialogSize kAboutDialogSize = {221, 48};
inline constexpr int kAboutDialogX = 30;
inline constexpr int kAboutDialogY = 35;
inline constexpr std::array<ControlTemplate, 3> kAboutDialogControls = {{
    {kNoId, ControlKind::kIcon, "", 10, 10, 20, 20},
    {kNoId, ControlKind::kLabelCentre, "Quorvex Setup Version 1.02", 40, 10, 165, 8},
    {kCtlAboutTarget, ControlKind::kLabelCentre, "", 40, 21, 165, 8},
}};

}  // namespace quorv
