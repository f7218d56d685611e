// Reading programmed firmware back and comparing it with the image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "firmware/firmware_image.h"
#include "link/loader_link.h"

namespace quorv {

// The first place where the flash differs from what should be there.
struct ReadBackMismatch {
  std::uint32_t address = 0;           // first differing byte
  std::vector<std::uint8_t> expected;  // from that byte on, up to 8 bytes
  std::vector<std::uint8_t> found;
};

// "the flash differs from the image at 0xADDR: expected 01 02, found FF FF".
std::string DescribeMismatch(const ReadBackMismatch& mismatch);
// Bytes as two hexadecimal digits each, a space between: "FF 00 A5".
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

struct VerifyResult {
  StatusCode status = kOk;               // a failed read
  std::optional<std::uint32_t> address;  // where the failed read began
  std::optional<ReadBackMismatch> mismatch;
  std::uint64_t bytesCompared = 0;
};

struct VerifyOptions {
  // Also compare the marker word. Not before the marker is written.
  bool includeMarker = true;
  // Only the records with data in [first, end) when set.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> within;
  // Called after each record with (bytes of the file behind it, file length).
  std::function<void(std::uint64_t, std::uint64_t)> progress;
};

// Reads back the data of every record of the image (adjacent records in one
// read of up to 1 KiB), then, when asked, the marker word, and compares.
// Only the bytes the image names are compared, not the FF padding the update
// adds. Stops at the first difference or failed read. A read reply cannot be
// mistaken for a program reply (its length and echo differ), so this also
// tells, after programming replies went missing, whether the flash holds the
// image.
VerifyResult VerifyFirmware(LoaderLink& link, const FirmwareImage& image,
                            const VerifyOptions& options);

// Reads the flash from `first` on, as long as `expected`, in reads of 1 KiB
// and compares each as it arrives: every byte counts, those a file leaves
// erased too. Stops at the first difference or failed read; a stop request
// between reads ends it with kStopped (reading changes nothing). `progress`
// gets (bytes compared, bytes in all) after each read.
VerifyResult VerifyFlashRange(LoaderLink& link, std::uint32_t first,
                              std::span<const std::uint8_t> expected,
                              const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// Reads back `length` bytes at `address` and compares them with `expected`.
VerifyResult VerifyBytes(LoaderLink& link, std::uint32_t address, const std::uint8_t* expected,
                         std::size_t length);

}  // namespace quorv
