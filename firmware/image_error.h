// Why an image file was refused, and the result of reading one: the image
// as a value or the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorv {

// Why an image file was refused.
struct ImageError {
  enum class Kind {
    kUnopened,  // not opened: missing, unreadable, not a regular file
    kContent,   // opened, but not a valid image
  };
  Kind kind = Kind::kContent;
  std::filesystem::path file;
  std::uint64_t line = 0;                // 1-based; 0 when the reason belongs to no line
  std::string reason;                    // in words
  std::optional<std::uint32_t> address;  // where it applies
  std::optional<std::size_t> fuseRow;    // where it applies (fuse maps)

  // "FILE line N: reason" or "FILE: reason".
  std::string Describe() const;

  static ImageError Unopened(const std::filesystem::path& file, std::string reason);
  static ImageError Content(const std::filesystem::path& file, std::uint64_t line,
                            std::string reason);
};

// Either the image or why it was refused.
template <typename Image>
struct ImageLoad {
  std::optional<Image> image;
  ImageError error;
  explicit operator bool() const { return image.has_value(); }
};

}  // namespace quorv
