/*
 * Renders a fuse map as JEDEC text and computes its fuse checksum. FuseMapToJedec calls
 * FuseChecksum for the C field, then adds up every byte written so far, STX and ETX included, to
 * give the transmission checksum that ends the text.
 */
#include "logic/jedec_writer.h"

#include <cstdio>

namespace quorv {
namespace {

constexpr std::size_t kFusesPerLine = 60;

}  // namespace

// The bit index runs on across row boundaries, so a row's length need not be a multiple of eight.
// For the fuses 1010000001 the bytes are 0x05 and a partial 0x02, giving 7.
unsigned FuseChecksum(const FuseMap& map) {
  unsigned sum = 0;
  unsigned byte = 0;
  std::size_t bit = 0;
  for (const std::string& row : map) {
    for (char fuse : row) {
      if (fuse == '1') byte |= 1u << (bit % 8);
      if (++bit % 8 == 0) {
        sum += byte;
        byte = 0;
      }
    }
  }
  if (bit % 8 != 0) sum += byte;
  return sum & 0xFFFF;
}

std::string FuseMapToJedec(const FuseMap& map, std::string_view uesBits, std::string_view comment) {
  std::string text = "\x02";
  text += comment;
  if (!comment.empty() && comment.back() != '\n') text += "\r\n";
  // Appended piece by piece: GCC 12 at -O3 takes a joined temporary for an
  // overlapping copy (-Wrestrict).
  text += "QF";
  text += std::to_string(FUSE_ROW_COUNT * FUSE_ROW_LENGTH);
  text += "*\r\nF0*\r\nG0*\r\n*L00000\r\n";
  for (std::size_t r = 0; r < map.size(); ++r) {
    for (std::size_t at = 0; at < map[r].size(); at += kFusesPerLine) {
      text += map[r].substr(at, kFusesPerLine);
      // Only the final line of the final row ends with '*', which closes the single L field opened
      // by *L00000.
      const bool last = r + 1 == map.size() && at + kFusesPerLine >= map[r].size();
      text += last ? "*\r\n" : "\r\n";
    }
  }
  char field[16];
  std::snprintf(field, sizeof field, "C%04X*\r\n", FuseChecksum(map));
  text += field;
  if (!uesBits.empty()) {
    text += 'U';
    text += uesBits;
    text += "*\r\n";
  }
  text += '\x03';
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  std::snprintf(field, sizeof field, "%04X\r\n", sum & 0xFFFF);
  text += field;
  return text;
}

}  // namespace quorv
