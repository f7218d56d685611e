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

// Reads [first, end) in reads of up to 1 KiB. `progress` gets (bytes read,
// bytes in all) after each read. A stop request between reads ends it with
// kStopped: reading changes nothing, so any read is a safe place to stop.
FlashReadback ReadFlashRange(
    LoaderLink& link, std::uint32_t first, std::uint32_t end,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

}  // namespace quorv
