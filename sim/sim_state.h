// Everything the simulated probe remembers: identity, flash and EPLD. It can
// be saved to and loaded from a JSON file (the format is in docs/simulator.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "sim/sim_epld.h"
#include "sim/sim_flash.h"

namespace quorv {

inline constexpr std::uint32_t kSimFirmwareMarkerAddress = 0x1040000;
inline constexpr std::uint32_t kSimFirmwareWordAddress = 0x1040004;

struct SimState {
  std::string serialNumber = "12345678";  // 8 or 10 characters
  std::uint16_t loaderVersion = 102;      // reported as is
  SimFlash flash;
  SimEpld epld;

  // The big-endian word at 0x1040004 while AA 55 55 AA stands at 0x1040000; 0 otherwise.
  std::uint16_t FirmwareWord() const;
  // The decimal number formed by UES characters 7 to 10 ("B6001E7105" gives
  // 7105); 0 while the UES is erased or those characters are not all digits.
  std::uint16_t LogicWord() const;

  bool operator==(const SimState&) const = default;
};

// A serial number the simulator can report: 8 or 10 characters.
bool IsValidSimSerial(const std::string& serial);

// Both return an empty text on success, else what went wrong. Save writes a
// temporary file beside `path` and renames it, so a reader never sees half a file.
std::string SaveSimState(const SimState& state, const std::filesystem::path& path);
std::string LoadSimState(const std::filesystem::path& path, SimState& state);
// The same format as text.
std::string SimStateToJson(const SimState& state);
std::string SimStateFromJson(const std::string& json, SimState& state);

}  // namespace quorv
