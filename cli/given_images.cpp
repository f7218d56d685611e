/*
 * Refuses an --only choice that would drop a file the user named, and does so before any port is
 * opened.
 */
#include "cli/given_images.h"

#include <cstdio>

namespace quorv::cli {

int CheckOnlyKeepsGivenFiles(const std::string& only, const std::filesystem::path& firmwareFile,
                             const std::filesystem::path& logicFile) {
  if ((only == "logic" && !firmwareFile.empty()) || (only == "firmware" && !logicFile.empty())) {
    std::fprintf(stderr, "error: --only %s leaves out the file given with --%s\n", only.c_str(),
                 only == "logic" ? "firmware" : "logic");
    return kExitUsage;
  }
  // -1 means no conflict, since no exit status is negative.
  return -1;
}

}  // namespace quorv::cli
