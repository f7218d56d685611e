// Writing the firmware area as an S-record image that the update takes back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorv {

// One S-record line (S0 to S9) of `type` with its address, data and checksum, and "\n".
std::string SRecordLine(int type, std::uint32_t address, std::span<const std::uint8_t> data);

struct SRecordImageText {
  std::string text;
  std::size_t dataRecords = 0;
  std::uint64_t dataBytes = 0;
};

// The firmware area `area` (starting at kFirmwareAreaFirst) as S-records:
// an S0 header record carrying `header`, S3 records of the 32-byte lines that
// are not wholly erased (FF), aligned to 32 bytes so that no padding of the
// update falls on the next record, and an S7 end record. The marker word is
// left out: the update writes it last, after everything else is in place.
SRecordImageText FirmwareAreaToSRecords(std::span<const std::uint8_t> area,
                                        std::string_view header);

}  // namespace quorv
