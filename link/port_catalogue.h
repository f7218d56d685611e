// The serial ports present on this machine.
#pragma once

#include <string>
#include <vector>

namespace quorv {

struct PortInfo {
  std::string path;         // /dev/ttyUSB0, COM3
  std::string description;  // a USB adapter's product name, or empty
};

// Serial devices backed by hardware (USB, ACM and real on-board UARTs), in a
// stable sorted order. On Windows, COM1 to COM19.
std::vector<PortInfo> ListSerialPorts();

}  // namespace quorv
