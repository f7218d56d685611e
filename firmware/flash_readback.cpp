#include "firmware/flash_readback.h"

#include <algorithm>

#include "loader/commands.h"

namespace quorv {
namespace {

// As the read-back after programming: a reply of 1 KiB and its header fit
// one frame at every line speed's timing allowance.
constexpr std::uint32_t kReadBytes = 1024;

}  // namespace

FlashReadback ReadFlashRange(LoaderLink& link, std::uint32_t first, std::uint32_t end,
                             const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  FlashReadback result;
  const std::uint64_t total = end > first ? end - first : 0;
  std::vector<std::uint8_t> bytes(total);
  for (std::uint64_t done = 0; done < total;) {
    const auto address = static_cast<std::uint32_t>(first + done);
    if (StopRequested(link)) {
      result.status = kStopped;
      result.failedAt = address;
      return result;
    }
    const auto length =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(kReadBytes, total - done));
    const StatusCode code = LoaderReadMemory(link, address, length, bytes.data() + done);
    if (code != kOk) {
      result.status = code;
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
