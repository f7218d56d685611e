/*
 * Reads a memory range for a dump, turning the outcome into the bytes or a single "reading memory"
 * failure.
 */
#include "actions/probe_read_memory.h"

#include "firmware/flash_readback.h"

namespace quorv {
namespace {

constexpr std::uint16_t kDumpReadBytes = 256;

}  // namespace

MemoryReadResult ReadProbeMemory(
    LoaderLink& link, std::uint32_t address, std::uint64_t length,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  MemoryReadResult result;
  FlashReadback read =
      ReadFlashRange(link, address, std::uint64_t{address} + length, progress, kDumpReadBytes);
  if (read.status == kOk) {
    result.bytes = std::move(read.bytes);
  } else if (read.status == kStopped) {
    result.failure = FailedStep(kStopped, "reading memory");
  } else {
    result.failure = FailedStep(read.status, "reading memory", read.failedAt);
  }
  return result;
}

}  // namespace quorv
