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
  for (std::size_t c = '0'; c <= 'F'; ++c) table[c] = 0;
  for (std::size_t c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int16_t>(c - '0');
  for (std::size_t c = 'A'; c <= 'F'; ++c) {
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

std::string Hex2(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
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
    case '1':
      addressBytes = 2;
      break;
    case '2':
      addressBytes = 3;
      break;
    case '3':
      addressBytes = 4;
      break;
    default:
      return 0;  // header, count and end records carry nothing to program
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

std::string SRecordProblem(std::string_view piece, std::size_t maxChars) {
  if (piece.empty() || piece == "\n") return "blank line";
  const bool hasLineEnd = piece.back() == '\n';
  if (!hasLineEnd && piece.size() >= maxChars) {
    return "line longer than " + std::to_string(maxChars) + " characters";
  }
  if (!hasLineEnd) return "no line end before the end of the file";
  const std::size_t p = piece.find_first_of("Ss");
  if (p == std::string_view::npos) return "not an S-record (no 'S')";
  if (piece.size() - p < 4) return "record too short";
  const int count = HexPairToByte(piece, p + 2);
  if (count < 0) return "count is not hexadecimal";
  const std::size_t expected = 5 + 2 * static_cast<std::size_t>(count);
  if (piece.size() - p != expected) {
    return "line has " + std::to_string(piece.size() - p - 5) + " hexadecimal characters after " +
           "the count, expected " + std::to_string(expected - 5) + " for a count of " +
           std::to_string(count);
  }
  for (std::size_t i = p + 4; i + 1 < piece.size(); ++i) {
    if (kDigitValue[static_cast<unsigned char>(piece[i])] < 0) {
      return "not a hexadecimal digit in column " + std::to_string(i + 1);
    }
  }
  const char type = piece[p + 1];
  if (type < '1' || type > '3') return "record refused";  // other types never fail here
  const int addressBytes = type - '0' + 1;
  if (count < addressBytes + 1) {
    return "count " + std::to_string(count) + " is too small for an S" + type + " address";
  }
  unsigned sum = 0;
  std::size_t pos = p + 2;
  for (int i = 0; i < count; ++i, pos += 2) sum += static_cast<unsigned>(HexPairToByte(piece, pos));
  const unsigned found = static_cast<unsigned>(HexPairToByte(piece, pos));
  return "checksum " + Hex2(found) + ", expected " + Hex2(~sum & 0xFF);
}

}  // namespace quorv
