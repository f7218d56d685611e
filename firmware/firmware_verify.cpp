#include "firmware/firmware_verify.h"

#include <algorithm>
#include <string>
#include <vector>

#include "firmware/flash_map.h"
#include "firmware/srecord.h"
#include "firmware/text_reader.h"
#include "loader/commands.h"

namespace quorv {
namespace {

constexpr std::size_t kMaxReadBytes = 1024;

// Expected bytes from `address` on, read back in one command.
class PendingRun {
 public:
  bool Empty() const { return bytes_.empty(); }
  bool Extends(std::uint32_t address, std::size_t length) const {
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
          result.mismatch = address_ + static_cast<std::uint32_t>(i);
          break;
        }
      }
      result.bytesCompared += bytes_.size();
    }
    bytes_.clear();
  }

 private:
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> bytes_;
};

bool Stopped(const VerifyResult& result) { return result.status != kOk || result.mismatch; }

}  // namespace

VerifyResult VerifyFirmware(LoaderLink& link, const std::filesystem::path& imagePath,
                            const VerifyOptions& options) {
  VerifyResult result;
  TextPieceReader reader(kSRecordPieceChars);
  if (!reader.Open(imagePath)) {
    result.status = kImageBad;
    return result;
  }
  PendingRun run;
  std::string piece;
  std::uint32_t address = 0;
  RecordBuffer data;
  while (reader.Next(piece)) {
    const int r = ParseSRecord(piece, address, data);
    if (r < 0) {
      result.status = kImageBad;  // the file changed since it was programmed
      return result;
    }
    if (r == 0) continue;
    std::size_t offset = 0;
    while (offset < static_cast<std::size_t>(r)) {
      const std::size_t length = std::min(static_cast<std::size_t>(r) - offset, kMaxReadBytes);
      const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
      if (!run.Extends(at, length)) {
        run.Check(link, result);
        if (Stopped(result)) return result;
        run.Start(at);
      }
      run.Append(data.data() + offset, length);
      offset += length;
    }
    if (options.ui != nullptr) {
      options.ui->OnProgress("firmware-verify", reader.Position(), reader.Length());
    }
  }
  run.Check(link, result);
  if (Stopped(result)) return result;
  if (reader.Failed()) {
    result.status = kImageBad;
    return result;
  }

  if (options.includeMarker) {
    run.Start(FIRMWARE_MARKER_ADDRESS);
    run.Append(FIRMWARE_MARKER.data(), FIRMWARE_MARKER.size());
    run.Check(link, result);
  }
  return result;
}

}  // namespace quorv
