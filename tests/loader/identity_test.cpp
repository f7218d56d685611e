#include "loader/identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorv {
namespace {

using namespace std::string_literals;

struct WordCase {
  std::uint16_t raw;
  std::uint16_t version;
};

TEST(DecodeFirmwareVersion, TakesTheLowByteOfFirmwareWordsOnly) {
  const WordCase cases[] = {
      {0x2569, 105}, {0xE569, 105},  // with and without both top bits
      {0x25FF, 255}, {0xE5FF, 255}, {0x2500, 0}, {0x2501, 1}, {0x2600, 0},  // 256 is out of range
      {0x24FF, 0},  // below the base it wraps to a large value
      {0xA569, 0},  // only the top bit set: not cleared
      {0x6569, 0},  // only the second bit set
      {0xC000, 0},   {0xFFFF, 0},   {0x0000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(DecodeFirmwareVersion(c.raw), c.version);
  }
}

TEST(DecodeLogicVersion, TakesWordsFrom7000To7999) {
  const WordCase cases[] = {
      {7000, 0},   {7001, 1},  {7105, 105}, {7256, 256},
      {7999, 999}, {8000, 0},  {6999, 0},  // wraps to 65535
      {0, 0},      {65535, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(DecodeLogicVersion(c.raw), c.version);
  }
}

TEST(FormatVersion, WritesOneDigitPointTwoDigitsOrUnknown) {
  const struct {
    std::uint16_t version;
    const char* forPeople;
    const char* digits;
  } cases[] = {
      {0, "unknown", "000"},     {1, "0.01", "001"},
      {7, "0.07", "007"},        {10, "0.10", "010"},
      {100, "1.00", "100"},      {105, "1.05", "105"},
      {255, "2.55", "255"},      {256, "unknown", "000"},
      {272, "unknown", "000"},  // a loader word shown as it stands
      {999, "unknown", "000"},  // a logic version above 255 stays a number
      {65535, "unknown", "000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(FormatVersion(c.version), c.forPeople);
    EXPECT_EQ(FormatVersionDigits(c.version), c.digits);
  }
}

TEST(MakeMacText, AppendsTheFirstSixSerialCharactersToThePrefix) {
  const struct {
    std::string serial;
    std::string mac;
  } cases[] = {
      {"12345678", "02A7C3123456"},
      {"AB12345678", "02A7C3AB1234"},
      {"", "02A7C3"},
      {"1234", "02A7C31234"},
      {"123456", "02A7C3123456"},
      {"ab-d\377f9"s, "02A7C3ab-d\377f"s},  // used as it stands, no conversion
      {"12\00045678"s, "02A7C312\000456"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(MakeMacText(c.serial), c.mac);
  }
}

}  // namespace
}  // namespace quorv
