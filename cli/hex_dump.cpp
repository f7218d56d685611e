/*
 * Formats bytes as a hex dump, one text line per sixteen bytes, with the address first and the
 * printable characters last.
 */
#include "cli/hex_dump.h"

#include <cstdio>

namespace quorv::cli {

std::string HexDump(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPerLine = 16;
  std::string text;
  // Reserves about 78 characters per line, plus one line for a partial last line.
  text.reserve((bytes.size() / kPerLine + 1) * 78);
  for (std::size_t offset = 0; offset < bytes.size(); offset += kPerLine) {
    char part[16];
    std::snprintf(part, sizeof part, "%08X ", static_cast<unsigned>(address + offset));
    text += part;
    std::string chars;
    for (std::size_t i = 0; i < kPerLine; ++i) {
      // A space before bytes 0 and 8 splits the line into two groups of eight.
      if (i % 8 == 0) text += ' ';
      if (offset + i < bytes.size()) {
        const std::uint8_t b = bytes[offset + i];
        std::snprintf(part, sizeof part, "%02x ", b);
        text += part;
        chars += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      } else {
        // The missing bytes of a short last line are padded with blanks, so the character column
        // stays aligned.
        text += "   ";
      }
    }
    text += " |" + chars + "|\n";
  }
  return text;
}

}  // namespace quorv::cli
