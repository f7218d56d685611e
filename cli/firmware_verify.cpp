/*
 * Checks the flash against an S-record image. The file streams through FastPieceReader, each piece
 * is parsed, and contiguous data is batched into a PendingRun. A run is read back with one
 * LoaderReadMemory call once the next data no longer continues it. Every Check updates one
 * VerifyResult, and a failed read or the first differing byte ends the walk. The marker word is
 * checked last, as a run of its own.
 */
#include "cli/firmware_verify.h"

#include <vector>

#include "cli/fast_piece_reader.h"
#include "firmware/flash_map.h"
#include "firmware/srecord.h"
#include "firmware/text_reader.h"
#include "loader/commands.h"

namespace quorv::cli {
namespace {

constexpr std::size_t kMaxReadBytes = 1024;

// Expected bytes from `address` on, read back in one command.
class PendingRun {
 public:
  bool Empty() const { return bytes_.empty(); }
  bool Extends(std::uint32_t address, std::size_t length) const {
    // A run continues only where the next bytes start right after it and the total stays within
    // 1024. The 64-bit sum keeps an address near the top of the range from wrapping round.
    return !Empty() && std::uint64_t{address_} + bytes_.size() == address &&
           bytes_.size() + length <= kMaxReadBytes;
  }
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
    result.status = LoaderReadMemory(link, address_, static_cast<std::uint16_t>(bytes_.size()),
                                     actual.data());
    if (result.status == kOk) {
      for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (actual[i] != bytes_[i]) {
          // Only the first differing address is kept; bytesCompared still counts the whole run.
          result.mismatch = address_ + static_cast<std::uint32_t>(i);
          break;
        }
      }
      result.bytesCompared += bytes_.size();
    }
    // The run is cleared even after a failed read, so a second Check on it does nothing.
    bytes_.clear();
  }

 private:
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> bytes_;
};

bool Stopped(const VerifyResult& result) { return result.status != kOk || result.mismatch; }

}  // namespace

VerifyResult VerifyFirmware(LoaderLink& link, UiServices& ui,
                            const std::filesystem::path& imagePath) {
  VerifyResult result;
  FastPieceReader reader(kSRecordPieceChars);
  // A file that cannot be opened reads as kImageBad.
  if (!reader.Open(imagePath)) {
    result.status = kImageBad;
    return result;
  }
  PendingRun run;
  std::string_view piece;
  std::uint32_t address = 0;
  RecordBuffer data;
  while (reader.Next(piece)) {
    const int r = ParseSRecord(piece, address, data);
    if (r < 0) {
      result.status = kImageBad;  // the file changed since it was programmed
      return result;
    }
    if (r == 0) continue;
    // Compare what the image says, not the FF padding: a later record may start there.
    std::size_t offset = 0;
    while (offset < static_cast<std::size_t>(r)) {
      // A record longer than 1024 bytes is split: 1500 bytes at 0x1000 become 1024 at 0x1000 and
      // 476 at 0x1400.
      const std::size_t length = std::min(static_cast<std::size_t>(r) - offset, kMaxReadBytes);
      const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
      if (!run.Extends(at, length)) {
        // The held run is read back before a new one starts, so at most one run is pending at any
        // time.
        run.Check(link, result);
        if (Stopped(result)) return result;
        run.Start(at);
      }
      run.Append(data.data() + offset, length);
      offset += length;
    }
    ui.OnProgress("firmware-verify", reader.Position(), reader.Length());
  }
  // The last run has no following data to flush it.
  run.Check(link, result);
  if (Stopped(result)) return result;

  // The marker is compared only after all the image data has matched.
  run.Start(FIRMWARE_MARKER_ADDRESS);
  run.Append(FIRMWARE_MARKER.data(), FIRMWARE_MARKER.size());
  run.Check(link, result);
  return result;
}

}  // namespace quorv::cli
