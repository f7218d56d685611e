// The tool's view of the probe's flash: which sectors it knows, what each is
// for, and the marker that tells the loader the firmware area is complete.
#pragma once

#include <array>
#include <cstdint>

namespace quorv {

// Sector start addresses, in the order in which the erase-all action erases them.
inline constexpr std::array<std::uint32_t, 6> FLASH_SECTORS = {
    0x1008000,  // setup block
    0x100C000,  // unused by the tool
    0x1010000,  // unused by the tool
    0x1040000,  // firmware, first sector (holds the marker)
    0x1080000,  // firmware, second sector
    0x10C0000,  // firmware, third sector
};

// The firmware area, in the order in which a firmware update erases it.
inline constexpr std::array<std::uint32_t, 3> FIRMWARE_SECTORS = {0x1040000, 0x1080000, 0x10C0000};

// [kFirmwareAreaFirst, kFirmwareAreaEnd): the firmware area the host may
// program, from the first firmware sector to the end of the last one. The
// last sector is taken to be as large as the sectors before it (0x1100000).
inline constexpr std::uint32_t kFirmwareAreaFirst = FIRMWARE_SECTORS.front();
inline constexpr std::uint32_t kFirmwareAreaEnd =
    FIRMWARE_SECTORS.back() + (FIRMWARE_SECTORS[1] - FIRMWARE_SECTORS[0]);

// Programmed at the start of the firmware area as the very last write of an
// update: without it the loader does not consider the firmware valid.
inline constexpr std::array<std::uint8_t, 4> FIRMWARE_MARKER = {0xAA, 0x55, 0x55, 0xAA};
inline constexpr std::uint32_t kFirmwareMarkerAddress = 0x1040000;

// The network setup block lives at the start of this sector.
inline constexpr std::uint32_t kSetupSector = 0x1008000;

}  // namespace quorv
