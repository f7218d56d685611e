// Small rules of the update action, shared by the dialog and the command-line tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorv {

// The EPLD signature for a logic version: "B6001E", '7', three digits
// (B6001E7109 for 109; "000" for 0 and above 255).
std::string MakeUesText(std::uint16_t newestLogic);

// "COPJED21" for a serial text of exactly 10 characters ending in a capital
// 'C', else "COPJED20".
std::string_view JedecBaseName(std::string_view serialText);

// An image is due when its version differs from the probe's: newer or older.
inline bool VersionDue(std::uint16_t image, std::uint16_t probe) {
  return image != probe;
}

// Update is offered when either newest version differs from the probe's.
bool UpdateRuleEnabled(std::uint16_t newestFirmware, std::uint16_t firmwareVersion,
                       std::uint16_t newestLogic, std::uint16_t logicVersion);

}  // namespace quorv
