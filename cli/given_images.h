// Image files named on the command line (update and verify): read once,
// before any port is opened, and shared by every port.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/action_failure.h"
#include "cli/exit_status.h"
#include "firmware/image_error.h"
#include "logic/jedec.h"

namespace quorv::cli {

// `Firmware` is what the command reads a firmware file as.
template <typename Firmware>
struct GivenImages {
  std::optional<ImageLoad<Firmware>> firmware;
  std::optional<ImageLoad<FuseMap>> logic;
};

// --only that leaves out the very file given with --firmware or --logic:
// kExitUsage after the error line, or -1.
int CheckOnlyKeepsGivenFiles(const std::string& only, const std::filesystem::path& firmwareFile,
                             const std::filesystem::path& logicFile);

// Reads the files named (none for an empty path), the firmware with
// `loadFirmware` first; the first file refused, the others then unread.
template <typename Firmware, typename LoadFirmware>
std::optional<Failure> LoadGivenImages(GivenImages<Firmware>& given,
                                       const std::filesystem::path& firmwareFile,
                                       const std::filesystem::path& logicFile,
                                       LoadFirmware loadFirmware) {
  if (!firmwareFile.empty()) {
    given.firmware = loadFirmware(firmwareFile);
    if (!*given.firmware) return ImageFailure("firmware", given.firmware->error);
  }
  if (!logicFile.empty()) {
    given.logic = LoadFuseMap(logicFile);
    if (!*given.logic) return ImageFailure("logic", given.logic->error);
  }
  return std::nullopt;
}

}  // namespace quorv::cli
