// The five stored settings (plus the port's device path beside its index):
// read once before the dialog opens, written once after it ends with OK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvsetup_dlg.h"

namespace quorv {

inline constexpr std::string_view kSettingsCompany = "Vantrel";
inline constexpr std::string_view kSettingsApplication = "quorvAccess";
inline constexpr std::string_view kSettingsSection = "Quorvex MPC85xx";

inline constexpr std::string_view kSettingBaudrate = "Baudrate";
inline constexpr std::string_view kSettingComPort = "ComPort";
inline constexpr std::string_view kSettingComPortName = "ComPortName";
inline constexpr std::string_view kSettingQuorvIp = "QuorvIP";
inline constexpr std::string_view kSettingSubnet = "Subnet";
inline constexpr std::string_view kSettingGateway = "Gateway";

inline constexpr std::string_view kDefaultIpText = "111.111.111.111";
inline constexpr std::string_view kDefaultSubnetText = "255.255.255.0";
inline constexpr std::string_view kDefaultGatewayText = "255.255.255.255";

// Named values in the settings section. A value that is absent or cannot be
// read gives nullopt.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Numbers are 32-bit: -1 is stored with all bits set and read back as -1.
  virtual std::optional<std::int32_t> ReadNumber(std::string_view name) = 0;
  virtual std::optional<std::string> ReadText(std::string_view name) = 0;
  virtual void WriteNumber(std::string_view name, std::int32_t value) = 0;
  virtual void WriteText(std::string_view name, const std::string& text) = 0;
};

// Baudrate, ComPort (with ComPortName), QuorvIP, Subnet, Gateway, in this order.
void LoadDialogSettings(SettingsStore& store, CQuorvsetupDlg& dialog);
void SaveDialogSettings(SettingsStore& store, const CQuorvsetupDlg& dialog);

}  // namespace quorv
