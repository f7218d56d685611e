#include "bench/image_files.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "firmware/flash_map.h"

namespace quorv::bench {
namespace {

// Just after the marker word, to the end of the firmware area.
constexpr std::uint32_t kAreaStart =
    kFirmwareMarkerAddress + static_cast<std::uint32_t>(FIRMWARE_MARKER.size());
constexpr std::uint32_t kAreaEnd = kFirmwareAreaEnd;
constexpr char kHex[] = "0123456789ABCDEF";

void PutByte(std::string& line, unsigned byte, unsigned& sum) {
  line += kHex[(byte >> 4) & 0xF];
  line += kHex[byte & 0xF];
  sum += byte;
}

std::string Record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
                   std::size_t n) {
  std::string line = {'S', type};
  unsigned sum = 0;
  PutByte(line, static_cast<unsigned>(static_cast<std::size_t>(addressBytes) + n + 1), sum);
  for (int i = addressBytes - 1; i >= 0; --i) PutByte(line, (address >> (8 * i)) & 0xFF, sum);
  for (std::size_t i = 0; i < n; ++i) PutByte(line, data[i], sum);
  unsigned checksum = ~sum & 0xFF;
  PutByte(line, checksum, sum);
  return line + "\r\n";
}

// Writes records of random bytes while `more(file bytes so far, payload bytes
// so far, recordBytes)` gives the length of the next one (0: stop).
template <typename More>
void WriteRecords(const std::filesystem::path& path, std::size_t recordBytes, More more) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  const std::uint8_t header[] = {'b', 'e', 'n', 'c', 'h'};
  std::string text = Record('0', 0, 2, header, sizeof header);
  std::mt19937 random(5);
  std::uint8_t data[256];
  std::uint32_t address = kAreaStart;
  std::uint64_t written = 0, payload = 0;
  for (std::size_t n; (n = more(written + text.size(), payload, recordBytes)) != 0;) {
    // The loader refuses a byte given twice, so the data fills the area once;
    // what the file holds beyond it are S3 records without data, which are
    // read and checked whole but place nothing.
    if (address + ((n + 3) & ~std::size_t{3}) > kAreaEnd) {
      text += Record('3', kAreaStart, 4, nullptr, 0);
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(random());
    text += Record('3', address, 4, data, n);
    address += static_cast<std::uint32_t>(n);
    payload += n;
    if (text.size() > (1 << 20)) {
      std::fwrite(text.data(), 1, text.size(), out);
      written += text.size();
      text.clear();
    }
  }
  text += Record('7', kAreaStart, 4, nullptr, 0);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

}  // namespace

void WriteSRecordImage(const std::filesystem::path& path, std::uint64_t fileBytes,
                       std::size_t recordBytes) {
  const std::size_t lineBytes = 4 + 8 + 2 * recordBytes + 2 + 2;
  WriteRecords(path, recordBytes, [&](std::uint64_t file, std::uint64_t, std::size_t n) {
    return file + lineBytes + 16 < fileBytes ? n : 0;
  });
}

void WriteSRecordPayload(const std::filesystem::path& path, std::uint64_t payloadBytes,
                         std::size_t recordBytes) {
  // No more data than the area holds, or the records would never end.
  payloadBytes = std::min<std::uint64_t>(payloadBytes, kAreaEnd - kAreaStart);
  WriteRecords(path, recordBytes, [&](std::uint64_t, std::uint64_t payload, std::size_t n) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, payloadBytes - payload));
  });
}

}  // namespace quorv::bench
