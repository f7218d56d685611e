/*
 * Implements the simulated NOR flash over one byte vector indexed by address minus kSimFlashStart.
 * Read, Program and EraseSector check their range first and change nothing on failure. Program
 * ANDs bytes in, and only the two erases set bytes back to 0xFF.
 */
#include "sim/sim_flash.h"

#include <algorithm>

namespace quorv {

bool SimFlash::Contains(std::uint32_t address, std::size_t length) {
  // An empty range still has to name an address inside the sectors.
  if (address < kSimFlashStart || address >= kSimFlashEnd) return false;
  // Written as a subtraction so that address plus length cannot wrap: at 0x10FFFFF only a length
  // of 0 or 1 fits.
  return length <= kSimFlashEnd - address;
}

std::optional<SimSector> SimFlash::SectorStartingAt(std::uint32_t address) {
  for (const SimSector& s : kSimSectors) {
    if (s.start == address) return s;
  }
  return std::nullopt;
}

bool SimFlash::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (!Contains(address, out.size())) return false;
  const auto first = bytes_.begin() + (address - kSimFlashStart);
  std::copy(first, first + static_cast<std::ptrdiff_t>(out.size()), out.begin());
  return true;
}

bool SimFlash::Program(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (!Contains(address, data.size())) return false;
  std::size_t at = address - kSimFlashStart;
  // For example, AND-ing 0xF0 over 0x3C leaves 0x30, as on the real part.
  for (std::uint8_t b : data) bytes_[at++] &= b;
  return true;
}

bool SimFlash::EraseSector(std::uint32_t sectorStart) {
  const auto sector = SectorStartingAt(sectorStart);
  if (!sector) return false;
  const auto first = bytes_.begin() + (sector->start - kSimFlashStart);
  std::fill(first, first + sector->size, 0xFF);
  return true;
}

void SimFlash::EraseAll() {
  std::fill(bytes_.begin(), bytes_.end(), 0xFF);
}

std::vector<SimFlash::Run> SimFlash::ProgrammedRuns() const {
  std::vector<Run> runs;
  std::size_t i = 0;
  while (i < bytes_.size()) {
    if (bytes_[i] == 0xFF) {
      ++i;
      continue;
    }
    // A run ends at the first 0xFF, so a programmed 0xFF byte splits it in two.
    std::size_t end = i;
    while (end < bytes_.size() && bytes_[end] != 0xFF) ++end;
    runs.push_back({static_cast<std::uint32_t>(kSimFlashStart + i),
                    std::vector<std::uint8_t>(bytes_.data() + i, bytes_.data() + end)});
    i = end;
  }
  return runs;
}

}  // namespace quorv
