/*
 * Checks shared by the commands: one checks how many -p ports an invocation names, the other
 * explains why an image folder would yield no newest versions. Both report through their return
 * value, so each caller decides whether the problem ends the command or is only a warning.
 */
#include <cstdio>
#include <system_error>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/text_output.h"
#include "firmware/image_catalogue.h"

namespace quorv::cli {

// Returns -1 when the port count is acceptable, otherwise prints the reason to stderr and returns
// kExitUsage; callers therefore treat any result >= 0 as the exit status.
int CheckPortCount(const Invocation& inv, bool severalAllowed) {
  const std::size_t count = inv.global.ports.size();
  if (count == 0) {
    std::fprintf(stderr, "error: %s needs a port: -p PORT ('quorvctl ports' lists them)\n",
                 inv.command.c_str());
    return kExitUsage;
  }
  if (count > 1 && !severalAllowed) {
    std::fprintf(stderr, "error: %s works on one port at a time; %zu were given\n",
                 inv.command.c_str(), count);
    return kExitUsage;
  }
  return -1;
}

std::string ImageFolderProblem(const std::filesystem::path& images) {
  std::error_code error;
  const std::string folder = "the image folder " + Printable(images.string());
  if (!std::filesystem::is_directory(images, error)) return folder + " does not exist";
  // A newest version of 0 is treated as none found, and either kind of image is enough for the
  // folder to count as usable, so an empty result means no problem.
  if (FindNewestVersion(kFirmwareImageBase, images) != 0 ||
      FindNewestVersion(kLogicImageBase, images) != 0) {
    return {};
  }
  return folder + " holds no image (" + std::string(kFirmwareImageBase) + ".NNN, " +
         std::string(kLogicImageBase) + ".NNN)";
}

}  // namespace quorv::cli
