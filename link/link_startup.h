// Opening the link: the port, the sync bytes, the ping and the speed request.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/loader_link.h"

namespace quorv {

inline constexpr std::array<std::uint32_t, 5> LINK_SPEEDS = {9600, 19200, 38400, 57600, 115200};
inline constexpr std::uint8_t LINK_CMD_PING = 0x01;
inline constexpr std::uint8_t LINK_CMD_SET_SPEED = 0x03;
inline constexpr std::uint8_t kSyncByte1 = 0xDB;
inline constexpr std::uint8_t kSyncByte2 = 0xDE;

// Speed code (position in the speed list) to bits per second; unknown codes give 9600.
std::uint32_t SpeedFromCode(int speedCode);
// The Windows device path "\\.\COM<index+1>".
std::string ComDevicePath(int portIndex);
// The device that a port index names here: on Windows the COM path, on POSIX
// the index-th entry of the serial-port catalogue (empty when there is none).
std::string DevicePathForIndex(int portIndex);

StatusCode LinkOpen(LoaderLink& link, int portIndex, int speedCode);
StatusCode LinkOpenDevice(LoaderLink& link, const std::string& path, std::uint32_t wantedSpeed);
// Finds the loader's speed and switches to the wanted one. -4009 when a stop
// was asked for before a speed was tried (the quick check included).
StatusCode LinkNegotiate(LoaderLink& link, std::uint32_t wantedSpeed);
void LinkClose(LoaderLink& link);

}  // namespace quorv
