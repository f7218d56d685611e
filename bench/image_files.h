// Large S-record images for the image benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quorv::bench {

// Writes an image of about `fileBytes` bytes: an S0 header, S3 records of
// `recordBytes` random data bytes with CRLF line ends, an S7 end record.
// Addresses start at 0x1040004 and wrap within the firmware area, so the
// image can also be programmed into the simulated probe.
void WriteSRecordImage(const std::filesystem::path& path, std::uint64_t fileBytes,
                       std::size_t recordBytes);

// The same, with `payloadBytes` data bytes in all (the last record may be
// shorter), whatever the file's size.
void WriteSRecordPayload(const std::filesystem::path& path, std::uint64_t payloadBytes,
                         std::size_t recordBytes);

}  // namespace quorv::bench
