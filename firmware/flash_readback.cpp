/*
 * Reads [first, end) from flash through the loader link into a buffer grown read by read, checking
 * for a stop request before each read. The bytes are returned only when every read succeeded;
 * otherwise the status and the failed read's address are.
 */
#include "firmware/flash_readback.h"

#include <algorithm>

#include "loader/commands.h"

namespace quorv {
namespace {

constexpr std::uint64_t kReserveBytes = std::uint64_t{1024} * 1024;  // the firmware area fits

}  // namespace

FlashReadback ReadFlashRange(LoaderLink& link, std::uint32_t first, std::uint64_t end,
                             const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                             std::uint16_t readBytes) {
  FlashReadback result;
  // An end at or before first gives no reads and an empty kOk result.
  const std::uint64_t total = end > first ? end - first : 0;
  // Grown read by read: a dump may name far more than is ever read.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, kReserveBytes)));
  for (std::uint64_t done = 0; done < total;) {
    const auto address = static_cast<std::uint32_t>(first + done);
    if (StopRequested(link)) {
      result.status = kStopped;
      result.failedAt = address;
      return result;
    }
    const auto length =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(readBytes, total - done));
    // Resized first so each reply lands after the earlier ones: with 2048 done and a 1024-byte
    // read, the size becomes 3072.
    bytes.resize(static_cast<std::size_t>(done + length));
    const StatusCode code = LoaderReadMemory(link, address, length, bytes.data() + done);
    if (code != kOk) {
      result.status = code;
      // On failure the bytes read so far are discarded.
      result.failedAt = address;
      return result;
    }
    done += length;
    if (progress) progress(done, total);
  }
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace quorv
