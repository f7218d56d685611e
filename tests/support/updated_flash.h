// What the simulated probe's flash must hold after a whole firmware update.
#pragma once

#include "firmware/firmware_image.h"
#include "firmware/flash_map.h"
#include "sim/sim_flash.h"

namespace quorv::test {

// The image's data and the marker; every other byte erased (a probe that
// started erased).
inline SimFlash UpdatedFlash(const FirmwareImage& image) {
  SimFlash flash;
  for (const FirmwareRecord& record : image.records) {
    const auto data = image.Data(record);
    for (std::size_t i = 0; i < data.size(); ++i) {
      flash.Set(record.address + static_cast<std::uint32_t>(i), data[i]);
    }
  }
  for (std::size_t i = 0; i < FIRMWARE_MARKER.size(); ++i) {
    flash.Set(kFirmwareMarkerAddress + static_cast<std::uint32_t>(i), FIRMWARE_MARKER[i]);
  }
  return flash;
}

}  // namespace quorv::test
