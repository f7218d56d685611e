#include "firmware/packed_writes.h"

#include <optional>

#include "firmware/flash_map.h"

namespace quorv {
namespace {

bool TouchesMarkerWord(std::uint64_t address, std::uint64_t length) {
  return address < FIRMWARE_MARKER_ADDRESS + FIRMWARE_MARKER.size() &&
         address + length > FIRMWARE_MARKER_ADDRESS;
}

bool CanJoin(const PackedWrite& write, const FirmwareRecord& record, std::size_t maxBytes) {
  const std::uint64_t end = std::uint64_t{write.address} + write.length;
  const std::uint64_t joined = std::uint64_t{write.length} + PaddedLength(record);
  if (record.address != end || joined > maxBytes) return false;
  const auto sector = SectorHolding(write.address);
  if (!sector || write.address + joined > sector->end) return false;
  return !TouchesMarkerWord(write.address, joined);
}

}  // namespace

std::optional<SectorSpan> SectorHolding(std::uint32_t address) {
  if (address < FLASH_SECTORS.front() || address >= FIRMWARE_AREA_END) return std::nullopt;
  // The sectors lie in address order, each up to the next one's start.
  for (std::size_t i = 0; i < FLASH_SECTORS.size(); ++i) {
    const std::uint32_t end =
        i + 1 < FLASH_SECTORS.size() ? FLASH_SECTORS[i + 1] : FIRMWARE_AREA_END;
    if (address < end) return SectorSpan{FLASH_SECTORS[i], end};
  }
  return std::nullopt;
}

std::vector<PackedWrite> PackRecords(std::span<const FirmwareRecord> records,
                                     std::size_t maxBytes) {
  std::vector<PackedWrite> writes;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const FirmwareRecord& record = records[i];
    if (record.length == 0) continue;
    if (!writes.empty() && CanJoin(writes.back(), record, maxBytes)) {
      writes.back().length += PaddedLength(record);
      writes.back().lastRecord = i;
      continue;
    }
    writes.push_back({record.address, PaddedLength(record), i, i});
  }
  return writes;
}

}  // namespace quorv
