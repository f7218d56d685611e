// The serial ports present on this machine.
#pragma once

#include <string>
#include <vector>

namespace quorv {

struct PortInfo {
  std::string path;  // /dev/ttyUSB0, COM3
  // What the system knows of the port, so that two adapters of one kind can
  // be told apart: "FT232R USB UART, USB 0403:6001, serial A10K2XYZ"; empty
  // for a port without a device that names itself.
  std::string description;
  // Other names of the same port that do not change with the order in which
  // adapters are plugged in: /dev/serial/by-id/..., /dev/serial/by-path/...
  // (Initialised here, so that a port given by path and description alone
  // needs no third field.)
  std::vector<std::string> stableNames = {};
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
