// The COM ports present, from two sources:
//  - the device manager's Ports class (SetupAPI): each present device's port
//    name, friendly name and hardware id, so that a port comes with what it
//    is ("USB Serial Port, USB 0403:6001");
//  - HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where serial drivers publish the
//    ports they have opened for use: names only, but it also has the ports of
//    drivers that make no Ports-class device (some virtual-port drivers), and
//    it is there when SetupAPI gives nothing.
// A port in either source is listed; a failing source simply adds nothing.
#include "link/windows_system.h"
// windows.h first: these need its types.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "link/com_ports.h"
#include "link/port_catalogue.h"

namespace quorv {
namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// A text property of a device; for a list (hardware ids) its first entry.
std::string DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[512] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                         reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - sizeof(wchar_t), nullptr)) {
    return {};
  }
  return Utf8(buffer);
}

// The PortName value in the device's own registry key.
std::string DevicePortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  const LONG read =
      RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS && type == REG_SZ ? Utf8(name) : std::string();
}

std::string InstanceId(DEVINST instance) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return Utf8(id);
}

// The instance id that holds the USB serial number: the port's own, or, for
// the port of one interface of a composite USB device (USB\...&MI_00\...),
// its parent's.
std::string SerialInstanceId(const SP_DEVINFO_DATA& device) {
  std::string id = InstanceId(device.DevInst);
  if (id.find("&MI_") == std::string::npos && id.find("&mi_") == std::string::npos) return id;
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS) return id;
  return InstanceId(parent);
}

std::vector<ComPortDevice> PortsClassDevices() {
  std::vector<ComPortDevice> devices;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    ComPortDevice found{DevicePortName(set, device), DeviceText(set, device, SPDRP_FRIENDLYNAME),
                        DeviceText(set, device, SPDRP_HARDWAREID), SerialInstanceId(device)};
    if (found.friendlyName.empty()) found.friendlyName = DeviceText(set, device, SPDRP_DEVICEDESC);
    devices.push_back(std::move(found));
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}

std::vector<std::string> PublishedPortNames() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD valueNameSize = 256;
    wchar_t data[64] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG read = RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &dataSize);
    if (read == ERROR_SUCCESS && type == REG_SZ) names.push_back(Utf8(data));
    // A value too long for a port name is skipped; anything else ends the list.
    if (read != ERROR_SUCCESS && read != ERROR_MORE_DATA) break;
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

std::vector<PortInfo> ListSerialPorts() {
  return MergeComPorts(PortsClassDevices(), PublishedPortNames());
}

}  // namespace quorv
