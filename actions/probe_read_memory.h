// Reading a range of the probe's memory for a dump: nothing on the probe changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "actions/action_result.h"
#include "link/loader_link.h"

namespace quorv {

struct MemoryReadResult {
  std::vector<std::uint8_t> bytes;  // the whole range once it was read
  // "reading memory": the read that failed and its address, or a stop
  // (kStopped, no address) asked for between two reads.
  std::optional<ActionFailure> failure;
};

// Reads `length` bytes from `address` (up to the end of the address space)
// in reads of 256 bytes: small enough for a smooth progress bar. `progress`
// gets (bytes read, bytes in all) after each read.
MemoryReadResult ReadProbeMemory(
    LoaderLink& link, std::uint32_t address, std::uint64_t length,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

}  // namespace quorv
