/*
 * Plans flash program commands by joining consecutive image records into one padded command where
 * the sector, the size limit and the marker word allow. PackRecords walks the records in order and
 * asks CanJoin whether each extends the last command; CanJoin needs the unpadded end of that
 * command's data, which PackRecords keeps in dataEnd. SectorHolding finds the sector a command
 * starts in, so a command never runs into the next sector.
 */
#include "firmware/packed_writes.h"

#include <optional>

#include "firmware/flash_map.h"

namespace quorv {
namespace {

// Overlap of [address, address + length) with the marker's bytes.
bool TouchesMarkerWord(std::uint64_t address, std::uint64_t length) {
  return address < kFirmwareMarkerAddress + FIRMWARE_MARKER.size() &&
         address + length > kFirmwareMarkerAddress;
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
std::uint64_t PaddedWords(std::uint64_t bytes) {
  return (bytes + 3u) & ~std::uint64_t{3};
}

// `dataEnd`: where the command's last record's data ends (its length is
// `write.length` before padding).
bool CanJoin(const PackedWrite& write, std::uint64_t dataEnd, const FirmwareRecord& record,
             std::size_t maxBytes) {
  const std::uint64_t paddedEnd = std::uint64_t{write.address} + write.length;
  // The record may start at the data's end or inside its padding: with data ending at 0x1006 and
  // padding to 0x1008, starts 0x1006..0x1008 join.
  if (record.address < dataEnd || record.address > paddedEnd) return false;
  const std::uint64_t joined =
      PaddedWords(std::uint64_t{record.address} + record.length - write.address);
  // With maxBytes 0 every joined length exceeds it, so nothing joins.
  if (joined > maxBytes) return false;
  const auto sector = SectorHolding(write.address);
  if (!sector || write.address + joined > sector->end) return false;
  return !TouchesMarkerWord(write.address, joined);
}

}  // namespace

std::optional<SectorSpan> SectorHolding(std::uint32_t address) {
  // Below the first sector or from kFirmwareAreaEnd up there is no sector; the last one ends at
  // kFirmwareAreaEnd.
  if (address < FLASH_SECTORS.front() || address >= kFirmwareAreaEnd) return std::nullopt;
  // The sectors lie in address order, each up to the next one's start.
  for (std::size_t i = 0; i < FLASH_SECTORS.size(); ++i) {
    const std::uint32_t end =
        i + 1 < FLASH_SECTORS.size() ? FLASH_SECTORS[i + 1] : kFirmwareAreaEnd;
    if (address < end) return SectorSpan{FLASH_SECTORS[i], end};
  }
  return std::nullopt;
}

std::vector<PackedWrite> PackRecords(std::span<const FirmwareRecord> records,
                                     std::size_t maxBytes) {
  std::vector<PackedWrite> writes;
  std::uint64_t dataEnd = 0;  // of the last command's data, before its padding
  for (std::size_t i = 0; i < records.size(); ++i) {
    const FirmwareRecord& record = records[i];
    // Records without data neither start a command nor break one: the next data record may still
    // join.
    if (record.length == 0) continue;
    if (!writes.empty() && CanJoin(writes.back(), dataEnd, record, maxBytes)) {
      // dataEnd stays unpadded so that the next CanJoin measures from the real data.
      dataEnd = std::uint64_t{record.address} + record.length;
      writes.back().length =
          static_cast<std::uint32_t>(PaddedWords(dataEnd - writes.back().address));
      writes.back().lastRecord = i;
      continue;
    }
    writes.push_back({record.address, PaddedLength(record), i, i});
    dataEnd = std::uint64_t{record.address} + record.length;
  }
  return writes;
}

}  // namespace quorv
