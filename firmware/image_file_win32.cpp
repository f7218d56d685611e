/*
 * Opens an image file on Windows only after std::filesystem status shows a regular file, then
 * reports its length.
 */
#include <cstdio>
#include <system_error>

#include "firmware/image_file.h"

namespace quorv {

OpenedImageFile OpenImageFile(const std::filesystem::path& path) {
  OpenedImageFile opened;
  if (path.empty()) {
    opened.problem = "no file name";
    return opened;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A status lookup that fails leaves a status that does not exist, so it is reported as "no such
  // file".
  if (!std::filesystem::exists(status)) {
    opened.problem = "no such file";
    return opened;
  }
  if (std::filesystem::is_directory(status)) {
    opened.problem = "is a directory";
    return opened;
  }
  if (!std::filesystem::is_regular_file(status)) {
    opened.problem = "is not a regular file";
    return opened;
  }
  opened.file = _wfopen(path.c_str(), L"rb");
  if (opened.file == nullptr) {
    // Every _wfopen failure is given this one reason.
    opened.problem = "permission denied";
    return opened;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A size that cannot be read leaves length 0 while the file stays open.
  opened.length = ec ? 0 : static_cast<std::uint64_t>(size);
  return opened;
}

}  // namespace quorv
