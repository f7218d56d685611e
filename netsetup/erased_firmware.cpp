/*
 * Decides whether a firmware image has data in the sector that writing the setup block erases.
 * CheckErasedFirmware picks the catalogue image for the probe's version, or the newest one when
 * the probe reports 0. It loads that image and passes it to DataInSetupErasedSector, which finds
 * the lowest record address clipped to the sector.
 */
#include "netsetup/erased_firmware.h"

#include <algorithm>

#include "firmware/image_catalogue.h"
#include "netsetup/setup_block.h"

namespace quorv {

std::optional<std::uint32_t> DataInSetupErasedSector(const FirmwareImage& image) {
  constexpr std::uint64_t kStart = kSetupErasedFirmwareSector;
  constexpr std::uint64_t kEnd = kFirmwareAreaEnd;
  std::optional<std::uint32_t> first;
  for (const FirmwareRecord& record : image.records) {
    // Computed in 64 bits, so that address plus length cannot wrap around.
    const std::uint64_t end = std::uint64_t{record.address} + record.length;
    if (record.length == 0 || record.address >= kEnd || end <= kStart) continue;
    // A record may begin in the sector before and reach into this one.
    const auto at = static_cast<std::uint32_t>(std::max<std::uint64_t>(record.address, kStart));
    // The lowest clipped start over all records is kept, whatever order the records come in.
    if (!first || at < *first) first = at;
  }
  return first;
}

ErasedFirmwareCheck CheckErasedFirmware(std::uint16_t probeVersion,
                                        const std::filesystem::path& imageDirectory) {
  ErasedFirmwareCheck check;
  const std::uint16_t version =
      probeVersion != 0 ? probeVersion : FindNewestVersion(kFirmwareImageBase, imageDirectory);
  check.image = MakeImagePath(kFirmwareImageBase, version, imageDirectory);
  // With no image named, imageRead stays false and loadError stays empty, which tells the caller
  // that nothing is known.
  if (check.image.empty()) return check;
  const ImageLoad<FirmwareImage> load = LoadFirmwareImage(check.image);
  if (!load) {
    check.loadError = load.error.Describe();
    return check;
  }
  check.imageRead = true;
  check.dataAddress = DataInSetupErasedSector(*load.image);
  return check;
}

}  // namespace quorv
