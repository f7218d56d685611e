// Large S-record images for the image benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quorv::bench {

// Writes an image of about `fileBytes` bytes: an S0 header, S3 records of
// `recordBytes` random data bytes with CRLF line ends, an S7 end record.
// Addresses start at 0x1040004 and ascend; once the firmware area is full
// (768 KiB less the marker word), the rest of the file is S3 records without
// data. Every such image is one that the loader accepts and that can be
// programmed into the simulated probe.
void WriteSRecordImage(const std::filesystem::path& path, std::uint64_t fileBytes,
                       std::size_t recordBytes);

// The same, with `payloadBytes` data bytes in all (the last record may be
// shorter; no more than the area holds), whatever the file's size.
void WriteSRecordPayload(const std::filesystem::path& path, std::uint64_t payloadBytes,
                         std::size_t recordBytes);

}  // namespace quorv::bench
