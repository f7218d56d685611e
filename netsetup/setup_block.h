// The probe's network setup record: 104 bytes at the start of the setup sector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "firmware/flash_map.h"
#include "link/loader_link.h"

namespace quorv {

inline constexpr std::size_t kSetupBlockSize = 104;
inline constexpr std::size_t kSetupNameMaxChars = 79;

// Byte offsets; every number is big-endian.
inline constexpr std::size_t kSetupMacOffset = 0;       // 6 bytes: 02 A7 C3 + 3 from the serial
inline constexpr std::size_t kSetupReservedOffset = 6;  // 2 bytes FF FF
inline constexpr std::size_t kSetupIpOffset = 8;
inline constexpr std::size_t kSetupSubnetOffset = 12;
inline constexpr std::size_t kSetupGatewayOffset = 16;
inline constexpr std::size_t kSetupFourthOffset = 20;
inline constexpr std::size_t kSetupNameOffset = 24;  // name, 0 byte, then FF filler

// Writing the block erases this firmware sector right after the setup
// sector, and writes nothing into it: firmware data there is lost.
inline constexpr std::uint32_t kSetupErasedFirmwareSector = FIRMWARE_SECTORS.back();

struct SetupBlock {
  std::array<std::uint8_t, kSetupBlockSize> bytes{};
};

// Builds the block from the probe's serial number and the address texts
// (a text that does not parse is stored as FF FF FF FF, the same as
// 255.255.255.255). The MAC bytes 3..5 pack serial characters 0..5 in pairs:
// 16 * c[2k] + c[2k+1] - 48, so "12" gives 0x12. The name is cut to 79
// characters. Empty when the serial number has fewer than six characters.
std::optional<SetupBlock> BuildSetupBlock(std::string_view serialNumber, std::string_view ipText,
                                          std::string_view subnetText, std::string_view gatewayText,
                                          std::string_view fourthAddressText,
                                          std::string_view nameText);

// Where the block read back differs from the one written.
struct SetupMismatch {
  std::uint32_t address = 0;  // the first differing byte
  std::uint8_t expected = 0;
  std::uint8_t found = 0;
};

// Where a failed write ended.
struct SetupWriteFailure {
  std::optional<std::uint32_t> address;   // of the failing erase, program or read command
  std::optional<SetupMismatch> mismatch;  // the first byte read back that differs
};

// Identifies the probe for its serial number, builds the block, erases the
// setup sector and then the last firmware sector, programs the block and
// reads it back. 0 on success; the first failing command's status; -4005 when
// the probe gave no serial number of at least six characters (before any
// flash operation); -4009 when a stop was asked for before the first erase
// (nothing changed); -4008 when the block read back differs. `where`, when
// given, tells the failing flash command's address or the differing byte.
StatusCode WriteSetupBlock(LoaderLink& link, std::string_view ipText, std::string_view subnetText,
                           std::string_view gatewayText, std::string_view fourthAddressText,
                           std::string_view nameText, SetupWriteFailure* where = nullptr);

}  // namespace quorv
