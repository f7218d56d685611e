// Serial ports on a serial server, reached over TCP: "rfc2217://HOST:PORT"
// (telnet with the COM-PORT option, which sets the server's line) and
// "tcp://HOST:PORT" (raw bytes on a line whose speed the server fixes).
// To the link they are serial devices like any other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/serial_device.h"

namespace quorv {

enum class NetworkMode { kRfc2217, kRawTcp };

struct NetworkPortName {
  NetworkMode mode;
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
};

// True for every name in one of the two forms, well made or not, so that a
// mistyped one is reported instead of being opened as a file.
bool IsNetworkPortName(const std::string& name);
// The parts of a well-made name; nothing otherwise.
std::optional<NetworkPortName> ParseNetworkPortName(const std::string& name);

struct NetworkDeviceOptions {
  // Raw TCP: the speed the server's line runs at. Only this speed is
  // accepted, so the link's start-up never asks the loader for another.
  std::uint32_t rawSpeed = 115200;
  int connectLimitMs = 3000;
  int answerLimitMs = 1000;  // for each answer the server owes
  // Every telnet command sent (true) or received (false), described.
  std::function<void(bool sent, const std::string& text)> onTelnet;
};

// Opens a network port with the loader's line format at 9600 bit/s (rfc2217)
// or at the fixed speed (tcp). Null with `failure` filled when it cannot:
// a server's own refusal text ("Port already in use") is in the detail.
std::unique_ptr<SerialDevice> OpenNetworkDevice(const std::string& name,
                                                const NetworkDeviceOptions& options,
                                                PortOpenFailure& failure);

// An opener for network names that hands every other name to `local`.
DeviceOpener NetworkCapableOpener(NetworkDeviceOptions options,
                                  DeviceOpener local = OpenSystemDevice);

}  // namespace quorv
