/*
 * Builds one S-record text line: "S", the type digit, then a count byte, the address most
 * significant byte first, the data and a checksum, each byte as two uppercase hexadecimal digits,
 * ending in "\n".
 */
#include "firmware/srecord_writer.h"

#include <cstdio>
#include <vector>

namespace quorv {
namespace {

// Address width in bytes for each record type: S2, S6 and S8 use three, S3 and S7 four, and every
// other type two.
int AddressBytes(int type) {
  switch (type) {
    case 2:
    case 6:
    case 8:
      return 3;
    case 3:
    case 7:
      return 4;
    default:
      return 2;
  }
}

}  // namespace

std::string SRecordLine(int type, std::uint32_t address, std::span<const std::uint8_t> data) {
  const int addressBytes = AddressBytes(type);
  std::vector<std::uint8_t> body;
  // The count covers address, data and checksum: an S1 record with 16 data bytes counts 2 + 16 + 1
  // = 19 (0x13). It keeps only the low eight bits.
  body.push_back(
      static_cast<std::uint8_t>(static_cast<std::size_t>(addressBytes) + data.size() + 1));
  for (int i = addressBytes - 1; i >= 0; --i) {
    body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  }
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : body) sum += b;
  // The checksum is the low byte of the complement of the sum of count, address and data bytes.
  body.push_back(static_cast<std::uint8_t>(~sum));
  // Built piece by piece: GCC 12 at -O3 takes a joined temporary for an
  // overlapping copy (-Wrestrict).
  std::string line(1, 'S');
  line += static_cast<char>('0' + type);
  char hex[3];
  for (std::uint8_t b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\n";
}

}  // namespace quorv
