#include "firmware/srecord_writer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "firmware/flash_map.h"

namespace quorv {
namespace {

constexpr std::uint32_t kLineBytes = 32;
// An S0 record's count byte must hold address, text and checksum.
constexpr std::size_t kMaxHeaderChars = 64;

int AddressBytes(int type) {
  switch (type) {
    case 2:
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
  body.push_back(
      static_cast<std::uint8_t>(static_cast<std::size_t>(addressBytes) + data.size() + 1));
  for (int i = addressBytes - 1; i >= 0; --i) {
    body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  }
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : body) sum += b;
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

SRecordImageText FirmwareAreaToSRecords(std::span<const std::uint8_t> area,
                                        std::string_view header) {
  SRecordImageText image;
  const std::string_view shown = header.substr(0, kMaxHeaderChars);
  image.text =
      SRecordLine(0, 0, {reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size()});
  const std::uint32_t markerEnd =
      kFirmwareMarkerAddress + static_cast<std::uint32_t>(FIRMWARE_MARKER.size());
  for (std::uint32_t offset = 0; offset < area.size(); offset += kLineBytes) {
    std::uint32_t address = kFirmwareAreaFirst + offset;
    std::uint32_t end = std::min<std::uint32_t>(
        address + kLineBytes, kFirmwareAreaFirst + static_cast<std::uint32_t>(area.size()));
    if (address < markerEnd && end > kFirmwareMarkerAddress) address = markerEnd;
    if (address >= end) continue;
    const auto line = area.subspan(address - kFirmwareAreaFirst, end - address);
    if (std::all_of(line.begin(), line.end(), [](std::uint8_t b) { return b == 0xFF; })) continue;
    image.text += SRecordLine(3, address, line);
    ++image.dataRecords;
    image.dataBytes += line.size();
  }
  image.text += SRecordLine(7, 0, {});
  return image;
}

}  // namespace quorv
