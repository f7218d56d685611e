// Reading the fuse list of a JEDEC fuse-map file into rows for the EPLD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/image_error.h"

namespace quorv {

inline constexpr std::size_t FUSE_ROW_COUNT = 134;
inline constexpr std::size_t FUSE_ROW_LENGTH = 240;

// A fuse map of 32160 fuses with its comments fits in a few hundred KiB; a
// larger file is refused unread.
inline constexpr std::uint64_t kMaxFuseMapFileBytes = 16ull << 20;

// FUSE_ROW_COUNT row texts of FUSE_ROW_LENGTH characters '0'/'1', in file order.
using FuseMap = std::vector<std::string>;

// Where LoadFuseMap found things, for reports about the file.
struct FuseMapLayout {
  std::uint64_t fuseListLine = 0;  // line of "*L00000"; 0 when there is none
  std::size_t rowsRead = 0;        // rows with exactly 240 fuses
  std::uint64_t linesRead = 0;
  std::uint64_t fileBytes = 0;
};

// Reads the 134 rows that follow the line "*L00000" (which must stand alone
// on its line), four reads of at most 80 characters per row, each read adding
// its leading run of '0'/'1'. Gives the map when every row got exactly 240
// fuses; otherwise the error: the file could not be opened (kUnopened), it
// has no "*L00000" line (no fuseRow), or a row has another number of fuses
// (fuseRow set, and the line that row starts on).
ImageLoad<FuseMap> LoadFuseMap(const std::filesystem::path& path, FuseMapLayout* layout = nullptr);

}  // namespace quorv
