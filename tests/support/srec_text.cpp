/*
 * Builds one S3 record as uppercase hex: a count byte, a big-endian 4-byte address, the data and a
 * checksum.
 */
#include "tests/support/srec_text.h"

#include <cstdio>

namespace quorv::test {

std::string S3(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes{
      static_cast<std::uint8_t>(data.size() + 5), static_cast<std::uint8_t>(address >> 24),
      static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
      static_cast<std::uint8_t>(address)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string text = "S3";
  char hex[3];
  for (std::uint8_t b : bytes) {
    sum += b;
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  // The checksum is the ones' complement of the sum's low byte. For example, a sum of 0x1F4 has
  // the low byte 0xF4, which gives 0x0B.
  std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
  return text + hex + "\n";
}

}  // namespace quorv::test
