#include <unistd.h>

#include <climits>
#include <string>

#include "firmware/image_catalogue.h"

namespace quorv {

std::filesystem::path ProgramDirectory() {
  // The kernel's link to the running executable; the working directory and
  // argv[0] are not trusted for this.
  std::string target(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(target).parent_path();
}

}  // namespace quorv
