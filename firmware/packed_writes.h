// Packed writes: records that follow each other in the flash sent as one
// program command instead of one command per record. A pure plan over the
// image's records; firmware/flash_programming.cpp sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "firmware/firmware_image.h"

namespace quorv {

// One program command of the plan: the data of image records
// [firstRecord, lastRecord] (indices into the image's records; records
// without data may lie between them and are passed over), each at its own
// address, padded with FF to whole words once, at the command's end.
struct PackedWrite {
  std::uint32_t address = 0;
  std::uint32_t length = 0;  // bytes, padding included: a multiple of 4
  std::size_t firstRecord = 0;
  std::size_t lastRecord = 0;

  bool Merged() const { return lastRecord != firstRecord; }
  bool operator==(const PackedWrite&) const = default;
};

// The most a packed command carries when no size is given, and the most one
// request frame can carry in whole words (7 bytes of command, address and
// length in front of the data, 1498 bytes in all).
inline constexpr std::size_t kDefaultPackedBytes = 1024;
inline constexpr std::size_t kMaxPackedBytes = 1488;

// A flash sector as [start, end).
struct SectorSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// The sector of FLASH_SECTORS that holds `address`; none outside them.
std::optional<SectorSpan> SectorHolding(std::uint32_t address);

// The records' data padded with FF to whole words, as every program command sends it.
inline std::uint32_t PaddedLength(const FirmwareRecord& record) {
  return (std::uint32_t{record.length} + 3u) & ~3u;
}

// Plans the program commands for `records` in file order. A data record joins
// the command before it when it starts where that command's data ends, or
// inside the padding that would follow it (the bytes between stay FF, as the
// padding would have written them), whatever the records' lengths; the joined
// command, padded, stays within `maxBytes` and within one flash sector, and
// neither touches the marker word. Every other data record starts a command
// of its own, so with `maxBytes` 0 each data record is one command, as
// without packing. Records without data send nothing.
std::vector<PackedWrite> PackRecords(std::span<const FirmwareRecord> records, std::size_t maxBytes);

}  // namespace quorv
