// Opening an image file for reading, after making sure it is one. Only a
// regular file can be an image: a FIFO, socket, directory or device is
// refused at once, without reading from it, and opening a FIFO never waits
// for a writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quorv {

struct OpenedImageFile {
  std::FILE* file = nullptr;  // nullptr when refused; the caller closes it
  std::uint64_t length = 0;   // bytes, when opened
  std::string problem;        // why it was refused, in words ("no such file")
};

OpenedImageFile OpenImageFile(const std::filesystem::path& path);

}  // namespace quorv
