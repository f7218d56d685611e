// The update plan, shared by the dialog and the command-line tool: for the
// firmware and the logic, which file, which version, and whether it is
// programmed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorv {

struct ImagePlan {
  bool program = false;
  std::filesystem::path path;            // empty when no image can be named for the version
  std::optional<std::uint16_t> version;  // the image's version, when its name tells it
  std::uint16_t newest = 0;              // the newest version found (images from the catalogue)
  std::string base;                      // the catalogue's base name ("QVXPQ3FW")
};

struct UpdatePlan {
  ImagePlan firmware;
  ImagePlan logic;
};

struct NewestImages {
  std::uint16_t firmware = 0;  // 0: none found
  std::uint16_t logic = 0;
};

// The newest images in `directory`. The newest logic version is taken from
// the usual logic images (COPJED20) only, also for probes that take the
// other kind (COPJED21): the plan then names that kind's file of this version.
NewestImages FindNewestImages(const std::filesystem::path& directory);

struct UpdatePlanInputs {
  std::uint16_t firmwareVersion = 0;  // what the probe reports
  std::uint16_t logicVersion = 0;
  std::string serialNumber;
  std::uint16_t newestFirmware = 0;  // FindNewestVersion of the images' directory
  std::uint16_t newestLogic = 0;
  std::filesystem::path imageDirectory;
  // Files chosen by hand instead of the newest images; empty for none.
  std::filesystem::path firmwareFile;
  std::filesystem::path logicFile;
};

// The newest image of each kind is programmed when its version differs from
// the probe's, and planned (with an empty path) when there is none at all. The logic file's base
// name follows the serial number (JedecBaseName) while its version comes from the usual logic
// files. A file chosen by hand is programmed when the version in its name differs from the probe's,
// or always when its name carries none.
UpdatePlan PlanUpdate(const UpdatePlanInputs& inputs);

}  // namespace quorv
