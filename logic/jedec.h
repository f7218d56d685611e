// Reading the fuse list of a JEDEC fuse-map file into rows for the EPLD.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/ui_services.h"

namespace quorv {

inline constexpr std::size_t FUSE_ROW_COUNT = 134;
inline constexpr std::size_t FUSE_ROW_LENGTH = 240;

// FUSE_ROW_COUNT row texts of FUSE_ROW_LENGTH characters '0'/'1', in file order.
using FuseMap = std::vector<std::string>;

// Reads the 134 rows that follow the line "*L00000", four reads of at most 80
// characters per row, each read adding its leading run of '0'/'1'. Returns 1
// when every row got exactly 240 fuses. Otherwise returns 0 after a message
// box: "Logic: Cannot open JEDEC file!", "Logic: Illegal JEDEC file format!"
// (no "*L00000" line) or "Illegal JEDEC file format!" (a row of the wrong
// size); the map must then not be used. Leaves the status line at
// "Logic: Reading JEDEC File ...".
int ReadJedecFile(const std::filesystem::path& path, FuseMap& map, UiServices& ui);

}  // namespace quorv
