// Writing a fuse map as a JEDEC file that the fuse-map reader takes back.
#pragma once

#include <string>
#include <string_view>

#include "logic/jedec.h"

namespace quorv {

// The 16-bit sum of the map's bytes, eight fuses a byte, fuse 0 the lowest
// bit of the first: the figure of a JEDEC file's C field.
unsigned FuseChecksum(const FuseMap& map);

// A JEDEC file of `map` (FUSE_ROW_COUNT rows of FUSE_ROW_LENGTH fuses): STX,
// the `comment` lines, the fuse count (QF), the fuse list from "*L00000" on
// its own line with each row as four lines of 60 fuses, the fuse checksum
// (C), the signature `uesBits` as a U field when given, then ETX and the
// transmission checksum.
std::string FuseMapToJedec(const FuseMap& map, std::string_view uesBits, std::string_view comment);

}  // namespace quorv
