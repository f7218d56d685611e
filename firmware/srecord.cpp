#include "firmware/srecord.h"

namespace quorv {
namespace {

constexpr std::int16_t kNotHex = -1;

// Digit values by character code. The range '0'..'F' follows the classic
// table: ':' through '@' count as 0. Lower case counts like upper case
// (the line is read as if upper-cased). Everything else is not a digit.
constexpr std::array<std::int16_t, 256> MakeDigitTable() {
  std::array<std::int16_t, 256> table{};
  for (auto& v : table) v = kNotHex;
  for (int c = '0'; c <= 'F'; ++c) table[c] = 0;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int16_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    table[c] = static_cast<std::int16_t>(c - 'A' + 10);
    table[c - 'A' + 'a'] = static_cast<std::int16_t>(c - 'A' + 10);
  }
  return table;
}
constexpr auto kDigitValue = MakeDigitTable();

// The byte at `pos`, `pos + 1`; -1 when either character is not a digit.
// The caller guarantees both positions lie inside the line.
int HexPairToByte(std::string_view line, std::size_t pos) {
  int high = kDigitValue[static_cast<unsigned char>(line[pos])];
  int low = kDigitValue[static_cast<unsigned char>(line[pos + 1])];
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

}  // namespace

int ParseSRecord(std::string_view line, std::uint32_t& address, RecordBuffer& data) {
  if (line.empty()) return -1;
  std::size_t p = line.find_first_of("Ss");
  if (p == std::string_view::npos) return -1;
  // The type digit and both count digits must be there before anything is read.
  if (line.size() - p < 4) return -1;

  int count = HexPairToByte(line, p + 2);
  if (count < 0) return -1;
  // Exactly one character (the line end) follows the checksum, whatever the type.
  if (line.size() - p != 5 + 2 * static_cast<std::size_t>(count)) return -1;

  int addressBytes;
  switch (line[p + 1]) {
    case '1': addressBytes = 2; break;
    case '2': addressBytes = 3; break;
    case '3': addressBytes = 4; break;
    default: return 0;  // header, count and end records carry nothing to program
  }
  if (count < addressBytes + 1) return -1;

  std::size_t pos = p + 4;
  unsigned sum = static_cast<unsigned>(count);
  std::uint32_t value = 0;
  for (int i = 0; i < addressBytes; ++i, pos += 2) {
    int byte = HexPairToByte(line, pos);
    if (byte < 0) return -1;
    value = (value << 8) | static_cast<std::uint32_t>(byte);
    sum += static_cast<unsigned>(byte);
  }
  address = value;

  int dataBytes = count - addressBytes - 1;
  for (int i = 0; i < dataBytes; ++i, pos += 2) {
    int byte = HexPairToByte(line, pos);
    if (byte < 0) return -1;
    data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte);
    sum += static_cast<unsigned>(byte);
  }

  int checksum = HexPairToByte(line, pos);
  if (checksum < 0 || ((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0xFF) return -1;
  return dataBytes;
}

}  // namespace quorv
