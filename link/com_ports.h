// Windows COM ports as the system reports them, merged, ordered and described.
// Free of Windows calls so that it is tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/port_catalogue.h"

namespace quorv {

// A device of the Ports setup class, as the device manager keeps it.
struct ComPortDevice {
  std::string portName;      // its PortName value: COM5 (LPT1 for a printer port)
  std::string friendlyName;  // "USB Serial Port (COM5)", or empty
  std::string hardwareId;    // its first hardware id: USB\VID_0403&PID_6001&REV_0600
  // Its device instance id, or its USB device's for a port of one interface
  // of it: USB\VID_0403&PID_6001\A10K2XYZ, FTDIBUS\VID_0403+PID_6001+A10K2XYZA\0000.
  std::string instanceId;
};

// The USB serial number in a device instance id, or empty where the id holds
// none (Windows makes up an id with '&' in it for a device without one).
std::string UsbSerialNumber(std::string_view instanceId);

// The number of a COM port name in any letter case ("com12" gives 12), or 0
// for anything else (LPT1, COM, COM0, COM5x).
int ComPortNumber(std::string_view name);

// The friendly name without the port it ends with, and the USB vendor and
// product ids when the hardware id has them, and the USB serial number when
// the instance id has one: "USB Serial Port, USB 0403:6001, serial A10K2XYZ".
std::string ComPortDescription(const ComPortDevice& device);

// Each COM port of either source once, as COMn, in number order. A device
// entry gives the description; a name found only among the serial-port names
// the drivers publish (a port without a device entry) has none.
std::vector<PortInfo> MergeComPorts(const std::vector<ComPortDevice>& devices,
                                    const std::vector<std::string>& publishedNames);

}  // namespace quorv
