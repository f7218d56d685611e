// Why a serial port could not be opened, in words a user can act on; shown
// under "Cannot connect to Quorv loader!".
#pragma once

#include <string>

#include "link/open_failure_text.h"
#include "link/serial_device.h"

namespace quorv {

// `portName` as the user knows it ("/dev/ttyUSB0", "COM3"); `deviceGroup` is
// the group that may use the device (DeviceGroupName), for the permission hint.
std::string OpenFailureText(const std::string& portName, const PortOpenFailure& failure,
                            const std::string& deviceGroup);

}  // namespace quorv
