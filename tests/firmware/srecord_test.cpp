#include "firmware/srecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorv {
namespace {

struct RecordCase {
  const char* name;
  std::string line;
  int expected;
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data = {};
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ParseSRecordTest, DecodesDataRecordsAndRefusesBadLines) {
  // S1 with count FF: 252 data bytes 0x01, sum 0xFF + 252 = 0x1FB -> checksum 0x04.
  const std::string longest = "S1FF0000" + Repeat("01", 252) + "04\n";
  const RecordCase cases[] = {
      {"S1 example", "S1050000AABB95\n", 2, 0, {0xAA, 0xBB}},
      {"lower case decodes the same", "s1050000aabb95\n", 2, 0, {0xAA, 0xBB}},
      {"characters before the S are skipped", "  >S1050000AABB95\n", 2, 0, {0xAA, 0xBB}},
      {"S2 three address bytes", "S20501000411E4\n", 1, 0x010004, {0x11}},
      {"S3 four address bytes", "S30601040000DE16\n", 1, 0x1040000, {0xDE}},
      {"carriage return counts as the line end", "S1050000AABB95\r", 2, 0, {0xAA, 0xBB}},
      {"longest S1 record", longest, 252, 0, std::vector<std::uint8_t>(252, 0x01)},
      {"':' to '@' read as 0, as the classic digit table does",
       "S1050000AA:B45\n",
       2,
       0,
       {0xAA, 0x0B}},

      {"S0 header skipped", "S00600004844521B\n", 0},
      {"S5 count skipped", "S5030003F9\n", 0},
      {"S7 end skipped", "S70501040000F5\n", 0},
      {"S8 end skipped", "S804010000FA\n", 0},
      {"S9 end skipped", "S9030000FC\n", 0},
      {"end record with a wrong checksum still skipped", "S9030000FF\n", 0},
      {"data record without data bytes", "S1030000FC\n", 0},

      {"wrong checksum", "S1050000AABB96\n", -1},
      {"end record with a wrong count", "S9040000FC\n", -1},
      {"empty line", "", -1},
      {"line end alone", "\n", -1},
      {"no S at all", "0000AABB95\n", -1},
      {"last line without its line end", "S1050000AABB95", -1},
      {"end record without its line end", "S9030000FC", -1},
      {"blank between checksum and line end", "S1050000AABB95 \n", -1},
      {"S alone", "S\n", -1},
      {"S and type only", "S1", -1},
      {"one count digit", "S10", -1},
      {"count not hexadecimal", "S1G5000AABB95\n", -1},
      {"data not hexadecimal", "S1050000AAGB95\n", -1},
      {"lower-case non-digit", "s1050000aagb95\n", -1},
      {"checksum not hexadecimal", "S1050000AABB9Z\n", -1},
      {"S1 count below address plus checksum", "S1020000\n", -1},
      {"S3 count below address plus checksum", "S30400000000\n", -1},
      {"count zero", "S100\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t address = 0xFFFFFFFF;
    RecordBuffer data{};
    int r = ParseSRecord(c.line, address, data);
    ASSERT_EQ(r, c.expected);
    if (r > 0) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + r), c.data);
    }
  }
}

// Every prefix of a record, held in storage of exactly its own size so that
// the address sanitizer sees any read past the end.
TEST(ParseSRecordTest, NeverReadsPastTheLine) {
  const std::string records[] = {"S1050000AABB95\n", "S30601040000DE16\n", "S9030000FC\n",
                                 "xxS20501000411E4\n"};
  for (const auto& record : records) {
    for (std::size_t n = 0; n < record.size(); ++n) {
      SCOPED_TRACE(record.substr(0, n));
      std::vector<char> exact(record.begin(), record.begin() + static_cast<long>(n));
      std::uint32_t address = 0;
      RecordBuffer data{};
      EXPECT_EQ(ParseSRecord(std::string_view(exact.data(), exact.size()), address, data), -1);
    }
  }
}

// The digit rules one character at a time: '0'..'9', 'A'..'F' and 'a'..'f',
// ':' to '@' as 0; -1 for anything else.
int ReferenceDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= ':' && c <= '@') return 0;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An S3 record of `digits` (address and data pairs) with its count, checksum
// and line end, decoding the digits by the rules above.
std::string S3Record(const std::string& digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned count = static_cast<unsigned>(digits.size() / 2 + 1);
  unsigned sum = count;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    sum += static_cast<unsigned>(ReferenceDigit(static_cast<unsigned char>(digits[i])) * 16 +
                                 ReferenceDigit(static_cast<unsigned char>(digits[i + 1])));
  }
  const unsigned checksum = ~sum & 0xFF;
  return std::string("S3") + kHex[count >> 4] + kHex[count & 0xF] + digits + kHex[checksum >> 4] +
         kHex[checksum & 0xF] + "\n";
}

// Long records are decoded several digits at a time: every character code at
// every digit position, in records whose data runs past such a block or ends
// short of one, must be read as the one-at-a-time rules read it.
TEST(ParseSRecordTest, EveryCharacterAtEveryPositionIsReadByTheDigitRules) {
  for (const std::size_t dataBytes : {1u, 7u, 8u, 9u, 16u, 23u, 32u, 248u}) {
    std::string digits = "01040000";
    for (std::size_t i = 0; i < dataBytes; ++i) digits += "0123456789ABCDEF"[(i * 7 + 3) % 16];
    for (std::size_t i = 0; i < dataBytes; ++i) digits += "fedcba9876543210"[(i * 5 + 1) % 16];
    for (std::size_t pos = 0; pos < digits.size(); ++pos) {
      for (int code = 1; code < 256; ++code) {
        std::string changed = digits;
        changed[pos] = static_cast<char>(code);
        const bool digit = ReferenceDigit(static_cast<unsigned char>(code)) >= 0;
        // A checksum that fits the changed digits, so that only a misread fails.
        std::string line = S3Record(digit ? changed : digits);
        line.replace(4, changed.size(), changed);
        std::uint32_t address = 0;
        RecordBuffer data{};
        const int r = ParseSRecord(line, address, data);
        if (!digit) {
          ASSERT_EQ(r, -1) << dataBytes << " bytes, position " << pos << ", code " << code;
          continue;
        }
        ASSERT_EQ(r, static_cast<int>(dataBytes))
            << dataBytes << " bytes, position " << pos << ", code " << code;
        std::uint32_t expectedAddress = 0;
        for (std::size_t i = 0; i < 8; ++i) {
          expectedAddress =
              expectedAddress << 4 |
              static_cast<unsigned>(ReferenceDigit(static_cast<unsigned char>(changed[i])));
        }
        EXPECT_EQ(address, expectedAddress);
        for (std::size_t i = 0; i < dataBytes; ++i) {
          const auto high = ReferenceDigit(static_cast<unsigned char>(changed[8 + 2 * i]));
          const auto low = ReferenceDigit(static_cast<unsigned char>(changed[9 + 2 * i]));
          ASSERT_EQ(data[i], high * 16 + low)
              << dataBytes << " bytes, position " << pos << ", code " << code << ", byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorv
