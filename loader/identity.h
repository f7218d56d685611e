// Who the probe is: versions, serial number, and the texts made from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorv {

// First half of every probe's MAC address (bytes 02 A7 C3).
inline constexpr std::string_view VENDOR_MAC_PREFIX = "02A7C3";

struct ProbeIdentity {
  std::uint16_t loaderVersion = 0;    // as the reply carries it, not decoded
  std::uint16_t firmwareVersion = 0;  // 0..255, 0 = none known
  std::uint16_t logicVersion = 0;     // 0..999, 0 = none known
  std::string serialNumber;           // 8 or 10 characters, one per reply byte
};

std::uint16_t DecodeFirmwareVersion(std::uint16_t raw);
std::uint16_t DecodeLogicVersion(std::uint16_t raw);
// "1.05" for 105; "unknown" for 0 and above 255.
std::string FormatVersion(std::uint16_t version);
// "105" for 105, "007" for 7; "000" for 0 and above 255.
std::string FormatVersionDigits(std::uint16_t version);
// VENDOR_MAC_PREFIX followed by the first six serial characters (all when fewer).
std::string MakeMacText(std::string_view serialNumber);

}  // namespace quorv
