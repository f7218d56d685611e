/*
 * Reads flash back through the loader link and compares it with expected bytes, keeping the first
 * difference as its address plus up to 8 expected and found bytes. VerifyFirmware collects record
 * data into a PendingRun, which gathers contiguous bytes up to 1024 and is read back in one
 * LoaderReadMemory once the next piece does not continue it. Each Check fills the shared
 * VerifyResult, and Stopped ends the walk on a failed read or a difference. VerifyFlashRange reads
 * fixed chunks directly, with a stop check between reads, while VerifyBytes is one run read once.
 */
#include "firmware/firmware_verify.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "firmware/flash_map.h"
#include "loader/commands.h"

namespace quorv {

// Two upper-case hex digits per byte; `two` holds them plus the terminator. {0x01, 0xAB} gives "01
// AB"; an empty vector gives "".
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    // Appended piece by piece: GCC 12 at -O3 takes the joined temporary for
    // an overlapping copy (-Wrestrict).
    if (!text.empty()) text += ' ';
    text += two;
  }
  return text;
}

std::string DescribeMismatch(const ReadBackMismatch& mismatch) {
  char at[16];
  // %X drops leading zeros: address 0x1040000 gives "0x1040000".
  std::snprintf(at, sizeof at, "0x%X", static_cast<unsigned>(mismatch.address));
  return std::string("the flash differs from the image at ") + at + ": expected " +
         HexBytes(mismatch.expected) + ", found " + HexBytes(mismatch.found);
}

namespace {

constexpr std::size_t kMaxReadBytes = 1024;
constexpr std::ptrdiff_t kBytesShown = 8;

// Expected bytes from `address` on, read back in one command.
class PendingRun {
 public:
  bool Empty() const { return bytes_.empty(); }
  // True only when the piece starts exactly where the run ends and the run stays within 1024
  // bytes. With 1000 bytes pending, 24 more extend it and 25 do not. The sum is 64-bit so a run
  // ending at 4 GiB cannot wrap to address 0.
  bool Extends(std::uint32_t address, std::size_t length) const {
    return !Empty() && std::uint64_t{address_} + bytes_.size() == address &&
           bytes_.size() + length <= kMaxReadBytes;
  }
  // Drops pending bytes unread, so callers Check first.
  void Start(std::uint32_t address) {
    address_ = address;
    bytes_.clear();
  }
  void Append(const std::uint8_t* data, std::size_t length) {
    bytes_.insert(bytes_.end(), data, data + length);
  }

  // Reads the run back and compares; clears it.
  void Check(LoaderLink& link, VerifyResult& result) {
    if (Empty()) return;
    std::vector<std::uint8_t> actual(bytes_.size());
    result.status =
        LoaderReadMemory(link, address_, static_cast<std::uint16_t>(bytes_.size()), actual.data());
    // A failed read records the run's start and leaves bytesCompared unchanged.
    if (result.status != kOk) result.address = address_;
    if (result.status == kOk) {
      const auto differs = std::mismatch(bytes_.begin(), bytes_.end(), actual.begin());
      if (differs.first != bytes_.end()) {
        const auto at = differs.first - bytes_.begin();
        // At most 8 bytes, fewer near the run's end: a 20-byte run differing at index 16 shows 4
        // bytes at start+16.
        const auto shown = std::min(kBytesShown, bytes_.end() - differs.first);
        result.mismatch = ReadBackMismatch{.address = address_ + static_cast<std::uint32_t>(at),
                                           .expected = {differs.first, differs.first + shown},
                                           .found = {differs.second, differs.second + shown}};
      }
      // The whole run counts, even when it differs.
      result.bytesCompared += bytes_.size();
    }
    // Cleared on every outcome, so a later Check with nothing appended sends no read.
    bytes_.clear();
  }

 private:
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> bytes_;
};

bool Stopped(const VerifyResult& result) {
  return result.status != kOk || result.mismatch.has_value();
}

}  // namespace

VerifyResult VerifyBytes(LoaderLink& link, std::uint32_t address, const std::uint8_t* expected,
                         std::size_t length) {
  VerifyResult result;
  PendingRun run;
  run.Start(address);
  run.Append(expected, length);
  run.Check(link, result);
  return result;
}

VerifyResult VerifyFlashRange(LoaderLink& link, std::uint32_t first,
                              std::span<const std::uint8_t> expected,
                              const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  VerifyResult result;
  std::vector<std::uint8_t> actual(kMaxReadBytes);
  for (std::size_t done = 0; done < expected.size();) {
    const auto address = static_cast<std::uint32_t>(first + done);
    // Checked before each read; result.address names the first unread byte.
    if (StopRequested(link)) {
      result.status = kStopped;
      result.address = address;
      return result;
    }
    // The last chunk is shorter: 2500 bytes are read as 1024, 1024 and 452.
    const std::size_t length = std::min(kMaxReadBytes, expected.size() - done);
    result.status =
        LoaderReadMemory(link, address, static_cast<std::uint16_t>(length), actual.data());
    if (result.status != kOk) {
      result.address = address;
      return result;
    }
    const auto want = expected.subspan(done, length);
    const auto differs = std::mismatch(want.begin(), want.end(), actual.begin());
    if (differs.first != want.end()) {
      const auto at = differs.first - want.begin();
      const auto shown = std::min(kBytesShown, want.end() - differs.first);
      result.mismatch = ReadBackMismatch{.address = address + static_cast<std::uint32_t>(at),
                                         .expected = {differs.first, differs.first + shown},
                                         .found = {differs.second, differs.second + shown}};
      return result;
    }
    done += length;
    // Set only after a whole chunk matched; on a difference it stays at the bytes before that
    // chunk.
    result.bytesCompared = done;
    if (progress) progress(done, expected.size());
  }
  return result;
}

VerifyResult VerifyFirmware(LoaderLink& link, const FirmwareImage& image,
                            const VerifyOptions& options) {
  VerifyResult result;
  PendingRun run;
  for (const FirmwareRecord& record : image.records) {
    // Skips records lying wholly outside [first, end); a record overlapping the edge is compared
    // in full.
    if (options.within &&
        (record.address >= options.within->second ||
         std::uint64_t{record.address} + record.length <= options.within->first)) {
      continue;
    }
    const auto data = image.Data(record);
    std::size_t offset = 0;
    while (offset < data.size()) {
      const std::size_t length = std::min(data.size() - offset, kMaxReadBytes);
      const std::uint32_t at = record.address + static_cast<std::uint32_t>(offset);
      // Records at 0x1040000 and 0x1040258 of 600 bytes each are contiguous, but 1200 exceeds
      // 1024, so the first is read back alone.
      if (!run.Extends(at, length)) {
        run.Check(link, result);
        if (Stopped(result)) return result;
        run.Start(at);
      }
      run.Append(data.data() + offset, length);
      offset += length;
    }
    // Reported per record, although its last bytes may still be pending and unread.
    if (options.progress) options.progress(image.DataEnd(record), image.DataBytes());
  }
  // Reads the final pending run.
  run.Check(link, result);
  if (Stopped(result)) return result;

  if (options.includeMarker) {
    // The marker gets its own read after all record data.
    run.Start(kFirmwareMarkerAddress);
    run.Append(FIRMWARE_MARKER.data(), FIRMWARE_MARKER.size());
    run.Check(link, result);
  }
  return result;
}

}  // namespace quorv
