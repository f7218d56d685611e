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
// stable sorted order. On Windows, the COM ports present, in number order.
std::vector<PortInfo> ListSerialPorts();

#ifndef _WIN32
// The same from a given tty class directory (normally /sys/class/tty), naming
// the devices under `devDir` (normally /dev).
std::vector<PortInfo> ListSerialPortsIn(const std::string& ttyClassDir, const std::string& devDir);

// Order of names with numbers compared by value: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b);
#endif

}  // namespace quorv
