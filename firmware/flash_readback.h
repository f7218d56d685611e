// Reading a range of the probe's flash back into memory, as a backup does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/loader_link.h"

namespace quorv {

struct FlashReadback {
  StatusCode status = kOk;
  std::uint32_t failedAt = 0;       // the address of the read that failed
  std::vector<std::uint8_t> bytes;  // the range when status is kOk
};

// As the read-back after programming: a reply of 1 KiB and its header fit
// one frame at every line speed's timing allowance.
inline constexpr std::uint16_t kFlashReadBytes = 1024;

// Reads [first, end) in reads of up to `readBytes`; `end` may be the end of
// the address space (0x100000000). `progress` gets (bytes read, bytes in
// all) after each read. A stop request between reads ends it with kStopped:
// reading changes nothing, so any read is a safe place to stop.
FlashReadback ReadFlashRange(LoaderLink& link, std::uint32_t first, std::uint64_t end,
                             const std::function<void(std::uint64_t, std::uint64_t)>& progress = {},
                             std::uint16_t readBytes = kFlashReadBytes);

}  // namespace quorv
