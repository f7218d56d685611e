// Whether writing the setup block costs the probe part of its firmware: the
// write erases the last firmware sector, which some images fill.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "firmware/firmware_image.h"

namespace quorv {

// The first address of the image's data inside kSetupErasedFirmwareSector;
// none when the image has no data there.
std::optional<std::uint32_t> DataInSetupErasedSector(const FirmwareImage& image);

// What the firmware image of the probe's version says about that sector.
struct ErasedFirmwareCheck {
  std::filesystem::path image;               // the image judged; empty when none is known
  bool imageRead = false;                    // false: nothing is known about the sector
  std::string loadError;                     // why the image named could not be read
  std::optional<std::uint32_t> dataAddress;  // the image's first data in the sector
};

// Judges the catalogue's image of `probeVersion` in `imageDirectory`, or the
// newest one there when the probe reports no version (0).
ErasedFirmwareCheck CheckErasedFirmware(std::uint16_t probeVersion,
                                        const std::filesystem::path& imageDirectory);

}  // namespace quorv
