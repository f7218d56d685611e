// The simulated probe's NOR flash: six sectors, erased to 0xFF, programmed by
// AND-ing data in (a program can only clear bits; only an erase sets them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorv {

struct SimSector {
  std::uint32_t start;
  std::uint32_t size;
};

// The simulator's own assumption about the sector sizes; the host knows only
// the start addresses. The sectors are contiguous from 0x1008000 to 0x1100000.
inline constexpr std::array<SimSector, 6> kSimSectors = {{
    {0x1008000, 16 * 1024},
    {0x100C000, 16 * 1024},
    {0x1010000, 192 * 1024},
    {0x1040000, 256 * 1024},
    {0x1080000, 256 * 1024},
    {0x10C0000, 256 * 1024},
}};
inline constexpr std::uint32_t kSimFlashStart = 0x1008000;
inline constexpr std::uint32_t kSimFlashEnd = 0x1100000;  // one past the last byte

class SimFlash {
 public:
  SimFlash() : bytes_(kSimFlashEnd - kSimFlashStart, 0xFF) {}

  // True when [address, address + length) lies inside the sectors.
  static bool Contains(std::uint32_t address, std::size_t length);
  // The sector that starts exactly at `address`, if any.
  static std::optional<SimSector> SectorStartingAt(std::uint32_t address);

  // Each returns false, changing nothing, when the range is outside the sectors.
  bool Read(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool Program(std::uint32_t address, std::span<const std::uint8_t> data);
  bool EraseSector(std::uint32_t sectorStart);
  void EraseAll();

  // Direct access for state files and tests: the byte at an address inside the sectors.
  std::uint8_t At(std::uint32_t address) const { return bytes_[address - kSimFlashStart]; }
  void Set(std::uint32_t address, std::uint8_t value) { bytes_[address - kSimFlashStart] = value; }

  // Maximal runs of bytes that are not 0xFF, in address order.
  struct Run {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Run> ProgrammedRuns() const;

  bool operator==(const SimFlash&) const = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace quorv
