/*
 * Copies the stored settings into the dialog's fields and back again. Absent values become index
 * 0, an empty port name or the fixed default address texts.
 */
#include "app/settings_store.h"

namespace quorv {

void LoadDialogSettings(SettingsStore& store, CQuorvsetupDlg& dialog) {
  dialog.m_speedIndex = store.ReadNumber(kSettingBaudrate).value_or(0);
  dialog.m_portIndex = store.ReadNumber(kSettingComPort).value_or(0);
  dialog.m_portName = store.ReadText(kSettingComPortName).value_or("");
  dialog.m_ipText = store.ReadText(kSettingQuorvIp).value_or(std::string(kDefaultIpText));
  dialog.m_subnetText = store.ReadText(kSettingSubnet).value_or(std::string(kDefaultSubnetText));
  dialog.m_gatewayText = store.ReadText(kSettingGateway).value_or(std::string(kDefaultGatewayText));
}

void SaveDialogSettings(SettingsStore& store, const CQuorvsetupDlg& dialog) {
  store.WriteNumber(kSettingBaudrate, dialog.m_speedIndex);
  store.WriteNumber(kSettingComPort, dialog.m_portIndex);
  // The name stored here is the path of the port selected in the dialog, not m_portName as it was
  // loaded.
  store.WriteText(kSettingComPortName, dialog.SelectedPortPath());
  store.WriteText(kSettingQuorvIp, dialog.m_ipText);
  store.WriteText(kSettingSubnet, dialog.m_subnetText);
  store.WriteText(kSettingGateway, dialog.m_gatewayText);
}

}  // namespace quorv
